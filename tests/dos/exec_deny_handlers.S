// The resident part of EXECDENY.COM, test-only: an INT 21h hook that refuses to load one
// program, as a file whose access is denied would (EXEC, AX = 4B00h: carry set, AX = 5).
// Every other call goes on to the INT 21h handler that was there before.
    .code16

    .section .data.deny_state, "aw", @progbits
    .globl deny_state
    .balign 4
deny_state:                     // layout: struct deny_record in exec_deny.cpp
    .ascii "EXECDENY"           // 0  signature
    .word 0                     // 8  refusals
    .word 0                     // 10 (padding)
    .long 0                     // 12 INT 21h vector before ours
    .space 128                  // 16 the refused path, upper case, zero-terminated

    .set refusals, deny_state + 8
    .set old_int21, deny_state + 12
    .set refused_name, deny_state + 16
    .set access_denied, 5

    .section .text.deny_handlers, "ax", @progbits
    .globl deny_int21
deny_int21:
    cmpw $0x4b00, %ax
    je 1f
    ljmpw *%cs:old_int21
    // The path at DS:DX against ours, ignoring case.
1:  pushw %ax
    pushw %si
    pushw %di
    movw %dx, %si
    movw $refused_name, %di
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
    ljmpw *%cs:old_int21
5:  popw %di
    popw %si
    popw %ax
    incw %cs:refusals
    movw $access_denied, %ax
    // Carry set in the FLAGS that IRET takes back (frame: IP, CS, FLAGS).
    pushw %bp
    movw %sp, %bp
    orw $1, 6(%bp)
    popw %bp
    iret

    .section .note.GNU-stack, "", @progbits
