// The delay without a shell: a boot option's optional data (the image's LoadOptions) or
// the delay file on the program's own volume, read as a command line.
#ifndef KESPA_PLATFORM_UEFI_LOAD_OPTIONS_H
#define KESPA_PLATFORM_UEFI_LOAD_OPTIONS_H

#include <stddef.h>

#include "efi.h"

// The delay file, in the root of the volume the program was loaded from, and the name
// Windows gives it when it hides the extension.
#define KESPA_DELAY_FILE_NAME u"\\DELAY.TXT"
#define KESPA_DELAY_FILE_WINDOWS_NAME u"\\DELAY.TXT.txt"
// The most bytes of the delay file that are read; a longer file is no delay.
constexpr size_t delay_file_limit = 512;

// Both readers fill arguments as the shell's argument list would be: arguments[0] is
// program_name, then the words of the text, split at blanks (spaces, tabs, line ends),
// text in double quotes kept together with the quotes removed. A first word that names
// an EFI program (ends in ".EFI", any case) is dropped: a command line typed whole
// ("KESPA.EFI 10") means the same as its argument. Each word is written, zero-terminated,
// into text; the list ends with a null pointer. Returns the count, the name included.
// Data that is no plain text gives the name alone, so that the entry routine answers with
// the usage error: anything but printable ASCII and blanks, more than 127 characters
// from the first word to the end of the last, more than 512 characters in all, a cut
// character.
//
// The optional data: UCS-2, little-endian, as efibootmgr --unicode and the shell's bcfg
// -opt store it. It ends at the first zero character or at the end of the data; after a
// zero character only zero bytes may follow (anything else is binary data of some other
// loader). An odd byte count is a cut character.
int read_load_options(const void *data, size_t size, const char *program_name, char *text,
                      size_t text_capacity, char **arguments, size_t slots);

// The delay file, as any editor saves it: ASCII (also with the UTF-8 byte-order mark) or
// UTF-16 (Notepad's "Unicode": little-endian with its byte-order mark; big-endian with its
// mark; either without one, told by its zero bytes); a DOS end-of-file
// byte (1Ah) ends it. It holds the delay alone: decimal digits, with blanks and line ends
// around them. Anything else gives the name alone, and note (note_capacity bytes, at least
// delay_note_size) then tells what the file held, for the usage screen:
//   DELAY.TXT holds "1O": digits only, e.g. 10
// its text quoted with anything but printable ASCII shown as '?' and cut after
// delay_note_shown characters. note is "" when the file holds a delay.
int read_delay_file(const void *data, size_t size, const char *program_name, char *text,
                    size_t text_capacity, char **arguments, size_t slots, char *note,
                    size_t note_capacity);

// The note for the usage screen when the delay file could not be read (status, the
// firmware's: EFI_NOT_FOUND when it is not there), into note (note_capacity bytes, at
// least delay_note_size). windows_name: DELAY.TXT.txt is there instead, as Windows names
// a text file called DELAY.TXT while it hides the extension.
void missing_delay_note(efi_status status, bool windows_name, char *note,
                        size_t note_capacity);

// The characters of the delay file the note shows before it cuts, and its size.
constexpr size_t delay_note_shown = 40;
constexpr size_t delay_note_size = 96;

#endif
