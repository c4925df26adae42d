/*
 * Reaches files through the firmware's file protocol: the image's device gives a root folder, and
 * the other functions open names in it. Except for the log, each file handle is closed here or
 * handed to the caller. The log's handle stays in log_file from open_log to close_log; while it is
 * null, writes and commits do nothing, so callers need not check first.
 */
#include "volume.h"

#include "uefi.h"

namespace {

efi_file_protocol *log_file;

} // namespace

void *protocol_of(efi_handle handle, const efi_guid &guid)
{
    void *interface = nullptr;
    if (efi_failed(uefi_system->boot_services->handle_protocol(handle, &guid, &interface)))
        return nullptr;
    return interface;
}

efi_file_protocol *open_own_volume(const efi_loaded_image_protocol *image)
{
    if (image == nullptr || image->device_handle == nullptr)
        return nullptr;
    auto *file_system = static_cast<efi_simple_file_system_protocol *>(
        protocol_of(image->device_handle, efi_simple_file_system_protocol_guid));
    if (file_system == nullptr)
        return nullptr;
    efi_file_protocol *root = nullptr;
    if (efi_failed(file_system->open_volume(file_system, &root)))
        return nullptr;
    // The caller owns this handle and must close it.
    return root;
}

long read_volume_file(efi_file_protocol *folder, const efi_char *name, void *buffer,
                      size_t capacity)
{
    efi_file_protocol *file = nullptr;
    if (folder == nullptr ||
        efi_failed(folder->open(folder, &file, name, efi_file_mode_read, 0)) || file == nullptr)
        return -1;
    // One read may return fewer bytes than the file holds: read until full or at its end.
    size_t used = 0;
    bool failed = false;
    while (used < capacity) {
        // Goes in as the room left and comes back as the bytes read; 0 means the end of the file.
        uint64_t size = capacity - used;
        if (efi_failed(file->read(file, &size, static_cast<char *>(buffer) + used))) {
            failed = true;
            break;
        }
        if (size == 0)
            break;
        used += size;
    }
    file->close(file);
    // A file longer than the buffer returns capacity: start.cpp passes 513 bytes, so 513 tells it
    // that the file exceeds the limit of 512. After a failure the buffer may hold part of the
    // file.
    return failed ? -1 : static_cast<long>(used);
}

efi_file_protocol *create_empty_file(efi_file_protocol *folder, const efi_char *name)
{
    // Create also opens a file that already exists, so the first open yields something to delete
    // in either case.
    constexpr uint64_t mode = efi_file_mode_read | efi_file_mode_write | efi_file_mode_create;
    efi_file_protocol *file = nullptr;
    if (folder == nullptr || efi_failed(folder->open(folder, &file, name, mode, 0)) ||
        file == nullptr)
        return nullptr;
    // Delete closes the file, whatever its answer.
    file->delete_file(file);
    // The deleted handle is no longer valid; clearing it lets the next null check judge the second
    // open alone.
    file = nullptr;
    if (efi_failed(folder->open(folder, &file, name, mode, 0)) || file == nullptr)
        return nullptr;
    // A file that could not be deleted would keep its old end after the new text.
    uint64_t end = 1;
    if (efi_failed(file->set_position(file, efi_file_end_position)) ||
        efi_failed(file->get_position(file, &end)) || end != 0) {
        file->close(file);
        return nullptr;
    }
    return file;
}

bool append_to_file(efi_file_protocol *folder, const efi_char *name, const char *data,
                    size_t length)
{
    efi_file_protocol *file = nullptr;
    if (folder == nullptr ||
        efi_failed(folder->open(folder, &file, name, efi_file_mode_read | efi_file_mode_write,
                                0)) ||
        file == nullptr)
        return false;
    uint64_t size = length;
    // The order matters: a file opens at position 0, where a write would replace its beginning.
    // The first failure skips the remaining steps, but the file is closed either way.
    bool written = !efi_failed(file->set_position(file, efi_file_end_position)) &&
                   !efi_failed(file->write(file, &size, data)) && size == length &&
                   !efi_failed(file->flush(file));
    file->close(file);
    return written;
}

void open_log(efi_file_protocol *folder, const efi_char *name)
{
    efi_file_protocol *file = nullptr;
    if (folder == nullptr ||
        efi_failed(folder->open(folder, &file, name,
                                efi_file_mode_read | efi_file_mode_write | efi_file_mode_create,
                                0)) ||
        file == nullptr)
        return;
    // Without this move the new text would overwrite the earlier runs, so a failure here means no
    // log.
    if (efi_failed(file->set_position(file, efi_file_end_position))) {
        file->close(file);
        return;
    }
    log_file = file;
}

bool log_is_open()
{
    return log_file != nullptr;
}

void write_log(const char *data, size_t length)
{
    if (log_file == nullptr)
        return;
    uint64_t size = length;
    // A short write counts as a failure too.
    if (efi_failed(log_file->write(log_file, &size, data)) || size != length)
        close_log();
}

void commit_log()
{
    if (log_file != nullptr && efi_failed(log_file->flush(log_file)))
        close_log();
}

// May be called again or with no log open, as terminate does without asking.
void close_log()
{
    if (log_file == nullptr)
        return;
    // Close commits what is left.
    log_file->close(log_file);
    log_file = nullptr;
}
