// The kernel's watchdog device as the stand-in for the BIOS watchdog service on Linux.
#ifndef KESPA_PLATFORM_POSIX_WATCHDOG_H
#define KESPA_PLATFORM_POSIX_WATCHDOG_H

#include <stdint.h>

#include "../services.h"

// The codes returned in AH when the arming is refused (carry set), from the contract's one
// list. The README and the man page carry the same table with the errno values behind
// each code.
enum : uint8_t {
    watchdog_armed = 0x00,
    watchdog_no_device = refusal_no_device,             // empty setting, or no such device
    watchdog_no_permission = refusal_no_permission,     // not root nor in the device's group
    watchdog_device_busy = refusal_device_busy,         // another process (systemd) holds it
    watchdog_open_failed = refusal_open_failed,         // any other failure of look-up, open
    watchdog_not_a_watchdog = refusal_not_a_watchdog,   // no character device, no answer
    watchdog_timeout_rejected = refusal_delay_rejected, // 0, out of range, refused by it
    watchdog_timeout_fixed = refusal_timeout_fixed,     // the timeout cannot be set
    watchdog_timeout_changed = refusal_timeout_changed, // another delay than asked for
    watchdog_setting_failed = refusal_setting_failed,   // any other failure of the setting
    watchdog_stop_failed = refusal_stop_failed,         // the magic close failed: may run
    watchdog_cannot_stop = refusal_cannot_stop,         // refused after a nowayout open
    watchdog_not_supported = refusal_no_service,        // what a BIOS without it reports
};

// The device that KESPA_WATCHDOG_DEVICE names, else /dev/watchdog. An empty setting
// gives "" (no device), never the default.
const char *watchdog_device_path();

// Sets the device's timeout to exactly seconds, then pings it once, so that the delay runs
// from the arming on every driver. Every refusal that can be known before the
// open (a delay of 0, no such node, no character device, a delay outside the range that
// sysfs gives) is made without opening the device. Returns watchdog_armed, the device then
// staying open until release_armed_watchdog, or a refusal code.
// WARNING: this really arms the machine's watchdog, which restarts the machine seconds
// after the call; a process killed outright (SIGKILL) closes the device, which starts the
// time-out afresh.
uint8_t arm_watchdog_device(const char *path, uint16_t seconds);

// After an accepted arming: "/dev/watchdog: iTCO_wdt, armed for 10 s"; "" before.
const char *armed_watchdog_text();
uint16_t armed_watchdog_seconds();
// Whether the armed device tells its own restarts (WDIOF_CARDRESET among its options).
bool armed_watchdog_reports_card_reset();
// Whether the armed watchdog restarts only at its second time-out (the chipset's TCO).
bool armed_watchdog_restarts_late();

// The end of a run that the watchdog did not end: the magic close of the armed device.
enum class release_outcome {
    none,       // nothing was armed
    stopped,    // the watchdog stopped: it restarts nothing
    runs_on,    // it cannot be stopped (nowayout): the close started its time-out afresh
    may_run_on, // the magic close failed: it may run on from the close
};
release_outcome release_armed_watchdog();

// After a refusal of arm_watchdog_device: the cause in a technician's words, with the
// device, what sysfs said and the error ("/dev/watchdog: the driver's range is 1 to
// 2046 s"); "" after an arming.
const char *watchdog_refusal_detail();

#endif
