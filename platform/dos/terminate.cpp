#include "../services.h"
#include "dos.h"

void terminate(int status)
{
    commit_console();
    close_record();
    put_back_stop_vectors();
    put_back_critical_error_vector();
    dos_call(static_cast<uint16_t>(0x4C00u | (static_cast<unsigned>(status) & 0xFFu)));
    for (;;) {
    }
}
