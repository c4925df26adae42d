// The run record: \LASTRUN.TXT on the program's own volume, beside KESPA.LOG, however the
// program was started (the shell, a boot entry, the stick).
#include "../portable/image_services.h"
#include "../services.h"
#include "text.h"
#include "uefi.h"
#include "volume.h"

namespace {

efi_file_protocol *record_file;
int32_t committed_tag = record_tag_none;
// Why the record of this boot's latest run could not be begun; "" while it could.
char failure_text[128];

// The mark a run that could not begin its record leaves for the rest of this boot: a
// variable in memory only (no non-volatile attribute), which the next reset takes away,
// holding failure_text.
constexpr efi_guid mark_vendor = {
    0x4b455350, 0x4131, 0x4d4b, {0x9a, 0x6e, 0x72, 0x65, 0x63, 0x6f, 0x72, 0x64}};
#define KESPA_MARK_NAME u"KespaRecordLost"

efi_file_protocol *program_volume()
{
    return open_own_volume(static_cast<efi_loaded_image_protocol *>(
        protocol_of(uefi_image, efi_loaded_image_protocol_guid)));
}

// "\\LASTRUN.TXT on volume KESPA: write-protected", short enough for the logic's line
// before the start time to stay within 80 columns: the status alone where the firmware's
// answer is no plain word.
// Returns its length.
size_t put_failure(const volume_facts &facts, bool have_volume, efi_status status)
{
    const char *end = failure_text + sizeof failure_text - 1;
    char *out = put_ascii(failure_text, end, "\\LASTRUN.TXT");
    if (!have_volume) {
        out = put_ascii(out, end, ": KESPA.EFI's own volume cannot be opened");
    } else {
        if (facts.label[0] != '\0')
            out = put_ascii(put_ascii(out, end, " on volume "), end, facts.label);
        else
            out = put_ascii(out, end, " on KESPA.EFI's volume");
        if (status == efi_write_protected)
            out = put_ascii(out, end, ": write-protected");
        else if (status == efi_volume_full)
            out = put_ascii(out, end, ": the volume is full");
        else if (status == efi_access_denied)
            out = put_ascii(out, end, ": cannot be replaced");
        else
            out = put_status(put_ascii(out, end, ": "), end, status);
    }
    *out = '\0';
    return static_cast<size_t>(out - failure_text);
}

bool record_failed(const volume_facts &facts, bool have_volume, efi_status status)
{
    size_t length = put_failure(facts, have_volume, status);
    uefi_system->runtime_services->set_variable(KESPA_MARK_NAME, &mark_vendor,
                                                efi_variable_boot_service_access, length,
                                                failure_text);
    // Started without a shell, a run without its record would test again at every boot.
    if (uefi_shell_parameters == nullptr)
        hold_without_record();
    return false;
}

} // namespace

bool begin_record()
{
    close_record();
    committed_tag = record_tag_none;
    efi_file_protocol *volume = program_volume();
    volume_facts facts;
    bool known = read_volume_facts(volume, &facts);
    efi_status status = efi_success;
    if (known && facts.read_only) {
        status = efi_write_protected;
    } else {
        record_file = create_empty_file(volume, KESPA_RECORD_FILE_NAME, &status);
        // What the old record held is free again now. The new one goes again: an empty
        // record would read as one that cannot be read.
        if (record_file != nullptr && read_volume_facts(volume, &facts) &&
            facts.free_space < record_room) {
            record_file->delete_file(record_file);
            record_file = nullptr;
            status = efi_volume_full;
        }
    }
    if (volume != nullptr)
        volume->close(volume);
    if (record_file == nullptr)
        return record_failed(facts, volume != nullptr, status);
    failure_text[0] = '\0';
    uefi_system->runtime_services->set_variable(KESPA_MARK_NAME, &mark_vendor,
                                                efi_variable_boot_service_access, 0, nullptr);
    return true;
}

const char *record_failure()
{
    return failure_text;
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
    uint32_t attributes = 0;
    uint64_t size = sizeof failure_text - 1;
    efi_status status = uefi_system->runtime_services->get_variable(
        KESPA_MARK_NAME, &mark_vendor, &attributes, &size, failure_text);
    if (!efi_failed(status) || status == efi_buffer_too_small) {
        failure_text[efi_failed(status) ? 0 : size] = '\0';
        return record_lost;
    }
    efi_file_protocol *volume = program_volume();
    long read = read_volume_file(volume, KESPA_RECORD_FILE_NAME, buffer, capacity);
    if (volume != nullptr)
        volume->close(volume);
    return read < 0 ? record_absent : read;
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
