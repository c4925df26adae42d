// printf-style formatting for console messages, portable and freestanding.
// platform/portable/ holds code that compiles for every target, not only code all of
// them use: this is used by every target.
#ifndef KESPA_PLATFORM_FORMAT_H
#define KESPA_PLATFORM_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

// Conversions: %s, %d and %x or %X (16-bit values; %X with upper-case digits), with an
// optional field width and, for the numbers, a precision giving the least number of digits
// ("%2.2d": 5 -> "05", -5 -> "-05");
// "%%" is a percent sign. Anything else after '%' is copied as it stands.
// Writes at most capacity - 1 characters and a zero byte into out (nothing when capacity
// is 0) and returns the number of characters the whole message has.
size_t format_message(char *out, size_t capacity, const char *format, va_list arguments);

// format_message, returning the count of characters kept: the message cut at capacity - 1.
size_t format_kept(char *out, size_t capacity, const char *format, va_list arguments);

#endif
