// Start-up of every DOS program of this tree (KESPA.COM and the test and benchmark
// programs, each with its own entry routine, program_main). DOS enters at offset 100h
// with CS = DS = ES = SS = the program's
// segment prefix (PSP) and the stack at the top of whatever memory it handed over.
    .code16
    .section .start, "ax", @progbits
    .globl _start
_start:
    // The compiled code uses 32-bit registers, so the processor must be a 386 or later.
    // This test runs on an 8086 too: the 8086 and 80186 keep FLAGS bits 12-15 set, the
    // 80286 in real mode keeps them clear. Only short jumps until it has passed.
    pushfw
    popw %ax
    movw %ax, %cx
    andw $0x0fff, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xf000, %ax
    cmpw $0xf000, %ax
    je no_386
    orw $0xf000, %cx
    pushw %cx
    popfw
    pushfw
    popw %ax
    andw $0xf000, %ax
    jz no_386
    jmp check_memory

no_386:
    movw $cpu_message, %dx
    jmp refuse
no_memory:
    movw $memory_message, %dx
refuse:
    movb $0x09, %ah
    int $0x21
    movw $0x4c03, %ax
    int $0x21

cpu_message:
    .ascii "KESPA needs an 80386 or later processor.\r\n$"
memory_message:
    .ascii "KESPA: not enough memory.\r\n$"

check_memory:
    // PSP:02h is the segment just past the block DOS gave us; image, .bss and stack must fit.
    movw %cs, %ax
    movw 2, %bx
    subw %ax, %bx
    cmpw $__kept_paragraphs, %bx
    jb no_memory

    // The stack moves into the image, with the upper half of ESP zero: real processors
    // fault on 32-bit addresses above FFFFh, and the compiled code addresses through ESP.
    cli
    movl $__stack_top, %esp
    sti
    xorl %ebp, %ebp
    cld

    // DOS does not clear memory.
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb

    // Give the rest back, or DOS has no memory to load the command interpreter (ES = PSP).
    movb $0x4a, %ah
    movw $__kept_paragraphs, %bx
    int $0x21

    calll start_program
1:  hlt
    jmp 1b

    .section .note.GNU-stack, "", @progbits
