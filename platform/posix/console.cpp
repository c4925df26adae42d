// Standard output of a POSIX host, for the shared console code.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../portable/console.h"

bool standard_output_is_device()
{
    struct stat status;
    return fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
}

int write_standard_output(const char *data, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, data, length);
        if (written < 0) {
            if (errno == EINTR)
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
