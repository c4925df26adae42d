// A scripted watchdog device and sysfs in place of the system calls of the stand-in, so
// that the host tests never open a real device.
#ifndef KESPA_TESTS_FAKE_WATCHDOG_SYSTEM_H
#define KESPA_TESTS_FAKE_WATCHDOG_SYSTEM_H

#include <map>
#include <vector>
#include <set>
#include <string>

struct fake_watchdog {
    // The script.
    int stat_error = 0;           // errno of the stat; 0: it succeeds
    bool character_device = true; // what the stat says the node is
    unsigned major = 10;          // the node's device number
    unsigned minor = 130;
    std::map<std::string, std::string> sysfs; // file path -> contents
    int open_error = 0;           // errno of the open; 0: it succeeds
    int open_interruptions = 0;   // EINTR returns before that
    int opened_as = 42;           // the descriptor the open gives
    int duplicate_error = 0;      // errno of F_DUPFD_CLOEXEC
    bool watchdog = true;         // answers WDIOC_GETSUPPORT
    std::string identity = "Fake WDT"; // and names itself so
    unsigned options = 0x8180;         // WDIOF_* it reports (an ib700's: no CARDRESET)
    int support_interruptions = 0;
    int set_error = 0;            // errno of WDIOC_SETTIMEOUT; 0: it succeeds
    int set_interruptions = 0;
    int taken = -1;               // the timeout the driver takes; -1: the one asked for
    int write_error = 0;          // errno of every write
    int write_interruptions = 0;
    int close_error = 0;          // errno of every close (which closes all the same)
    bool nowayout = false;        // the driver ignores the magic close
    int keepalive_error = 0;      // errno of WDIOC_KEEPALIVE; 0: it succeeds
    int keepalive_interruptions = 0;

    // What the stand-in did.
    int stats = 0;
    int opens = 0;
    std::string opened_path;
    std::string stat_path;
    int support_calls = 0;
    std::vector<int> requested;   // the seconds of each WDIOC_SETTIMEOUT call
    std::vector<std::string> calls; // each call on the device, in order: "open", "support",
                                    // "duplicate", "set", "keepalive", "write", "close"
    std::string written;          // every byte written into the device
    int closes = 0;
    std::set<int> descriptors;    // the descriptors open on the device
    bool running = false;         // the watchdog runs: from the open to a magic close
    bool blocked = false;         // every signal is blocked
    int unguarded_calls = 0;      // device calls made while signals could end the process
    int restores = 0;
};

extern fake_watchdog fake;

// A device that accepts every timeout, nothing recorded yet, an empty sysfs.
void reset_fake_watchdog();

// A sysfs folder /sys/class/watchdog/watchdog<index> with these attributes.
void add_sysfs_folder(int index, const std::string &dev, const std::string &min_timeout,
                      const std::string &max_timeout, const std::string &nowayout);

#endif
