// The kernel's watchdog device as the stand-in for the BIOS watchdog service on Linux.
#ifndef KESPA_PLATFORM_POSIX_WATCHDOG_H
#define KESPA_PLATFORM_POSIX_WATCHDOG_H

#include <stdint.h>

#include "../services.h"

// What arm_watchdog_device returns for an arming; a refusal returns its code, one of the
// contract's refusal_ codes (platform/services.h).
enum : uint8_t { watchdog_armed = 0x00 };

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
// Whether the driver of that name sets WDIOF_CARDRESET in its boot status after its own
// restart although its options do not list it: the i6300ESB (measured in QEMU: 32 after its
// restart, 0 after a power-on or a reboot).
bool identity_reports_card_reset(const char *identity);
// Whether the armed watchdog is the chipset's TCO (its identity begins with "iTCO"), which
// restarts the machine only at its second time-out.
bool armed_watchdog_is_itco();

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
