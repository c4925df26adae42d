// Linked into a kespa whose watchdog device is the node KESPA_WATCHDOG_DEVICE names (the
// tests give /dev/null), answering as a watchdog: the C library's open, ioctl, write and
// close are wrapped at link time (-Wl,--wrap). Each call on the device is logged, one line
// with the wall clock's seconds, to the file WRAPPED_DEVICE_LOG names. WRAPPED_DEVICE_OPTIONS
// (hex) gives the options it reports; WRAPPED_DEVICE_CLOSE_FAILS makes its close fail (EIO).
#include <errno.h>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

extern "C" {
int __real_open(const char *path, int flags, ...);
int __real_ioctl(int descriptor, unsigned long request, void *argument);
ssize_t __real_write(int descriptor, const void *data, size_t length);
int __real_close(int descriptor);
}

namespace {

int device = -1;

void log_call(const char *format, ...)
{
    const char *path = getenv("WRAPPED_DEVICE_LOG");
    if (path == nullptr)
        return;
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    char line[128];
    int used = snprintf(line, sizeof line, "%lld.%03ld ", static_cast<long long>(now.tv_sec),
                        now.tv_nsec / 1000000);
    va_list arguments;
    va_start(arguments, format);
    used += vsnprintf(line + used, sizeof line - static_cast<size_t>(used), format, arguments);
    va_end(arguments);
    int log = __real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0)
        return;
    line[used++] = '\n';
    __real_write(log, line, static_cast<size_t>(used));
    __real_close(log);
}

} // namespace

extern "C" int __wrap_open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    int mode = (flags & O_CREAT) != 0 ? va_arg(arguments, int) : 0;
    va_end(arguments);
    // A test program: never the host's own watchdog, whatever the setting says.
    if (strncmp(path, "/dev/watchdog", 13) == 0) {
        errno = ENOENT;
        return -1;
    }
    int descriptor = __real_open(path, flags, mode);
    const char *node = getenv("KESPA_WATCHDOG_DEVICE");
    if (descriptor >= 0 && node != nullptr && strcmp(path, node) == 0 && (flags & O_WRONLY)) {
        device = descriptor;
        log_call("open");
    }
    return descriptor;
}

extern "C" int __wrap_ioctl(int descriptor, unsigned long request, void *argument)
{
    if (descriptor != device || device < 0)
        return __real_ioctl(descriptor, request, argument);
    switch (request) {
    case WDIOC_GETSUPPORT: {
        auto *info = static_cast<watchdog_info *>(argument);
        memset(info, 0, sizeof *info);
        strcpy(reinterpret_cast<char *>(info->identity), "Wrapped WDT");
        const char *options = getenv("WRAPPED_DEVICE_OPTIONS");
        info->options = options != nullptr ? static_cast<__u32>(strtoul(options, nullptr, 16)) : 0;
        log_call("support");
        return 0;
    }
    case WDIOC_SETTIMEOUT:
        log_call("set %d", *static_cast<int *>(argument));
        return 0;
    case WDIOC_KEEPALIVE:
        log_call("keepalive");
        return 0;
    default:
        log_call("ioctl %lx", request);
        return 0;
    }
}

extern "C" ssize_t __wrap_write(int descriptor, const void *data, size_t length)
{
    if (descriptor == device && device >= 0) {
        log_call("write %.*s", static_cast<int>(length), static_cast<const char *>(data));
        return static_cast<ssize_t>(length);
    }
    return __real_write(descriptor, data, length);
}

extern "C" int __wrap_close(int descriptor)
{
    if (descriptor == device && device >= 0) {
        log_call("close");
        device = -1;
        if (getenv("WRAPPED_DEVICE_CLOSE_FAILS") != nullptr) {
            __real_close(descriptor);
            errno = EIO;
            return -1;
        }
    }
    return __real_close(descriptor);
}
