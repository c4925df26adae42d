// The resident part of DOSSTUB.COM, test-only: an INT 21h hook in front of DOS. It records
// what a program asks DOS about standard output (handle 1): the device information query
// (AX = 4400h) and its answer, writes (AH = 40h) and commits (AH = 68h, the tick each of
// the first 16 began). When told so, each
// commit of handle 1 first waits as long as a floppy's takes. When told so, every write to
// handle 1 is answered as DOS answers on a full disk: 0 bytes written, carry clear. When
// given a path,
// it refuses to load that program as a file whose access is denied would be refused (EXEC,
// AX = 4B00h: carry set, AX = 5). When told to protect a path, every create (AH = 3Ch) and
// open for writing (AH = 3Dh) of a file whose path starts with it meets a write-protected
// floppy, as DOS meets one: DOS calls the critical error handler (INT 24h) and, whatever
// it answers, the call fails with error 83 ("fail on INT 24h"). Which handler answered,
// and what, is recorded; the handler the programs find there unless they hook their own
// (dos_stub_prompt below) stands for the shell's, which asks "Abort, Retry, Fail?".
// Everything else goes on to the INT 21h handler that was there before.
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
    .word 0                     // 156 creates and opens for writing under the path fail (1)
    .word 0                     // 158 critical errors raised
    .word 0                     // 160 ... answered by the shell's handler: prompts shown
    .word 0                     // 162 the answer to the last one (AL: 0 ignore, 1 retry,
                                //     2 abort, 3 fail)
    .space 4 * 16               // 164 the BIOS tick count as each of the first 16 commits
                                //     of handle 1 began

    .set refusals, dos_stub_state + 8
    .set queries, dos_stub_state + 10
    .set device_answers, dos_stub_state + 12
    .set writes, dos_stub_state + 14
    .set commits, dos_stub_state + 16
    .set commit_wait, dos_stub_state + 18
    .set old_int21, dos_stub_state + 20
    .set refused_path, dos_stub_state + 24
    .set disk_full, dos_stub_state + 152
    .set protect, dos_stub_state + 156
    .set critical_errors, dos_stub_state + 158
    .set prompts, dos_stub_state + 160
    .set last_answer, dos_stub_state + 162
    .set commit_ticks, dos_stub_state + 164
    .set access_denied, 5
    .set fail_on_int24, 83

    .section .text.dos_stub_handlers, "ax", @progbits
    .globl dos_stub_int21
dos_stub_int21:
    cmpw $0x4b00, %ax
    je exec
    cmpw $0, %cs:protect
    je 1f
    cmpb $0x3c, %ah
    je write_protected
    cmpb $0x3d, %ah
    jne 1f
    testb $3, %al
    jnz write_protected
1:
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
    cmpw $16, %cs:commits
    jae 3f
    pushl %eax
    pushw %bx
    movw %cs:commits, %bx
    shlw $2, %bx
    bios_tick_eax
    movl %eax, %cs:commit_ticks(%bx)
    popw %bx
    popl %eax
3:  incw %cs:commits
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

    // An empty path refuses nothing.
exec:
    cmpb $0, %cs:refused_path
    je chain
    pushw %cx
    movb $0, %cl
    call compare_path
    popw %cx
    jne chain
    incw %cs:refusals
    movw $access_denied, %ax
    iret_carry_set

    // DOS meets a write-protected disk: INT 24h with AH = a write (bit 0) in the directory
    // (bits 1-2: 2), Fail, Retry and Ignore allowed (bits 3-5); AL = the drive (2: C:); DI =
    // the error (0: write-protected). The call is made as the INT instruction would make
    // it, through the vector table.
write_protected:
    pushw %cx
    movb $1, %cl
    call compare_path
    popw %cx
    jne chain
    incw %cs:critical_errors
    pushw %bx
    pushw %di
    pushw %es
    xorw %bx, %bx
    movw %bx, %es
    movw $0x3d02, %ax
    xorw %di, %di
    pushfw
    lcallw *%es:0x90
    popw %es
    popw %di
    popw %bx
    movb $0, %ah
    movw %ax, %cs:last_answer
    movw $fail_on_int24, %ax
    iret_carry_set

    // ZF set when the path at DS:DX is the one at CS:refused_path, case ignored (CL = 0),
    // or starts with it (CL = 1). Keeps every register.
compare_path:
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
3:  cmpb $0, %cs:(%di)
    jne 5f
    testb %cl, %cl
    jnz 4f
    testb %al, %al              // the same path ends here too
    jmp 6f
4:  cmpb %al, %al               // a path under ours
    jmp 6f
5:  cmpb %cs:(%di), %al
    jne 6f
    incw %si
    incw %di
    jmp 2b
6:  popw %di
    popw %si
    popw %ax
    ret

    // The shell's critical error handler, as the programs find it when they hook none:
    // "Abort, Retry, Fail?" on the screen (BIOS teletype), and the technician, were one
    // there, pressing F.
    .globl dos_stub_prompt
dos_stub_prompt:
    incw %cs:prompts
    pushw %bx
    pushw %si
    movw $prompt_text, %si
7:  movb %cs:(%si), %al
    testb %al, %al
    jz 8f
    movb $0x0e, %ah
    movw $0x0007, %bx
    int $0x10
    incw %si
    jmp 7b
8:  popw %si
    popw %bx
    movb $3, %al
    iret

prompt_text:
    .asciz "\r\nWrite protect error writing drive C\r\nAbort, Retry, Fail?"

    .section .note.GNU-stack, "", @progbits
