// The resident part of TICKSTUB.COM, test-only: an INT 21h, an INT 2Fh and an INT 08h hook.
// It counts the DOS date calls (AH = 2Ah, which every clock reading makes) and the
// time-slice releases (INT 2Fh AX = 1680h), and keeps the DOS time at the last program's
// end (AH = 4Ch). In the masking mode it also masks the timer's interrupt (IRQ 0, bit 0 of
// the master controller's mask, port 21h) as each date call returns, and unmasks it again
// on the next INT 21h call: from the end of a clock reading to the next call of DOS the
// tick is stopped, as it is on a machine whose timer does not run. A tick that comes
// meanwhile waits in the controller and is taken at the unmasking, so the DOS clock keeps
// time. In the slice mode it answers AX = 1680h as a multitasker does: the time slice
// given away (here: halted until the next interrupt) and AL = 0. In the stall mode the
// timer stops at the first date call, unmasked but silent (channel 0 of the timer in its
// one-shot mode, whose one interrupt is swallowed), until 2000 INT 21h calls have passed:
// the tick never moves in that time, and an interrupt never comes. Counts stop at FFFFh.
#include "../../harness/dos/resident.inc"
    .code16

    // layout: struct tick_stub_record in tick_stub.cpp
    resident_state tick_stub_state, TICKSTB2 // 0  signature
    .word 0                     // 8  mode: 0 count, 1 mask, 2 slice, 3 stall
    .word 0                     // 10 date calls
    .word 0                     // 12 of those, after which the tick was masked
    .word 0                     // 14 time-slice releases asked for
    .word 0                     // 16 masked by us now
    .word 0                     // 18 stall: 0 in the stall mode waiting for the first date
                                //    call, 1 over, 2 stalled
    .long 0                     // 20 INT 21h vector before ours
    .long 0                     // 24 INT 2Fh vector before ours
    .long 0                     // 28 INT 08h vector before ours
    .word 0                     // 32 INT 21h calls while stalled
    .word 0                     // 34 CX of the DOS time at the last AH = 4Ch
    .word 0                     // 36 DX of it

    .set mode, tick_stub_state + 8
    .set dates, tick_stub_state + 10
    .set masked_dates, tick_stub_state + 12
    .set slices, tick_stub_state + 14
    .set masked, tick_stub_state + 16
    .set stall, tick_stub_state + 18
    .set old_int21, tick_stub_state + 20
    .set old_int2f, tick_stub_state + 24
    .set old_int08, tick_stub_state + 28
    .set stalled_calls, tick_stub_state + 32
    .set exit_cx, tick_stub_state + 34
    .set exit_dx, tick_stub_state + 36
    .set pic_mask_port, 0x21
    .set stall_length, 2000

.macro count field
    cmpw $0xffff, %cs:\field
    je 9f
    incw %cs:\field
9:
.endm

    .section .text.tick_stub_handlers, "ax", @progbits
    .globl tick_stub_int21
tick_stub_int21:
    cmpw $0, %cs:masked
    je 1f
    movw $0, %cs:masked
    pushw %ax
    inb $pic_mask_port, %al
    andb $0xfe, %al
    outb %al, $pic_mask_port
    popw %ax
1:  cmpw $2, %cs:stall
    jne 2f
    incw %cs:stalled_calls
    cmpw $stall_length, %cs:stalled_calls
    jb 2f
    call run_timer
    movw $1, %cs:stall
2:  cmpb $0x4c, %ah
    je program_end
    cmpb $0x2a, %ah
    je date
chain:
    ljmpw *%cs:old_int21

program_end:
    pushw %ax
    pushw %cx
    pushw %dx
    movb $0x2c, %ah
    pushfw
    lcallw *%cs:old_int21
    movw %cx, %cs:exit_cx
    movw %dx, %cs:exit_dx
    popw %dx
    popw %cx
    popw %ax
    jmp chain

date:
    count dates
    cmpw $3, %cs:mode
    jne 3f
    cmpw $0, %cs:stall
    jne 3f
    movw $2, %cs:stall
    movw $0, %cs:stalled_calls
    call stop_timer
3:  cmpw $1, %cs:mode
    jne chain
    // DOS answers first (the date in CX, DX); RETF 2 hands back its flags.
    pushfw
    lcallw *%cs:old_int21
    pushw %ax
    inb $pic_mask_port, %al
    orb $1, %al
    outb %al, $pic_mask_port
    popw %ax
    movw $1, %cs:masked
    count masked_dates
    lretw $2

// Channel 0 of the timer (ports 40h, 43h) in mode 0, interrupt on terminal count: one
// interrupt 55 ms later, then none; and back in mode 3, square wave of 65536 counts, 18.2
// interrupts a second, as the BIOS sets it.
stop_timer:
    pushw %ax
    movb $0x30, %al
    outb %al, $0x43
    movb $0xff, %al
    outb %al, $0x40
    outb %al, $0x40
    popw %ax
    ret

run_timer:
    pushw %ax
    movb $0x36, %al
    outb %al, $0x43
    xorb %al, %al
    outb %al, $0x40
    outb %al, $0x40
    popw %ax
    ret

    .globl tick_stub_int2f
tick_stub_int2f:
    cmpw $0x1680, %ax
    jne 1f
    count slices
    cmpw $2, %cs:mode
    jne 1f
    sti
    hlt
    movb $0, %al
    iret
1:  ljmpw *%cs:old_int2f

// While stalled the timer's interrupt is acknowledged and goes no further: the BIOS tick
// does not move.
    .globl tick_stub_int08
tick_stub_int08:
    cmpw $2, %cs:stall
    je 1f
    ljmpw *%cs:old_int08
1:  pushw %ax
    movb $0x20, %al
    outb %al, $0x20
    popw %ax
    iret

    .section .note.GNU-stack, "", @progbits
