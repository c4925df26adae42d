// The stand-in for the BIOS watchdog service on Linux: the kernel's watchdog device
// (Documentation/watchdog/watchdog-api.rst). The open starts the watchdog with the
// driver's timeout; WDIOC_SETTIMEOUT sets the delay and reports the one the driver took.
// Because the open starts it, and a "nowayout" driver cannot be stopped again, everything
// that can refuse the arming is decided before the open.
// Every call a handled signal can interrupt is made again (glibc's TEMP_FAILURE_RETRY).
#include "watchdog.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "watchdog_sysfs.h"
#include "watchdog_system.h"

namespace {

// The cause of the last refusal, for the reason line.
char refusal_text[160];

void note_at(size_t at, const char *format, va_list arguments)
{
    vsnprintf(refusal_text + at, sizeof refusal_text - at, format, arguments);
}

void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    note_at(0, format, arguments);
    va_end(arguments);
}

// Appends to the cause noted before.
void note_more(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note_more(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    note_at(strlen(refusal_text), format, arguments);
    va_end(arguments);
}

// Appends ": No such file or directory (ENOENT)".
void note_more_error(int error)
{
    const char *name = strerrorname_np(error);
    note_more(": %s (%s)", strerror(error), name != nullptr ? name : "?");
}

// "<what>: No such file or directory (ENOENT)"
void note_error(int error, const char *format, ...) __attribute__((format(printf, 2, 3)));
void note_error(int error, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    note_at(0, format, arguments);
    va_end(arguments);
    note_more_error(error);
}

uint8_t open_refusal(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        return refusal_no_device;
    case EACCES:
    case EPERM:
    case EROFS:
        return refusal_no_permission;
    case EBUSY:
        return refusal_device_busy;
    default:
        return refusal_open_failed;
    }
}

uint8_t setting_refusal(int error)
{
    switch (error) {
    case EINVAL:
        return refusal_delay_rejected;
    case EOPNOTSUPP:
    case ENOTTY:
        return refusal_timeout_fixed;
    default:
        return refusal_setting_failed;
    }
}

// WARNING: the open starts the watchdog; from here every refusal must go through
// refuse_after_open.
int open_device(const char *path)
{
    return static_cast<int>(TEMP_FAILURE_RETRY(watchdog_system_open(path)));
}

// Keeps the device off descriptors 0 to 2, where console output would ping it.
int move_above_standard(int descriptor)
{
    if (descriptor > 2)
        return descriptor;
    int moved = static_cast<int>(
        TEMP_FAILURE_RETRY(watchdog_system_duplicate_above_standard(descriptor)));
    if (moved < 0)
        return -1;
    watchdog_system_close(descriptor);
    return moved;
}

// The device the arming left armed, kept to the end of the run.
struct armed_device {
    int descriptor;
    const char *path;
    uint16_t seconds;
    device_facts facts;
    char identity[40];
    unsigned options; // WDIOF_* as the device gives them
};
armed_device armed = {-1, "", 0, {}, "", 0};

// The driver's name as the device gives it, else as sysfs does; "" when neither says.
const char *armed_identity()
{
    return armed.identity[0] != '\0' ? armed.identity : armed.facts.identity;
}

bool answers_as_watchdog(int descriptor)
{
    return TEMP_FAILURE_RETRY(watchdog_system_get_support(descriptor, armed.identity,
                                                          sizeof armed.identity,
                                                          &armed.options)) == 0;
}

// The magic close: 'V', then the close, which stops the watchdog unless it is "nowayout".
// A close that fails with EINTR has closed the descriptor all the same on Linux: it is not
// repeated. Returns 0, or the error of the first step that failed.
int magic_close(int descriptor)
{
    ssize_t written = TEMP_FAILURE_RETRY(watchdog_system_write(descriptor, "V", 1));
    int error = written < 0 ? errno : written != 1 ? EIO : 0;
    int closed = watchdog_system_close(descriptor);
    if (closed != 0 && error == 0)
        error = errno;
    return error;
}

// WARNING: a success here means the machine restarts after *taken seconds.
int set_timeout(int descriptor, uint16_t seconds, int *taken)
{
    // Each try starts from seconds: an interrupted call may have written *taken.
    return static_cast<int>(
        TEMP_FAILURE_RETRY((*taken = seconds, watchdog_system_set_timeout(descriptor, taken))));
}

// A BMC (ipmi_watchdog) and other drivers outside the watchdog core take a new time-out
// only at the next keepalive: until then the open's time-out keeps counting. One ping here
// starts the delay on every driver. It is the last call on the device: a watchdog pinged
// again later would be refreshed, which the test must never do.
// WARNING: a keepalive sent again during the countdown would hide a watchdog's failure.
int ping_once(int descriptor)
{
    int result = static_cast<int>(TEMP_FAILURE_RETRY(watchdog_system_keepalive(descriptor)));
    // A driver without the ioctl applied the time-out in WDIOC_SETTIMEOUT (the watchdog
    // core pings there itself).
    if (result < 0 && (errno == EOPNOTSUPP || errno == ENOTTY))
        return 0;
    return result;
}

// WARNING: a refusal that skips this leaves running the watchdog that the open started,
// and the machine restarts later by surprise. The magic 'V' before the close stops it,
// unless the driver is "nowayout". A close that fails with EINTR has closed the descriptor
// all the same on Linux: it is not repeated. Returns the code of the refusal.
uint8_t refuse_after_open(int descriptor, uint8_t code, const device_facts &facts)
{
    int error = magic_close(descriptor);
    if (facts.nowayout) {
        note_more("; nowayout: it runs on with its own time-out (iTCO: twice it)");
        return refusal_cannot_stop;
    }
    if (error != 0) {
        note_more("; the magic close failed");
        note_more_error(error);
        return refusal_stop_failed;
    }
    return code;
}

