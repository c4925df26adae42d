// The resident part of TICKSTUB.COM, test-only: an INT 21h and an INT 2Fh hook. It counts
// the DOS date calls (AH = 2Ah, which every clock reading makes) and the time-slice
// releases (INT 2Fh AX = 1680h). In the masking mode it also masks the timer's interrupt
// (IRQ 0, bit 0 of the master controller's mask, port 21h) as each date call returns, and
// unmasks it again on the next INT 21h call: from the end of a clock reading to the next
// call of DOS the tick is stopped, as it is on a machine whose timer does not run. A tick
// that comes meanwhile waits in the controller and is taken at the unmasking, so the DOS
// clock keeps time. Counts stop at FFFFh.
#include "../../harness/dos/resident.inc"
    .code16

    // layout: struct tick_stub_record in tick_stub.cpp
    resident_state tick_stub_state, TICKSTB1 // 0  signature
    .word 0                     // 8  mode: 0 count, 1 also mask the tick after date calls
    .word 0                     // 10 date calls
    .word 0                     // 12 of those, after which the tick was masked
    .word 0                     // 14 time-slice releases asked for
    .word 0                     // 16 masked by us now
    .word 0                     // 18 (padding)
    .long 0                     // 20 INT 21h vector before ours
    .long 0                     // 24 INT 2Fh vector before ours

    .set mode, tick_stub_state + 8
    .set dates, tick_stub_state + 10
    .set masked_dates, tick_stub_state + 12
    .set slices, tick_stub_state + 14
    .set masked, tick_stub_state + 16
    .set old_int21, tick_stub_state + 20
    .set old_int2f, tick_stub_state + 24
    .set pic_mask_port, 0x21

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
1:  cmpb $0x2a, %ah
    je date
chain:
    ljmpw *%cs:old_int21

date:
    count dates
    cmpw $0, %cs:mode
    je chain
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

    .globl tick_stub_int2f
tick_stub_int2f:
    cmpw $0x1680, %ax
    jne 1f
    count slices
1:  ljmpw *%cs:old_int2f

    .section .note.GNU-stack, "", @progbits
