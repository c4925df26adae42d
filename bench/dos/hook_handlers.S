// The resident part of KBENCH.COM, a benchmark-only DOS program: it watches one run of
// KESPA.COM through INT 21h and INT 15h and notes, with the timer's sub-tick count, when
// the program shrank its block (its first DOS call, at start-up), when its EXEC of the
// interpreter began and ended, when it made the watchdog request, and when it ended; it
// also counts its writes to handle 1 and its readings of the time after the request, and
// its commits of handle 1 from the start. It passes every call on unchanged,
// so the request reaches the BIOS as it would without it.
#include "../../harness/dos/resident.inc"
    .code16

    // layout: struct hook_record in hook.cpp
    resident_state hook_state, KBENCH01 // 0  signature
    .word 0                     // 8  phase: 0 waiting, 1 started, 2 requested, 3 ended
    .word 0                     // 10 inside the program's EXEC
    .long 0                     // 12 start: ticks
    .long 0                     // 16 start: sub-tick count
    .long 0                     // 20 EXEC began: ticks
    .long 0                     // 24 EXEC began: sub-tick
    .long 0                     // 28 EXEC ended: ticks
    .long 0                     // 32 EXEC ended: sub-tick
    .long 0                     // 36 request: ticks
    .long 0                     // 40 request: sub-tick
    .long 0                     // 44 end: ticks
    .long 0                     // 48 end: sub-tick
    .long 0                     // 52 writes to handle 1 after the request
    .long 0                     // 56 bytes asked to be written by them
    .long 0                     // 60 INT 15h vector before ours
    .long 0                     // 64 INT 21h vector before ours
    .long 0                     // 68 readings of the time (AH = 2Ch) after the request
    .long 0                     // 72 commits of handle 1 (AH = 68h) from the start

    .set phase, hook_state + 8
    .set in_exec, hook_state + 10
    .set start_at, hook_state + 12
    .set exec_begin_at, hook_state + 20
    .set exec_end_at, hook_state + 28
    .set request_at, hook_state + 36
    .set end_at, hook_state + 44
    .set writes, hook_state + 52
    .set bytes, hook_state + 56
    .set old_int15, hook_state + 60
    .set old_int21, hook_state + 64
    .set time_reads, hook_state + 68
    .set commits, hook_state + 72

    .section .text.hook_handlers, "ax", @progbits

// Stores the time into the 8 bytes at CS:BX: the BIOS tick count (0040:006C) and the
// timer's progress through the current tick (0..65535, channel 0 in mode 2). Keeps every
// register but BX and the flags.
stamp:
    pushl %eax
    pushl %edx
    pushfw
    cli
    xorb %al, %al
    outb %al, $0x43             // latch channel 0
    inb $0x40, %al
    movb %al, %dl
    inb $0x40, %al
    movb %al, %dh
    negw %dx                    // counts down from 65536: progress = 65536 - count
    movzwl %dx, %edx
    bios_tick_eax
    // A tick that ended while interrupts were off is still pending at the controller.
    pushl %eax
    movb $0x0a, %al
    outb %al, $0x20             // next read of port 20h gives the request register
    inb $0x20, %al
    testb $1, %al
    popl %eax
    jz 1f
    cmpw $0x8000, %dx
    jae 1f
    incl %eax
1:  movl %eax, %cs:(%bx)
    movl %edx, %cs:4(%bx)
    popfw
    popl %edx
    popl %eax
    ret

    .globl hook_int15
hook_int15:
    cmpb $0xc3, %ah
    jne 1f
    cmpw $1, %cs:phase
    jne 1f
    pushw %bx
    movw $request_at, %bx
    call stamp
    popw %bx
    movw $2, %cs:phase
1:  ljmpw *%cs:old_int15

    .globl hook_int21
hook_int21:
    cmpw $0, %cs:in_exec
    jne chain21
    cmpb $0x4a, %ah
    je shrink
    cmpw $0x4b00, %ax
    je exec
    cmpb $0x40, %ah
    je write
    cmpb $0x4c, %ah
    je leave
    cmpb $0x2c, %ah
    je time_read
    cmpb $0x68, %ah
    je commit
chain21:
    ljmpw *%cs:old_int21

shrink:
    cmpw $0, %cs:phase
    jne chain21
    pushw %bx
    movw $start_at, %bx
    call stamp
    popw %bx
    movl $0, %cs:writes
    movl $0, %cs:bytes
    movl $0, %cs:time_reads
    movl $0, %cs:commits
    movw $1, %cs:phase
    jmp chain21

write:
    cmpw $2, %cs:phase
    jne chain21
    cmpw $1, %bx
    jne chain21
    incl %cs:writes
    pushl %ecx
    movzwl %cx, %ecx
    addl %ecx, %cs:bytes
    popl %ecx
    jmp chain21

time_read:
    cmpw $2, %cs:phase
    jne chain21
    incl %cs:time_reads
    jmp chain21

commit:
    cmpw $0, %cs:phase
    je chain21
    cmpw $1, %bx
    jne chain21
    incl %cs:commits
    jmp chain21

leave:
    cmpw $2, %cs:phase
    jne chain21
    pushw %bx
    movw $end_at, %bx
    call stamp
    popw %bx
    movw $3, %cs:phase
    jmp chain21

// The EXEC is called rather than chained, so that its end can be noted; the flags DOS
// returns go back to the caller (RETF 2 drops the ones its INT pushed).
exec:
    cmpw $1, %cs:phase
    jne chain21
    pushw %bx
    movw $exec_begin_at, %bx
    call stamp
    popw %bx
    movw $1, %cs:in_exec
    pushfw
    lcallw *%cs:old_int21
    pushfw
    pushw %bx
    movw $exec_end_at, %bx
    call stamp
    popw %bx
    movw $0, %cs:in_exec
    popfw
    sti
    lret $2

    .section .note.GNU-stack, "", @progbits
