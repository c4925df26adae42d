// The real system calls behind the watchdog stand-in.
#include "watchdog_system.h"

#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

int watchdog_system_open(const char *path)
{
    return open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

int watchdog_system_is_character_device(int descriptor)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return -1;
    return S_ISCHR(status.st_mode) ? 1 : 0;
}

int watchdog_system_set_timeout(int descriptor, int *seconds)
{
    return ioctl(descriptor, WDIOC_SETTIMEOUT, seconds);
}

ssize_t watchdog_system_write(int descriptor, const char *data, size_t length)
{
    return write(descriptor, data, length);
}

int watchdog_system_close(int descriptor)
{
    return close(descriptor);
}
