// The services the watchdog test needs of DOS and its console.
// One implementation per target: platform/dos for real DOS, platform/posix for a POSIX host.
#ifndef KESPA_PLATFORM_DOS_SERVICES_H
#define KESPA_PLATFORM_DOS_SERVICES_H

#include <stdint.h>

// Formats the message ("%s", "%x", "%2.2d" and the like) and writes it to standard output.
// "\n" goes out as CR LF, "\r" alone. On a character device the whole message is out when
// this returns; a file collects text in a 512-byte buffer. Returns the count of characters
// formatted, or -1 after a failed write.
int console_print(const char *format, ...);

// Runs the command line through the command interpreter ("COMSPEC", else "command.com"
// as named and along "PATH") with "/c", sharing the console, and waits for it.
// Returns the interpreter's exit code, or -1 if none started.
int run_command(const char *command);

// Stores the calendar time: whole seconds since 1970-01-01 00:00 UTC, 32 bits, wrapping.
void read_clock(int32_t *destination);

// Writes the local time of day as "HH:MM:SS" and a zero byte (9 bytes) into buffer.
char *time_of_day_text(char *buffer);

// later - earlier, exact.
double elapsed_seconds(int32_t later, int32_t earlier);

// Commits the text written so far to the disk when standard output is a file or a disk;
// nothing for a terminal, a pipe or another device. A commit may take seconds (a floppy, a
// USB stick, a disk spinning up): each target makes it so that it never holds up the
// countdown by more than the pass it comes in (platform/*/console.cpp).
void flush_console();

// Waits, between two readings, until the clock that read_clock and time_of_day_text read
// can have moved on since the latest of them: to the next second (POSIX), the next BIOS
// tick (DOS), 10 ms (UEFI, whose GetTime tells no fraction of a second), or not at all
// where a target cannot wait safely. It cannot delay the verdict: it never waits past the
// moment the next reading can differ (UEFI: by at most those 10 ms), so the reading after
// it is the first that can show the new second, and the failure report comes with it.
void wait_for_clock();

// Writes all output still held, then ends the program with the low 8 bits of status.
[[noreturn]] void terminate(int status);

#endif
