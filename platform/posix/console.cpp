// Standard output of a POSIX host, for the shared console code.
#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../services.h"
#include "commit.h"

namespace {

// How long a write waits for a descriptor that a reader made non-blocking and then left
// full, before the text is dropped: a reader that never reads must not stop the countdown.
constexpr int writable_wait_ms = 1000;

bool output_on_disk()
{
    struct stat status;
    return fstat(STDOUT_FILENO, &status) == 0 &&
           (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

} // namespace

// The terminal adds the CR itself (its onlcr); a pipe or a log keeps LF alone.
bool line_end_takes_cr()
{
    return false;
}

bool standard_output_is_device()
{
    struct stat status;
    return fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
}

int write_standard_output(const char *data, size_t length)
{
    while (length > 0) {
        ssize_t written = TEMP_FAILURE_RETRY(write(STDOUT_FILENO, data, length));
        if (written < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            pollfd writable = {STDOUT_FILENO, POLLOUT, 0};
            int ready = poll(&writable, 1, writable_wait_ms);
            if (ready > 0 || (ready < 0 && errno == EINTR))
                continue;
            return -1;
        }
        if (written == 0)
            return -1;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

// Returns at once: the committer does the work.
void commit_standard_output()
{
    if (output_on_disk())
        ask_commit(commit_log_file, STDOUT_FILENO, 0);
}
