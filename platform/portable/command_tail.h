// Splits a DOS command tail (PSP:80h) into an argument list, in caller-given bounded storage.
// platform/portable/ holds code that compiles for every target, not only code all of
// them use: this is used by the DOS start-up and by the UEFI one, for a boot option's
// arguments and the delay file (load_options.cpp).
#ifndef KESPA_PLATFORM_COMMAND_TAIL_H
#define KESPA_PLATFORM_COMMAND_TAIL_H

#include <stddef.h>

// The longest tail DOS gives: the length byte at PSP:80h counts at most 127 bytes.
constexpr size_t command_tail_limit = 127;
// Storage that always holds every argument of a tail of up to command_tail_limit bytes:
// each argument takes at least one byte of the tail plus a separator after all but the
// last, so the text never needs more than the tail's length plus one zero byte, and there
// are at most 64 arguments, plus the program's name and the closing null pointer.
constexpr size_t command_tail_text_size = command_tail_limit + 1;
constexpr size_t command_tail_argument_slots = 1 + (command_tail_limit + 1) / 2 + 1;

// Splits the first length bytes of tail (fewer if a carriage return comes first; at most
// command_tail_limit) at runs of spaces and tabs. Text between double quotes stays in one
// argument, blanks included, and the quotes are removed; "" makes an empty argument. A quote
// left open runs to the end of the tail. Every other byte is taken as it is.
// arguments[0] is program_name; each argument's text is written, zero-terminated, into text;
// the list ends with a null pointer. An argument that does not fit whole into text or into
// arguments is dropped with all that follow it: nothing is written past either capacity.
// Returns the count of arguments, the program's name included; 0, with nothing written,
// when argument_capacity has no room for the name and the null pointer.
int split_command_tail(const char *tail, size_t length, const char *program_name, char *text,
                       size_t text_capacity, char **arguments, size_t argument_capacity);

#endif
