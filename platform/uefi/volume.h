// The volume the program was loaded from (a stick, the system partition): the delay file
// read from it and the log written to it when no shell started the program, the run
// record kept on it however the program was started.
#ifndef KESPA_PLATFORM_UEFI_VOLUME_H
#define KESPA_PLATFORM_UEFI_VOLUME_H

#include <stddef.h>

#include "efi.h"

// The log, in the root of the program's volume, ASCII with CR LF line ends.
#define KESPA_LOG_FILE_NAME u"\\KESPA.LOG"
// The run record, beside it (record.cpp).
#define KESPA_RECORD_FILE_NAME u"\\LASTRUN.TXT"
// The free space a record is begun with: the most a run's record grows to, all that the
// verdict reads of one.
constexpr uint64_t record_room = 4096;

// The root folder of the volume the image was loaded from, or nullptr (no image, loaded
// over the network, or a volume without a file system the firmware reads).
efi_file_protocol *open_own_volume(const efi_loaded_image_protocol *image);

// Reads the file name of folder into buffer, at most capacity bytes. Returns the bytes
// read, or -1 when it is not there, is a folder or cannot be read; failure, when given,
// then holds the firmware's status (EFI_NOT_FOUND also without a folder,
// EFI_ACCESS_DENIED for a folder).
long read_volume_file(efi_file_protocol *folder, const efi_char *name, void *buffer,
                      size_t capacity, efi_status *failure = nullptr);

// Opens name in folder as a new, empty file in place of the one there (deleted first), to
// write; nullptr when that cannot be done, failure then holds why: the firmware's status
// (a write-protected volume, a full one), EFI_NOT_FOUND without a folder,
// EFI_ACCESS_DENIED for a file or folder that stays.
efi_file_protocol *create_empty_file(efi_file_protocol *folder, const efi_char *name,
                                     efi_status *failure);

// What the firmware tells of the volume whose root folder is open.
struct volume_facts {
    bool read_only;
    uint64_t free_space; // bytes
    char label[12];      // the FAT label, blanks at its end dropped; "" for none
};
// False (facts all 0 and "") when the firmware does not tell.
bool read_volume_facts(efi_file_protocol *root, volume_facts *facts);

// Adds data to the end of the file name of folder, which must be there, and commits it.
// False when it cannot be written.
bool append_to_file(efi_file_protocol *folder, const efi_char *name, const char *data,
                    size_t length);

// Opens (creates) the log name in folder, to add to its end: the runs before stay in it.
// Without it (a write-protected stick, a full one) the program runs on without a log.
void open_log(efi_file_protocol *folder, const efi_char *name);
bool log_is_open();
// Adds data to the log. A failed write closes it: the console goes on.
void write_log(const char *data, size_t length);
// Commits what the log holds to the disk.
void commit_log();
void close_log();
// Closes the run record; what it holds was committed (record.cpp).
void close_record();

#endif
