// The signals that stop a run (stop.cpp).
#ifndef KESPA_PLATFORM_POSIX_STOP_H
#define KESPA_PLATFORM_POSIX_STOP_H

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT, which then only ask the run to stop
// (stop_asked). Before the open of the watchdog device: no signal can then end the process
// while it holds the device.
void catch_stop_signals();

// After a refused arming, with nothing left armed: the signals end the program again, and
// one caught meanwhile ends it now.
void release_stop_signals();

#endif
