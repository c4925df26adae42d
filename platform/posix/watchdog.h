// The kernel's watchdog device as the stand-in for the BIOS watchdog service on Linux.
#ifndef KESPA_PLATFORM_POSIX_WATCHDOG_H
#define KESPA_PLATFORM_POSIX_WATCHDOG_H

#include <stdint.h>

// The codes returned in AH when the arming is refused (carry set). The README and the man
// page carry the same table with the errno values behind each code.
enum : uint8_t {
    watchdog_armed = 0x00,
    watchdog_no_device = 0x01,         // the setting is empty, or no such device
    watchdog_no_permission = 0x02,     // not root nor in the group that owns the device
    watchdog_device_busy = 0x03,       // another process (often systemd) holds it
    watchdog_open_failed = 0x04,       // any other failure of the look-up or the open
    watchdog_not_a_watchdog = 0x05,    // no character device, or no answer as a watchdog
    watchdog_timeout_rejected = 0x06,  // 0, outside the driver's range, or refused by it
    watchdog_timeout_fixed = 0x07,     // the driver's timeout cannot be set
    watchdog_timeout_changed = 0x08,   // the driver took another delay than asked for
    watchdog_setting_failed = 0x09,    // any other failure of the setting
    watchdog_stop_failed = 0x0A,       // refused, but the magic close failed: it may run
    watchdog_cannot_stop = 0x0B,       // refused after the open of a "nowayout" device
    watchdog_not_supported = 0x86,     // the function a BIOS without it reports
};

// The device that KESPA_WATCHDOG_DEVICE names, else /dev/watchdog. An empty setting
// gives "" (no device), never the default.
const char *watchdog_device_path();

// Sets the device's timeout to exactly seconds. Every refusal that can be known before the
// open (a delay of 0, no such node, no character device, a delay outside the range that
// sysfs gives) is made without opening the device. Returns watchdog_armed, the device then
// staying open until the process ends, or a refusal code.
// WARNING: this really arms the machine's watchdog, which restarts the machine seconds
// after the call, also after the program has ended: nothing ever disarms it.
uint8_t arm_watchdog_device(const char *path, uint16_t seconds);

#endif
