// The system calls the watchdog stand-in makes: the real ones in watchdog_system.cpp,
// fakes in the tests. Each returns as the system call does: -1 with errno on failure.
#ifndef KESPA_PLATFORM_POSIX_WATCHDOG_SYSTEM_H
#define KESPA_PLATFORM_POSIX_WATCHDOG_SYSTEM_H

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

// stat() of the node: 1 and its device number if it is a character device, 0 if it is
// something else, -1 if the stat failed. Never opens it.
int watchdog_system_device_number(const char *path, unsigned *major, unsigned *minor);

// Reads a small text file (a sysfs attribute) into buffer, at most size - 1 bytes and a
// zero byte. Returns the count read.
ssize_t watchdog_system_read_text(const char *path, char *buffer, size_t size);

// Blocks every signal that can be blocked, keeping the mask before in *saved.
int watchdog_system_block_signals(sigset_t *saved);
int watchdog_system_restore_signals(const sigset_t *saved);

// open() for writing; O_NONBLOCK so that a FIFO named by mistake does not hang.
// WARNING: opening a watchdog device starts it with the driver's current timeout.
int watchdog_system_open(const char *path);

// fcntl(F_DUPFD_CLOEXEC, 3): a copy of the descriptor numbered 3 or above.
int watchdog_system_duplicate_above_standard(int descriptor);

// ioctl(WDIOC_GETSUPPORT): succeeds only on a watchdog device; the driver's name for it
// into identity (size bytes, zero-terminated).
int watchdog_system_get_support(int descriptor, char *identity, size_t size, unsigned *options);

// ioctl(WDIOC_SETTIMEOUT): seconds in, the timeout the driver took out.
// WARNING: on success the watchdog restarts the machine *seconds after this call.
int watchdog_system_set_timeout(int descriptor, int *seconds);

// ioctl(WDIOC_KEEPALIVE): one ping; the time-out runs afresh from here.
int watchdog_system_keepalive(int descriptor);

ssize_t watchdog_system_write(int descriptor, const char *data, size_t length);

int watchdog_system_close(int descriptor);

#endif
