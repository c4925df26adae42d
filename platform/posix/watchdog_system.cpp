// The real system calls behind the watchdog stand-in.
#include "watchdog_system.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

int watchdog_system_device_number(const char *path, unsigned *major_number,
                                  unsigned *minor_number)
{
    // stat follows symbolic links, so a link to the node gives the node's own number. The outputs
    // are written only when 1 is returned.
    struct stat status;
    if (stat(path, &status) != 0)
        return -1;
    if (!S_ISCHR(status.st_mode))
        return 0;
    *major_number = major(status.st_rdev);
    *minor_number = minor(status.st_rdev);
    return 1;
}

ssize_t watchdog_system_read_text(const char *path, char *buffer, size_t size)
{
    int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        return -1;
    // size must be at least 1, or size - 1 wraps. A read that a signal interrupts is repeated.
    ssize_t length = TEMP_FAILURE_RETRY(read(descriptor, buffer, size - 1));
    close(descriptor);
    buffer[length > 0 ? length : 0] = '\0';
    return length;
}

int watchdog_system_block_signals(sigset_t *saved)
{
    sigset_t all;
    sigfillset(&all);
    return sigprocmask(SIG_BLOCK, &all, saved);
}

int watchdog_system_restore_signals(const sigset_t *saved)
{
    // Replaces the whole mask, so signals that were blocked before stay blocked.
    return sigprocmask(SIG_SETMASK, saved, nullptr);
}

int watchdog_system_open(const char *path)
{
    return open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

int watchdog_system_duplicate_above_standard(int descriptor)
{
    // The original descriptor stays open and is still the caller's to close.
    return fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
}

int watchdog_system_get_support(int descriptor, char *identity, size_t size, unsigned *options)
{
    struct watchdog_info info = {};
    int result = ioctl(descriptor, WDIOC_GETSUPPORT, &info);
    size_t used = 0;
    // Stops at the end of info.identity even if the driver filled it without a zero byte, and
    // keeps one byte of identity for the terminator; with size 0 nothing is copied.
    while (result == 0 && used + 1 < size && used < sizeof info.identity &&
           info.identity[used] != 0) {
        identity[used] = static_cast<char>(info.identity[used]);
        ++used;
    }
    if (size > 0)
        identity[used] = '\0';
    *options = result == 0 ? info.options : 0;
    return result;
}

int watchdog_system_set_timeout(int descriptor, int *seconds)
{
    return ioctl(descriptor, WDIOC_SETTIMEOUT, seconds);
}

int watchdog_system_keepalive(int descriptor)
{
    int dummy = 0;
    return ioctl(descriptor, WDIOC_KEEPALIVE, &dummy);
}

ssize_t watchdog_system_write(int descriptor, const char *data, size_t length)
{
    // Not repeated after a signal or a short write, so the caller has to check the count.
    return write(descriptor, data, length);
}

int watchdog_system_close(int descriptor)
{
    // Closing need not stop the watchdog: under nowayout it keeps running.
    return close(descriptor);
}
