#include <unistd.h>

#include "../dos_services.h"
#include "../portable/console.h"

void terminate(int status)
{
    flush_console();
    _exit(status & 0xFF);
}