// The open and the setting, with every signal blocked (see arm_watchdog_device).
uint8_t open_and_set(const char *path, uint16_t seconds, const device_facts &facts)
{
    int opened = open_device(path);
    if (opened < 0) {
        int error = errno;
        note_error(error, "%s", path);
        return open_refusal(error);
    }

    // Nothing but a device that answered as a watchdog gets the magic 'V'.
    if (!answers_as_watchdog(opened)) {
        int error = errno;
        note_error(error, "%s does not answer as a watchdog", path);
        watchdog_system_close(opened);
        return refusal_not_a_watchdog;
    }
    int descriptor = move_above_standard(opened);
    if (descriptor < 0) {
        int error = errno;
        note_error(error, "%s", path);
        return refuse_after_open(opened, refusal_open_failed, facts);
    }

    int taken = 0;
    if (set_timeout(descriptor, seconds, &taken) < 0) {
        int error = errno;
        note_error(error, "%s: the driver refused %u s", path, seconds);
        return refuse_after_open(descriptor, setting_refusal(error), facts);
    }
    if (taken != seconds) {
        note("%s: the driver took %d s for %u s", path, taken, seconds);
        return refuse_after_open(descriptor, refusal_timeout_changed, facts);
    }
    if (ping_once(descriptor) < 0) {
        int error = errno;
        note_error(error, "%s: the keepalive that starts the delay failed", path);
        return refuse_after_open(descriptor, refusal_setting_failed, facts);
    }
    // Armed: the descriptor stays open to the end of the run. No keepalive ever follows;
    // only the end of a run that the watchdog did not end closes it (release_armed_watchdog).
    armed.descriptor = descriptor;
    armed.path = path;
    armed.seconds = seconds;
    armed.facts = facts;
    return watchdog_armed;
}

} // namespace

const char *watchdog_refusal_detail()
{
    return refusal_text;
}

const char *watchdog_device_path()
{
    const char *setting = getenv("KESPA_WATCHDOG_DEVICE");
    return setting != nullptr ? setting : "/dev/watchdog";
}

// WARNING: a mistake here restarts the machine at the wrong moment, or leaves a refused
// watchdog running. Only a driver that took exactly the delay counts as armed.
uint8_t arm_watchdog_device(const char *path, uint16_t seconds)
{
    refusal_text[0] = '\0';
    if (path[0] == '\0') {
        note("KESPA_WATCHDOG_DEVICE is set, and empty");
        return refusal_no_device;
    }
    // No driver arms "0 seconds": it means no timeout, or (ib700) a restart at once.
    if (seconds == 0) {
        note("%s: 0 s is no time-out", path);
        return refusal_delay_rejected;
    }

    unsigned major_number = 0;
    unsigned minor_number = 0;
    int character_device = watchdog_system_device_number(path, &major_number, &minor_number);
    if (character_device < 0) {
        int error = errno;
        note_error(error, "%s", path);
        return open_refusal(error);
    }
    if (character_device == 0) {
        note("%s is no character device", path);
        return refusal_not_a_watchdog;
    }

    device_facts facts;
    read_device_facts(major_number, minor_number, &facts);
    if (facts.range_known && (seconds < facts.min_timeout || seconds > facts.max_timeout)) {
        note("%s: the driver's range is %u to %u s", path, facts.min_timeout,
             facts.max_timeout);
        return refusal_delay_rejected;
    }

    // A signal that ended the process between the open and the magic close would leave
    // the watchdog that the open started running: all wait until the arming is decided.
    sigset_t saved;
    bool blocked = watchdog_system_block_signals(&saved) == 0;
    uint8_t code = open_and_set(path, seconds, facts);
    if (blocked)
        watchdog_system_restore_signals(&saved);
    return code;
}

const char *armed_watchdog_text()
{
    static char text[96];
    if (armed.descriptor < 0)
        return "";
    const char *identity = armed_identity();
    snprintf(text, sizeof text, "%s: %s, armed for %u s", armed.path,
             identity[0] != '\0' ? identity : "a watchdog", armed.seconds);
    return text;
}

// WARNING: a mistake here leaves a watchdog that failed the test running, and the machine
// restarts later while the technician works on. On Linux the end of the program always
// refreshes the watchdog (a plain close) or stops it (the magic close): stopped, no restart
// comes at a time the screen did not give.
release_outcome release_armed_watchdog()
{
    if (armed.descriptor < 0)
        return release_outcome::none;
    sigset_t saved;
    bool blocked = watchdog_system_block_signals(&saved) == 0;
    int error = magic_close(armed.descriptor);
    armed.descriptor = -1;
    if (blocked)
        watchdog_system_restore_signals(&saved);
    if (armed.facts.nowayout || watchdog_runs(armed.facts.folder))
        return release_outcome::runs_on;
    return error != 0 ? release_outcome::may_run_on : release_outcome::stopped;
}

bool identity_reports_card_reset(const char *identity)
{
    return strncmp(identity, "i6300ESB", 8) == 0;
}

bool armed_watchdog_reports_card_reset()
{
    return armed.descriptor >= 0 && ((armed.options & watchdog_option_card_reset) != 0 ||
                                     identity_reports_card_reset(armed_identity()));
}

uint16_t armed_watchdog_seconds()
{
    return armed.seconds;
}

// The chipset's TCO (iTCO_wdt) restarts the machine at its second time-out, unless the
// firmware does at the first: measured in QEMU's Q35, 7.2 s for a delay of 4.
bool armed_watchdog_is_itco()
{
    return strncmp(armed_identity(), "iTCO", 4) == 0;
}
