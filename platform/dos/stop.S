// Ctrl-C and Ctrl-Break from the arming on (stop.cpp). DOS calls INT 23h when it sees
// either during a call that checks for them (console I/O, or every call with BREAK ON);
// its default handler, the shell's, ends the program: a run cut short, whose record a
// later restart would make a restart too early. This one notes the request and returns
// with IRET, which makes DOS go on with the call. The BIOS calls INT 1Bh on Ctrl-Break
// itself, from the keyboard interrupt: noted here too, so that it is seen when no DOS call
// checks (the output to a file), then passed on to the handler before, DOS's.
    .code16
    .section .text.stop_request, "ax", @progbits
    .globl stop_on_break
stop_on_break:
    movb $1, %cs:stop_requested
    iret

    .globl stop_on_break_key
stop_on_break_key:
    movb $1, %cs:stop_requested
    ljmpw *%cs:break_key_chain

    .section .bss.stop_request, "aw", @nobits
    .globl stop_requested
stop_requested:
    .skip 1
    .balign 2
    .globl break_key_chain
break_key_chain:
    .skip 4

    .section .note.GNU-stack, "", @progbits
