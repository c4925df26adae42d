// One software interrupt with the general registers taken from and put back into
// interrupt_exchange (see interrupt.cpp). BIOS and DOS services may clobber anything, and
// DOS 2.x EXEC even SS:SP, so everything the compiled code relies on is saved here and put
// back from variables addressed through CS, the one register that is sure to be ours.
//
// WARNING: with interrupt 15h and AX = C301h this arms the machine's watchdog, which then
// restarts the machine after BX seconds. A mistake in the register loading arms it with a
// wrong delay or issues another service; a mistake in the restoring crashes the program.
    .code16
    .section .text.issue_interrupt, "ax", @progbits
    .globl issue_interrupt
issue_interrupt:
    pushal
    pushfw
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movl %esp, %cs:saved_stack_pointer
    movw %ss, %cs:saved_stack_segment

    // The service is reached through the vector table, as the INT instruction would, so
    // that any interrupt number works without code that rewrites itself.
    xorw %ax, %ax
    movw %ax, %es
    movw %cs:interrupt_exchange_number, %bx
    andw $0x00ff, %bx
    shlw $2, %bx
    movl %es:(%bx), %eax
    movl %eax, %cs:service_vector
    movw %ds, %ax
    movw %ax, %es

    movw %cs:interrupt_exchange + 2, %bx
    movw %cs:interrupt_exchange + 4, %cx
    movw %cs:interrupt_exchange + 6, %dx
    movw %cs:interrupt_exchange + 8, %si
    movw %cs:interrupt_exchange + 10, %di
    movw %cs:interrupt_exchange + 0, %ax
    // A service that returns without touching the flags leaves the carry as it went in:
    // set for INT 15h, whose services report success only by clearing it, so that a BIOS
    // that ignores the call reads as refusing it (with AH still the request's own); clear
    // for every other. MOV and CLC leave ZF as CMP set it. The INT instruction pushes
    // FLAGS, then clears IF: the same frame here.
    cmpw $0x15, %cs:interrupt_exchange_number
    clc
    jne 1f
    stc
1:  pushfw
    cli
    lcallw *%cs:service_vector

    // MOV leaves the flags alone, so the carry is still the service's when ADC reads it.
    movw %ax, %cs:interrupt_exchange + 0
    movw %bx, %cs:interrupt_exchange + 2
    movw %cx, %cs:interrupt_exchange + 4
    movw %dx, %cs:interrupt_exchange + 6
    movw %si, %cs:interrupt_exchange + 8
    movw %di, %cs:interrupt_exchange + 10
    movw $0, %ax
    adcw %ax, %ax
    movw %ax, %cs:interrupt_exchange + 12

    cli
    movw %cs:saved_stack_segment, %ss
    movl %cs:saved_stack_pointer, %esp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popfw
    popal
    retl

    .section .bss.issue_interrupt, "aw", @nobits
    .balign 4
saved_stack_pointer:
    .skip 4
service_vector:
    .skip 4
saved_stack_segment:
    .skip 2

    .section .note.GNU-stack, "", @progbits
