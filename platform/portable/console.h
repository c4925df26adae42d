// Console output shared by all targets: line-end translation, the repeated-line rule and
// when written text is committed to the disk.
// platform/portable/ holds code that compiles for every target, not only code all of
// them use: this is used by every target.
#ifndef KESPA_PLATFORM_CONSOLE_H
#define KESPA_PLATFORM_CONSOLE_H

#include <stddef.h>

// Each target provides these three.
// True when standard output is a character device (a terminal, the console, NUL).
bool standard_output_is_device();
// Writes all of data to standard output; returns 0, or -1 when a write failed.
int write_standard_output(const char *data, size_t length);
// Commits the text written so far to the disk when standard output is a file or a block
// device; does nothing for a terminal, a pipe or a device, and reports no failure.
void commit_standard_output();

// Commits what the console has written to the disk when standard output is not a
// character device (every message is written when console_print returns; nothing is
// held). Called after each new clock line, at the end, and right before the watchdog
// request, after which the machine may restart at any moment.
void flush_console();

// Longest message console_print formats; a longer one is cut there.
constexpr size_t console_message_limit = 255;

#endif
