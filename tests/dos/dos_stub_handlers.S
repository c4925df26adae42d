// The resident part of DOSSTUB.COM, test-only: an INT 21h hook in front of DOS. It records
// what a program asks DOS about standard output (handle 1): the device information query
// (AX = 4400h) and its answer, writes (AH = 40h) and commits (AH = 68h). When told so, each
// commit of handle 1 first waits as long as a floppy's takes. When told so, every write to
// handle 1 is answered as DOS answers on a full disk: 0 bytes written, carry clear. When
// given a path,
// it refuses to load that program as a file whose access is denied would be refused (EXEC,
// AX = 4B00h: carry set, AX = 5). Everything else goes on to the INT 21h handler that was
// there before.
#include "../../harness/dos/resident.inc"
    .code16

    // layout: struct dos_stub_record in dos_stub.cpp
    resident_state dos_stub_state, DOSSTUB1 // 0  signature
    .word 0                     // 8  loads refused
    .word 0                     // 10 device information queries for handle 1
    .word 0                     // 12 ... answered "a character device" (DX bit 7 set)
    .word 0                     // 14 writes to handle 1
    .word 0                     // 16 commits of handle 1
    .word 0                     // 18 ticks each commit of handle 1 waits (0: none)
    .long 0                     // 20 INT 21h vector before ours
    .space 128                  // 24 the path refused, upper case, zero-terminated
    .word 0                     // 152 writes to handle 1 answered "0 bytes" (1) or passed on
    .word 0                     // 154 (the record's alignment)

    .set refusals, dos_stub_state + 8
    .set queries, dos_stub_state + 10
    .set device_answers, dos_stub_state + 12
    .set writes, dos_stub_state + 14
    .set commits, dos_stub_state + 16
    .set commit_wait, dos_stub_state + 18
    .set old_int21, dos_stub_state + 20
    .set refused_path, dos_stub_state + 24
    .set disk_full, dos_stub_state + 152
    .set access_denied, 5

    .section .text.dos_stub_handlers, "ax", @progbits
    .globl dos_stub_int21
dos_stub_int21:
    cmpw $0x4b00, %ax
    je exec
    cmpw $1, %bx
    jne chain
    cmpw $0x4400, %ax
    je query
    cmpb $0x40, %ah
    jne 1f
    incw %cs:writes
    cmpw $0, %cs:disk_full
    je chain
    xorw %ax, %ax
    iret_carry_clear
1:  cmpb $0x68, %ah
    jne chain
    incw %cs:commits
    cmpw $0, %cs:commit_wait
    je chain
    // A slow disk: the timer's ticks (0040:006Ch) must go on, so interrupts are let in.
    pushw %ax
    pushw %dx
    pushw %es
    movw $0x40, %ax
    movw %ax, %es
    movw %es:0x6c, %dx
    sti
2:  hlt
    movw %es:0x6c, %ax
    subw %dx, %ax
    cmpw %cs:commit_wait, %ax
    jb 2b
    popw %es
    popw %dx
    popw %ax
chain:
    ljmpw *%cs:old_int21

    // DOS answers, then the answer is counted; RETF 2 hands back DOS's flags (the carry).
query:
    incw %cs:queries
    pushfw
    lcallw *%cs:old_int21
    jc 1f
    testb $0x80, %dl
    jz 1f
    incw %cs:device_answers
1:  lretw $2

    // The path at DS:DX against ours, ignoring case; an empty one refuses nothing.
exec:
    cmpb $0, %cs:refused_path
    je chain
    pushw %ax
    pushw %si
    pushw %di
    movw %dx, %si
    movw $refused_path, %di
2:  movb (%si), %al
    cmpb $'a', %al
    jb 3f
    cmpb $'z', %al
    ja 3f
    subb $0x20, %al
3:  cmpb %cs:(%di), %al
    jne 4f
    testb %al, %al
    jz 5f
    incw %si
    incw %di
    jmp 2b
4:  popw %di
    popw %si
    popw %ax
    jmp chain
5:  popw %di
    popw %si
    popw %ax
    incw %cs:refusals
    movw $access_denied, %ax
    iret_carry_set

    .section .note.GNU-stack, "", @progbits
