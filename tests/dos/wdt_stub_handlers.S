// The resident part of WDTSTUB.COM, a test-only stand-in for a BIOS that offers the
// watchdog (INT 15h, AH = C3h). It never touches hardware: it records the request and
// returns with the carry clear (in the silent mode untouched, as a handler that ignores
// it). In the restart modes it "restarts the machine" by ending the running program on its
// first DOS call after the delay, with exit status 99.
#include "../../harness/dos/resident.inc"
    .code16

    // layout: struct stub_record in wdt_stub.cpp
    resident_state stub_state, WDTSTUB1 // 0  signature
    .word 0                     // 8  mode: 0 record, 1 restart after BX s, 2 restart at once,
                                //    3 silent: recorded, returned from untouched
    .word 0                     // 10 calls of AH = C3h
    .word 0                     // 12 AX of the last call
    .word 0                     // 14 BX of the last call
    .word 0                     // 16 armed: a restart is pending
    .word 0                     // 18 restarts done
    .long 0                     // 20 ticks from the arming to the restart
    .long 0                     // 24 BIOS tick count at the last request, in every mode
    .long 0                     // 28 ticks to wait before the restart
    .long 0                     // 32 INT 15h vector before ours
    .long 0                     // 36 INT 21h vector before ours
    .word 0                     // 40 commits of handle 1 (INT 21h AH = 68h, BX = 1)
    .word 0                     // 42 of those, made before the last AH = C3h call
    .long 0                     // 44 BIOS tick count at the first commit after it, or -1

    .set mode, stub_state + 8
    .set calls, stub_state + 10
    .set saved_ax, stub_state + 12
    .set saved_bx, stub_state + 14
    .set armed, stub_state + 16
    .set restarts, stub_state + 18
    .set restart_ticks, stub_state + 20
    .set arm_tick, stub_state + 24
    .set deadline, stub_state + 28
    .set old_int15, stub_state + 32
    .set old_int21, stub_state + 36
    .set commits, stub_state + 40
    .set commits_at_request, stub_state + 42
    .set first_commit_tick, stub_state + 44

    // The BIOS tick count is reset to 0 after 1800B0h ticks, at midnight.
    .set ticks_per_day, 0x1800b0
    .set restart_status, 99

    .section .text.stub_handlers, "ax", @progbits
    .globl stub_int15
stub_int15:
    cmpb $0xc3, %ah
    je 1f
    ljmpw *%cs:old_int15
1:  movw %ax, %cs:saved_ax
    movw %bx, %cs:saved_bx
    incw %cs:calls
    pushw %cs:commits
    popw %cs:commits_at_request
    store_bios_tick arm_tick
    movl $-1, %cs:first_commit_tick
    cmpw $3, %cs:mode
    jne 5f
    iret                        // silent: the flags and AX as the caller left them
5:  cmpw $0, %cs:mode
    je 4f
    pushl %eax
    xorl %eax, %eax
    cmpw $2, %cs:mode
    je 3f
    // BX seconds in ticks: BX * 1193182 / 65536 (the timer's clock over its divisor).
    movw %bx, %ax
    imull $1193182, %eax, %eax
    shrl $16, %eax
3:  movl %eax, %cs:deadline
    popl %eax
    movw $1, %cs:armed
4:  iret_carry_clear

    .globl stub_int21
stub_int21:
    cmpb $0x68, %ah
    jne 6f
    cmpw $1, %bx
    jne 6f
    incw %cs:commits
    cmpl $-1, %cs:first_commit_tick
    jne 6f
    store_bios_tick first_commit_tick
6:  cmpw $0, %cs:armed
    jne 1f
    ljmpw *%cs:old_int21
1:  pushl %eax
    bios_tick_eax
    subl %cs:arm_tick, %eax
    jnc 2f
    addl $ticks_per_day, %eax   // midnight came between
2:  cmpl %cs:deadline, %eax
    jae 3f
    popl %eax
    ljmpw *%cs:old_int21
3:  movl %eax, %cs:restart_ticks
    movw $0, %cs:armed
    incw %cs:restarts
    popl %eax
    // The running program ends here, as abruptly as a restart would end it.
    movw $(0x4c00 + restart_status), %ax
    ljmpw *%cs:old_int21

    .section .note.GNU-stack, "", @progbits
