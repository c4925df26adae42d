// The resident part of IB700WDT.COM: INT 15h AX = C301h (BIOS watchdog time-out, enable)
// for QEMU's ib700 card. A write of code c to port 443h arms the card for
// 30 - 2 * (c & 15) seconds, so an even BX of 2 to 30 is code (30 - BX) / 2; any other BX
// is refused as a BIOS without the service refuses (carry set, AH = 86h). Each arming also
// says "@@IB700 armed BX=hhhh" on COM1 (port 3F8h), so that the host sees when it came.
// Every other INT 15h call goes on to the handler before.
#include "resident.inc"
    .code16

    // layout: struct ib700_record in ib700_bios.cpp
    resident_state ib700_state, IB700WD1 // 0 signature
    .long 0                     // 8  INT 15h vector before ours
    .word 0                     // 12 armings taken
    .word 0                     // 14 armings refused
    .word 0                     // 16 BX of the last arming asked for
    .word 0                     // 18 (padding)

    .set old_int15, ib700_state + 8
    .set armed, ib700_state + 12
    .set refused, ib700_state + 14
    .set last_bx, ib700_state + 16
    .set card_port, 0x443
    .set com1, 0x3f8

    .section .text.ib700_handlers, "ax", @progbits
    .globl ib700_int15
ib700_int15:
    cmpw $0xc301, %ax
    je 1f
    ljmpw *%cs:old_int15
1:  movw %bx, %cs:last_bx
    testw $1, %bx
    jnz refuse
    cmpw $2, %bx
    jb refuse
    cmpw $30, %bx
    ja refuse
    pushw %ax
    pushw %dx
    movw $30, %ax
    subw %bx, %ax
    shrw $1, %ax
    movw $card_port, %dx
    outb %al, %dx
    incw %cs:armed
    call tell_arming
    popw %dx
    popw %ax
    iret_carry_clear
refuse:
    incw %cs:refused
    movb $0x86, %ah
    iret_carry_set

// "@@IB700 armed BX=hhhh" CR LF on COM1, each byte once the transmitter is empty.
tell_arming:
    pushw %si
    pushw %cx
    pushw %bx
    movw $message, %si
2:  movb %cs:(%si), %al
    testb %al, %al
    jz 3f
    call put_byte
    incw %si
    jmp 2b
3:  movw $4, %cx
4:  rolw $4, %bx
    movb %bl, %al
    andb $15, %al
    addb $'0', %al
    cmpb $'9', %al
    jbe 5f
    addb $('A' - '9' - 1), %al
5:  call put_byte
    loop 4b
    movb $13, %al
    call put_byte
    movb $10, %al
    call put_byte
    popw %bx
    popw %cx
    popw %si
    ret

// AL to COM1; keeps every register but DX.
put_byte:
    pushw %ax
    movw $(com1 + 5), %dx
6:  inb %dx, %al
    testb $0x20, %al
    jz 6b
    popw %ax
    movw $com1, %dx
    outb %al, %dx
    ret

message:
    .asciz "@@IB700 armed BX="

    .section .note.GNU-stack, "", @progbits
