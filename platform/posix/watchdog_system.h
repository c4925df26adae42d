// The system calls the watchdog stand-in makes: the real ones in watchdog_system.cpp,
// fakes in the tests. Each returns as the system call does: -1 with errno on failure.
#ifndef KESPA_PLATFORM_POSIX_WATCHDOG_SYSTEM_H
#define KESPA_PLATFORM_POSIX_WATCHDOG_SYSTEM_H

#include <stddef.h>
#include <sys/types.h>

// open() for writing; O_NONBLOCK so that a FIFO named by mistake does not hang.
// WARNING: opening a watchdog device starts it with the driver's current timeout.
int watchdog_system_open(const char *path);

// 1 if the descriptor is a character device, 0 if not, -1 if fstat failed.
int watchdog_system_is_character_device(int descriptor);

// ioctl(WDIOC_SETTIMEOUT): seconds in, the timeout the driver took out.
// WARNING: on success the watchdog restarts the machine *seconds after this call.
int watchdog_system_set_timeout(int descriptor, int *seconds);

ssize_t watchdog_system_write(int descriptor, const char *data, size_t length);

int watchdog_system_close(int descriptor);

#endif
