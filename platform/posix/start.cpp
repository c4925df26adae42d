// Start-up of the program on a POSIX host.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "../services.h"

namespace {

// A closed standard descriptor would be the number the next open takes: the watchdog
// device would then be standard output, and every message would ping it. Each closed one
// is opened on /dev/null, lowest first, so that each open takes its number.
void open_closed_standard_descriptors()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            close(opened);
            break;
        }
    }
}

} // namespace

int main(int argument_count, char **argument_list)
{
    open_closed_standard_descriptors();
    // A log pipe whose reader has gone must not end the test: writes then fail with EPIPE,
    // which the console ignores.
    signal(SIGPIPE, SIG_IGN);
    // Nor a log that reaches the file size limit (ulimit -f): writes then fail with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    terminate(kespa_main(argument_count, argument_list));
}
