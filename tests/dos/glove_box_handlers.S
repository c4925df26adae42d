// GLOVEBOX.COM's hostile interrupt handlers and its probe around issue_interrupt.
    .code16

// op each register named to consecutive fields of size bytes from field, through CS.
.macro through_cs op, size, field, register, more:vararg
    \op %\register, %cs:\field
    .ifnb \more
    through_cs \op, \size, (\field + \size), \more
    .endif
.endm

    .section .text.glove_box, "ax", @progbits

// INT 61h: a service that wrecks everything it can and returns with RETF 2, so that its
// own flags (carry and direction set) come back: each of AX..DI inverted, the upper halves
// of every 32-bit register (ESP too) and all segment registers but CS and SS garbage.
    .globl hostile_service
hostile_service:
    notw %ax
    notw %bx
    notw %cx
    notw %dx
    notw %si
    notw %di
    orl $0xa5a50000, %eax
    orl $0xa5a50000, %ebx
    orl $0xa5a50000, %ecx
    orl $0xa5a50000, %edx
    orl $0xa5a50000, %esi
    orl $0xa5a50000, %edi
    movl $0xdeadbeef, %ebp
    orl $0x5a5a0000, %esp
    pushw %ax
    movw $0x1234, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    popw %ax
    std
    stc
    lretw $2

// INT 62h: a service that touches nothing and returns with IRET.
    .globl quiet_service
quiet_service:
    iret

// INT 63h: a service that returns on another stack, as DOS 2 EXEC does: SS moves on by one
// paragraph (the same memory, another segment value), SP elsewhere, ESP's upper half set.
    .globl stack_losing_service
stack_losing_service:
    popw %cs:return_address
    popw %cs:return_address + 2
    popw %cs:return_flags
    movw %ss, %bp
    incw %bp
    movw %bp, %ss
    movl $0x7e7e0000 + spare_stack_top - 16, %esp
    movw $0xffff, %bp
    ljmpw *%cs:return_address

// void probe_interrupt(): issue_interrupt with sentinels in what the compiled code keeps
// across calls, and a record in probe_after of what came back. All stores through CS: a
// failed restore of DS must not hide itself.
    .globl probe_interrupt
probe_interrupt:
    pushal
    pushw %fs
    pushw %gs
    movw $0x0040, %ax
    movw %ax, %fs
    movw $0xb800, %ax
    movw %ax, %gs
    movl $0x13572468, %ebp
    movl $0x11112222, %ebx
    movl $0x33334444, %esi
    movl $0x55556666, %edi
    cld
    movl %esp, %cs:probe_after + 32
    movw %ss, %cs:probe_stack_segment
    calll issue_interrupt
    through_cs movl, 4, probe_after, ebp, ebx, esi, edi, esp
    through_cs movw, 2, probe_after + 20, ds, es, fs, gs, ss
    pushfw
    popw %cs:probe_after + 30
    // Ours again, whatever came back, so that the report can be written: SS and ESP in one
    // instruction, no interrupt between them.
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    lssl %cs:probe_after + 32, %esp
    cld
    popw %gs
    popw %fs
    popal
    retl

    .section .bss.glove_box, "aw", @nobits
    .balign 4
    .globl probe_after
probe_after:                    // layout: struct probe_record in glove_box.cpp
    .skip 36
probe_stack_segment:            // SS before, after ESP before (probe_after + 32) for LSS
    .skip 2
return_address:
    .skip 4
return_flags:
    .skip 2
    .balign 16
spare_stack:
    .skip 256
spare_stack_top:

    .section .note.GNU-stack, "", @progbits
