// Console output shared by all targets: line-end translation, the repeated-line rule and
// when written text is committed to the disk.
// platform/portable/ holds code that compiles for every target, not only code all of
// them use: this is used by every target.
#ifndef KESPA_PLATFORM_CONSOLE_H
#define KESPA_PLATFORM_CONSOLE_H

#include <stddef.h>

#include "../dos_services.h"

// Each target provides these three.
// True when standard output is a character device (a terminal, the console, NUL).
bool standard_output_is_device();
// Writes all of data to standard output; returns 0, or -1 when a write failed.
int write_standard_output(const char *data, size_t length);
// Commits the text written so far to the disk when standard output is a file or a block
// device; does nothing for a terminal, a pipe or a device, and reports no failure. It may
// return before the text is on the disk, or skip a commit of clock lines alone, where the
// target says so: it must never keep the countdown from reading the clock for seconds.
void commit_standard_output();

// flush_console (dos_services.h) commits what the console has written when standard output
// is not a character device (every message is written when console_print returns; nothing
// is held). The watchdog test calls it before the count starts and right after the arming;
// console_print after each new clock line; terminate at the end.

// Longest message console_print formats; a longer one is cut there.
constexpr size_t console_message_limit = 255;

#endif
