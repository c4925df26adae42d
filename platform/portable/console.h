// Console output shared by both targets: line-end translation and the 512-byte buffer.
#ifndef KESPA_PLATFORM_CONSOLE_H
#define KESPA_PLATFORM_CONSOLE_H

#include <stddef.h>

// Each target provides these two.
// True when standard output is a character device (a terminal, the console, NUL).
bool standard_output_is_device();
// Writes all of data to standard output; returns 0, or -1 when a write failed.
int write_standard_output(const char *data, size_t length);

// Writes what the buffer holds; returns 0, or -1 when the write failed. The buffer is
// emptied either way: text that could not be written is dropped, the run goes on.
int flush_console();

// Longest message console_print formats; a longer one is cut there.
constexpr size_t console_message_limit = 255;
constexpr size_t console_buffer_size = 512;

#endif
