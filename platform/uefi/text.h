// Between the bytes the watchdog test reads and writes and the firmware's UCS-2 text.
#ifndef KESPA_PLATFORM_UEFI_TEXT_H
#define KESPA_PLATFORM_UEFI_TEXT_H

#include <stddef.h>

#include "efi.h"

// The byte the logic reads for one UCS-2 character: ASCII as it is, anything else '?'
// (one byte, and no digit, so that it ends a number as any other letter does).
char byte_of_character(efi_char character);

// Converts the shell's argument list into text (each argument zero-terminated) and
// argument_list. Returns the count the logic sees: count itself, unless more than slots
// arguments came, when it is slots (still a wrong count, as slots is 3 or more). An
// argument that no longer fits into text is cut where the text ends.
int convert_arguments(const efi_char *const *argv, size_t count, char *text,
                      size_t text_size, char **argument_list, size_t slots);

// Converts bytes of data, from the start, into out as UCS-2 with a terminating zero,
// at most capacity - 1 characters (capacity at least 2). Each byte becomes the character
// of the same value (Latin-1); zero bytes are dropped, as they would end the text.
// Returns the number of bytes used up.
size_t convert_output(const char *data, size_t length, efi_char *out, size_t capacity);

// prefix + command as one zero-terminated UCS-2 command line; false when it does not fit
// capacity (a cut command would run something else) or command holds a byte that is not
// ASCII.
bool build_command_line(const char *prefix, const char *command, efi_char *out,
                        size_t capacity);

// Copies text to out, up to end (where the caller keeps room for the zero byte); returns
// the end of what was copied.
char *put_ascii(char *out, const char *end, const char *text);

// A firmware status as the shell shows it, without its error bit, and its name where it is
// one of those a file or the watchdog gives: "0x8 (EFI_WRITE_PROTECTED)", "0x3
// (EFI_UNSUPPORTED)", "0x2A". Written like put_ascii.
char *put_status(char *out, const char *end, efi_status status);

#endif
