// The volume the program was loaded from (a stick, the system partition): the delay file
// read from it and the log written to it when no shell started the program.
#ifndef KESPA_PLATFORM_UEFI_VOLUME_H
#define KESPA_PLATFORM_UEFI_VOLUME_H

#include <stddef.h>

#include "efi.h"

// The log, in the root of the program's volume, ASCII with CR LF line ends.
#define KESPA_LOG_FILE_NAME u"\\KESPA.LOG"

// The root folder of the volume the image was loaded from, or nullptr (no image, loaded
// over the network, or a volume without a file system the firmware reads).
efi_file_protocol *open_own_volume(const efi_loaded_image_protocol *image);

// Reads the file name of folder into buffer, at most capacity bytes. Returns the bytes
// read, or -1 when the file cannot be opened or read.
long read_volume_file(efi_file_protocol *folder, const efi_char *name, void *buffer,
                      size_t capacity);

// Opens (creates) the log name in folder, to add to its end: the runs before stay in it.
// Without it (a write-protected stick, a full one) the program runs on without a log.
void open_log(efi_file_protocol *folder, const efi_char *name);
bool log_is_open();
// Adds data to the log. A failed write closes it: the console goes on.
void write_log(const char *data, size_t length);
// Commits what the log holds to the disk.
void commit_log();
void close_log();

#endif
