// The run record: \LASTRUN.TXT on the program's own volume, beside KESPA.LOG, however the
// program was started (the shell, a boot entry, the stick).
#include "../portable/image_services.h"
#include "../services.h"
#include "uefi.h"
#include "volume.h"

namespace {

efi_file_protocol *record_file;
int32_t committed_tag = record_tag_none;

efi_file_protocol *program_volume()
{
    return open_own_volume(static_cast<efi_loaded_image_protocol *>(
        protocol_of(uefi_image, efi_loaded_image_protocol_guid)));
}

} // namespace

bool begin_record()
{
    close_record();
    committed_tag = record_tag_none;
    efi_file_protocol *volume = program_volume();
    record_file = create_empty_file(volume, KESPA_RECORD_FILE_NAME);
    if (volume != nullptr)
        volume->close(volume);
    return record_file != nullptr;
}

const char *record_failure()
{
    return "";
}

void write_record(const char *data, size_t length)
{
    if (record_file == nullptr || length == 0)
        return;
    uint64_t size = length;
    if (efi_failed(record_file->write(record_file, &size, data)) || size != length)
        close_record();
}

// Committed as the log is, each second: the firmware's Flush returns once the file is on
// the disk, a few milliseconds on a USB stick, which the countdown's second has room for.
// So every commit waits, and its tag is known to be on the disk when it returns.
void commit_record(int32_t tag, bool)
{
    if (record_file == nullptr)
        return;
    if (efi_failed(record_file->flush(record_file))) {
        close_record();
        return;
    }
    committed_tag = tag;
}

int32_t record_committed_tag()
{
    return committed_tag;
}

void close_record()
{
    if (record_file == nullptr)
        return;
    record_file->close(record_file);
    record_file = nullptr;
}

long read_record(char *buffer, size_t capacity)
{
    efi_file_protocol *volume = program_volume();
    long size = read_volume_file(volume, KESPA_RECORD_FILE_NAME, buffer, capacity);
    if (volume != nullptr)
        volume->close(volume);
    return size;
}

void mark_record_shown()
{
    efi_file_protocol *volume = program_volume();
    append_to_file(volume, KESPA_RECORD_FILE_NAME, "shown\n", 6);
    if (volume != nullptr)
        volume->close(volume);
}

const char *watchdog_name()
{
    return "UEFI firmware watchdog";
}

// No boot of its own is known: the program's start is the latest the restart can have
// come.
void read_boot_facts(boot_facts *facts)
{
    *facts = boot_facts{};
    read_start_boot_facts(facts);
}
