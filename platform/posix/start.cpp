// Start-up of the program on a POSIX host.
#include <signal.h>

#include "../../app/kespa.h"
#include "../dos_services.h"

int main(int argument_count, char **argument_list)
{
    // A log pipe whose reader has gone must not end the test: writes then fail with EPIPE,
    // which the console ignores.
    signal(SIGPIPE, SIG_IGN);
    // Nor a log that reaches the file size limit (ulimit -f): writes then fail with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    terminate(kespa_main(argument_count, argument_list));
}
