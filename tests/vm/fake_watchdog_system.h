// A scripted watchdog device in place of the system calls of the stand-in, so that the
// host tests never open a real device.
#ifndef KESPA_TESTS_VM_FAKE_WATCHDOG_SYSTEM_H
#define KESPA_TESTS_VM_FAKE_WATCHDOG_SYSTEM_H

#include <stddef.h>

struct fake_watchdog {
    // The script.
    int open_error;          // errno of the open; 0: it succeeds
    int open_interruptions;  // EINTR returns before that
    int character_device;    // what the fstat says: 1 yes, 0 no, -1 failed
    int set_error;           // errno of WDIOC_SETTIMEOUT; 0: it succeeds
    int set_interruptions;
    int taken;               // the timeout the driver takes; -1: the one asked for
    int write_interruptions;

    // What the stand-in did.
    int opens;
    char opened_path[64];
    int set_calls;
    int requested[8];        // the seconds of each WDIOC_SETTIMEOUT call
    char written[16];
    size_t written_length;
    int closes;
    bool open_now;           // the descriptor is open
    bool running;            // the watchdog runs: from the open to a magic close
};

extern fake_watchdog fake;

// A device that accepts every timeout, nothing recorded yet.
void reset_fake_watchdog();

#endif
