// The stand-in for the BIOS watchdog service on Linux: the kernel's watchdog device
// (Documentation/watchdog/watchdog-api.rst). The open starts the watchdog with the
// driver's timeout; WDIOC_SETTIMEOUT sets the delay and reports the one the driver took.
#include "watchdog.h"

#include <errno.h>
#include <stdlib.h>

#include "watchdog_system.h"

namespace {

uint8_t open_refusal(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        return watchdog_no_device;
    case EACCES:
    case EPERM:
    case EROFS:
        return watchdog_no_permission;
    case EBUSY:
        return watchdog_device_busy;
    default:
        return watchdog_open_failed;
    }
}

uint8_t setting_refusal(int error)
{
    switch (error) {
    case EINVAL:
        return watchdog_timeout_rejected;
    case EOPNOTSUPP:
    case ENOTTY:
        return watchdog_timeout_fixed;
    default:
        return watchdog_setting_failed;
    }
}

// WARNING: the open starts the watchdog; from here every refusal must go through
// stop_and_close.
int open_device(const char *path)
{
    int descriptor;
    do
        descriptor = watchdog_system_open(path);
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// WARNING: a success here means the machine restarts after *taken seconds.
int set_timeout(int descriptor, uint16_t seconds, int *taken)
{
    int result;
    do {
        *taken = seconds; // an interrupted call may have written it
        result = watchdog_system_set_timeout(descriptor, taken);
    } while (result < 0 && errno == EINTR);
    return result;
}

// WARNING: a refusal that skips this leaves running the watchdog that the open started,
// and the machine restarts later by surprise. The magic 'V' before the close stops it
// (unless the kernel is built "nowayout"). A close that fails with EINTR has closed the
// descriptor all the same on Linux: it is not repeated.
void stop_and_close(int descriptor)
{
    ssize_t written;
    do
        written = watchdog_system_write(descriptor, "V", 1);
    while (written < 0 && errno == EINTR);
    watchdog_system_close(descriptor);
}

} // namespace

const char *watchdog_device_path()
{
    const char *setting = getenv("KESPA_WATCHDOG_DEVICE");
    return setting != nullptr ? setting : "/dev/watchdog";
}

// WARNING: a mistake here restarts the machine at the wrong moment, or leaves a refused
// watchdog running. Only a driver that took exactly the delay counts as armed.
uint8_t arm_watchdog_device(const char *path, uint16_t seconds)
{
    if (path[0] == '\0')
        return watchdog_no_device;
    int descriptor = open_device(path);
    if (descriptor < 0)
        return open_refusal(errno);

    // A regular file named by mistake must not get the magic byte written into it; a
    // descriptor that cannot be told apart may be a watchdog the open started.
    int character_device = watchdog_system_is_character_device(descriptor);
    if (character_device == 0) {
        watchdog_system_close(descriptor);
        return watchdog_not_a_device;
    }
    if (character_device < 0) {
        stop_and_close(descriptor);
        return watchdog_open_failed;
    }

    int taken = 0;
    if (set_timeout(descriptor, seconds, &taken) < 0) {
        uint8_t code = setting_refusal(errno);
        stop_and_close(descriptor);
        return code;
    }
    // The kernel reads a timeout of 0 as "none": that arms nothing definite.
    if (seconds == 0) {
        stop_and_close(descriptor);
        return watchdog_timeout_rejected;
    }
    if (taken != seconds) {
        stop_and_close(descriptor);
        return watchdog_timeout_changed;
    }
    // Armed: the descriptor stays open to the end of the process. No keepalive and no
    // magic close ever follow; the exit closes it and the watchdog goes on running.
    return watchdog_armed;
}
