// What sysfs (/sys/class/watchdog/) tells of a watchdog device before it is opened.
#ifndef KESPA_PLATFORM_POSIX_WATCHDOG_SYSFS_H
#define KESPA_PLATFORM_POSIX_WATCHDOG_SYSFS_H

// What sysfs tells of the device before it is opened; a field that is not known stays 0.
struct device_facts {
    bool range_known;
    unsigned min_timeout;
    unsigned max_timeout;
    bool nowayout;
    char identity[40];        // the driver's name for it ("i6300ESB timer"), "" unknown
    int folder;               // N of /sys/class/watchdog/watchdogN; -1 none found
    bool boot_status_known;
    unsigned boot_status;     // WDIOF_* of the last restart
    bool options_known;       // "options": what the driver reports (newer kernels only)
    unsigned options;
};

// WDIOF_CARDRESET: among the options, the driver tells its own restarts; in the boot status,
// the watchdog restarted the machine.
constexpr unsigned watchdog_option_card_reset = 0x20;

// Whether sysfs says the watchdog of folder runs ("active"); false when it cannot tell.
bool watchdog_runs(int folder);

// Finds the sysfs folder of the character device major_number:minor_number (the legacy
// misc device 10:130 belongs to watchdog0) and reads its nowayout and time-out range.
void read_device_facts(unsigned major_number, unsigned minor_number, device_facts *facts);

#endif
