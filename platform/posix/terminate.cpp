#include <unistd.h>

#include "../services.h"
#include "commit.h"

void terminate(int status)
{
    flush_console();
    // Nothing is left to hold up: the whole log is on the disk before the program ends.
    wait_for_commits();
    _exit(status & 0xFF);
}
