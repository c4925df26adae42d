// The kernel's watchdog device as the stand-in for the BIOS watchdog service on Linux.
#ifndef KESPA_PLATFORM_POSIX_WATCHDOG_H
#define KESPA_PLATFORM_POSIX_WATCHDOG_H

#include <stdint.h>

// The codes returned in AH when the arming is refused (carry set).
enum : uint8_t {
    watchdog_armed = 0x00,
    watchdog_no_device = 0x01,         // the setting is empty, or no such device
    watchdog_no_permission = 0x02,     // not root nor in the group that owns the device
    watchdog_device_busy = 0x03,       // another process (often systemd) holds it
    watchdog_open_failed = 0x04,       // any other failure of the open
    watchdog_not_a_device = 0x05,      // the path names no character device
    watchdog_timeout_rejected = 0x06,  // the driver refused the delay (0, out of range)
    watchdog_timeout_fixed = 0x07,     // the driver's timeout cannot be set
    watchdog_timeout_changed = 0x08,   // the driver took another delay than asked for
    watchdog_setting_failed = 0x09,    // any other failure of the setting
    watchdog_not_supported = 0x86,     // the function a BIOS without it reports
};

// The device that KESPA_WATCHDOG_DEVICE names, else /dev/watchdog. An empty setting
// gives "" (no device), never the default.
const char *watchdog_device_path();

// Opens the device and sets its timeout to exactly seconds. Returns watchdog_armed, the
// device then staying open until the process ends, or a refusal code, the device then
// stopped (magic close) and closed.
// WARNING: this really arms the machine's watchdog, which restarts the machine seconds
// after the call, also after the program has ended: nothing ever disarms it.
uint8_t arm_watchdog_device(const char *path, uint16_t seconds);

#endif
