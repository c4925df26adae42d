#include "../services.h"
#include "dos.h"

void terminate(int status)
{
    flush_console();
    close_record();
    dos_call(static_cast<uint16_t>(0x4C00u | (static_cast<unsigned>(status) & 0xFFu)));
    for (;;) {
    }
}

// The program takes no stop request on DOS: Ctrl-C and Ctrl-Break are DOS's own.
bool stop_asked()
{
    return false;
}
