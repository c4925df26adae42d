// KESPA.COM's handler of DOS's critical errors (INT 24h), for the run record (record.cpp).
// A write-protected floppy, a drive whose disk was taken out or a bad sector makes DOS call
// it, and the shell's handler would ask "Abort, Retry, Fail?" on the technician's screen
// and wait for a key while the countdown stands still. During a call of the record it
// answers Fail at once: the call returns a DOS error and the run goes on without its
// record. Any other critical error goes on to the handler there was before, so that the
// console's output meets the one it always met.
    .code16
    .section .text.critical_error, "ax", @progbits
critical_error:
    cmpb $0, %cs:critical_error_fails
    je 2f
    // What failed, for the technician: the low byte of DI (0 the disk is write-protected,
    // 2 the drive is not ready, ...).
    pushw %di
    andw $0x00ff, %di
    movw %di, %cs:critical_error_code
    popw %di
    // Fail where DOS allows it (AH bit 3, DOS 3.0 and later); DOS 2 knows only Ignore,
    // Retry and Abort, and Ignore lets the call go on as if the sector were written.
    movb $3, %al
    testb $0x08, %ah
    jnz 1f
    movb $0, %al
1:  iret
2:  ljmpw *%cs:critical_error_chain

// Keeps the vector in critical_error_chain and points it at critical_error. Hooked once a
// run, and put back at its end (record.cpp), as DOS would from PSP:12h. Every
// register kept, whatever a resident program in front of DOS does with them, and the upper
// half of ESP zero again, which the compiled code addresses through.
    .globl hook_critical_error
hook_critical_error:
    pushal
    pushw %es
    movw $0x3524, %ax
    int $0x21
    movw %bx, %cs:critical_error_chain
    movw %es, %cs:critical_error_chain + 2
    movw $0x2524, %ax
    movw $critical_error, %dx
    int $0x21
    popw %es
    popal
    movzwl %sp, %esp
    retl

    .section .bss.critical_error, "aw", @nobits
    .globl critical_error_fails
critical_error_fails:
    .skip 1
    .balign 2
    .globl critical_error_chain
critical_error_chain:
    .skip 4
    .globl critical_error_code
critical_error_code:
    .skip 2

    .section .note.GNU-stack, "", @progbits
