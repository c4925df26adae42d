/*
 * Finds the volume the program came from and does the file work on it: whole reads, fresh files,
 * appends, volume facts and the log. Each function that takes a folder accepts nullptr and treats
 * it as a failure, so the result of open_own_volume can be passed on unchecked. Handles are closed
 * before returning, except those handed to the caller and the log's, which log_file holds. The log
 * functions share that pointer: while it is nullptr they do nothing, and a failed write or flush
 * sets it back to nullptr.
 */
#include "volume.h"

#include "uefi.h"

namespace {

efi_file_protocol *log_file;

// When the firmware gives no information, the file counts as no folder and the caller goes on to
// read it. The buffer is made of 64-bit units so that the structure read from it is aligned.
bool is_folder(efi_file_protocol *file)
{
    // The fixed part and a name of up to 88 characters; a longer name is no name of ours.
    uint64_t info[(sizeof(efi_file_info) + 178) / 8];
    uint64_t size = sizeof info;
    if (efi_failed(file->get_info(file, &efi_file_info_guid, &size, info)))
        return false;
    return (reinterpret_cast<const efi_file_info *>(info)->attribute & efi_file_directory) != 0;
}

} // namespace

void *protocol_of(efi_handle handle, const efi_guid &guid)
{
    void *interface = nullptr;
    if (efi_failed(uefi_system->boot_services->handle_protocol(handle, &guid, &interface)))
        return nullptr;
    return interface;
}

// Goes from the image to its device, to the file system on that device, to the root folder; a step
// that fails ends in nullptr. The root stays open for the caller.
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
    return root;
}

long read_volume_file(efi_file_protocol *folder, const efi_char *name, void *buffer,
                      size_t capacity, efi_status *failure)
{
    efi_status status = efi_not_found;
    efi_file_protocol *file = nullptr;
    if (folder != nullptr)
        status = folder->open(folder, &file, name, efi_file_mode_read, 0);
    if (folder == nullptr || efi_failed(status) || file == nullptr) {
        // An open that reports success but gives no file has no error status to pass on, so it
        // becomes EFI_NOT_FOUND, as a missing folder does.
        if (failure != nullptr)
            *failure = folder == nullptr || !efi_failed(status) ? efi_not_found : status;
        return -1;
    }
    // A folder of that name reads as its entries, which are no text.
    if (is_folder(file)) {
        file->close(file);
        if (failure != nullptr)
            *failure = efi_access_denied;
        return -1;
    }
    // One read may return fewer bytes than the file holds: read until full or at its end.
    size_t used = 0;
    status = efi_success;
    while (used < capacity) {
        // Read takes the room left in size and puts the number of bytes it delivered there; 0
        // marks the end of the file. A file longer than capacity is cut without an error, so a
        // result equal to capacity may mean that more follows.
        uint64_t size = capacity - used;
        status = file->read(file, &size, static_cast<char *>(buffer) + used);
        if (efi_failed(status) || size == 0)
            break;
        used += size;
    }
    file->close(file);
    // An error partway gives up the bytes already read: buffer may have changed, but the result is
    // -1.
    if (efi_failed(status)) {
        if (failure != nullptr)
            *failure = status;
        return -1;
    }
    return static_cast<long>(used);
}

// Opens twice: the first handle serves only to delete what is there, the second creates the file
// anew. Unlike in read_volume_file, failure must not be nullptr, as it is written on every path.
efi_file_protocol *create_empty_file(efi_file_protocol *folder, const efi_char *name,
                                     efi_status *failure)
{
    constexpr uint64_t mode = efi_file_mode_read | efi_file_mode_write | efi_file_mode_create;
    efi_file_protocol *file = nullptr;
    *failure = efi_not_found;
    if (folder == nullptr)
        return nullptr;
    *failure = folder->open(folder, &file, name, mode, 0);
    if (efi_failed(*failure) || file == nullptr)
        return nullptr;
    // Delete closes the file, whatever its answer.
    file->delete_file(file);
    // The old handle is gone after the delete; the check after the second open must not take it
    // for a new file.
    file = nullptr;
    *failure = folder->open(folder, &file, name, mode, 0);
    if (efi_failed(*failure) || file == nullptr)
        return nullptr;
    // A file that could not be deleted (a folder that is not empty, a read-only file) would
    // keep its old end after the new text.
    uint64_t end = 1;
    // Moving to the end and asking for the position gives the file's size: anything but 0 means
    // old content is still there.
    if (efi_failed(file->set_position(file, efi_file_end_position)) ||
        efi_failed(file->get_position(file, &end)) || end != 0) {
        file->close(file);
        *failure = efi_access_denied;
        return nullptr;
    }
    *failure = efi_success;
    return file;
}

bool read_volume_facts(efi_file_protocol *root, volume_facts *facts)
{
    *facts = volume_facts{};
    // Room for the fixed part and a label of 64 characters with its zero. The call fails for a
    // longer one, and the facts stay empty.
    uint64_t info[(sizeof(efi_file_system_info) + 2 * 64) / 8];
    uint64_t size = sizeof info;
    if (root == nullptr ||
        efi_failed(root->get_info(root, &efi_file_system_info_guid, &size, info)))
        return false;
    const auto *system = reinterpret_cast<const efi_file_system_info *>(info);
    facts->read_only = system->read_only != 0;
    facts->free_space = system->free_space;
    // The label as the FAT volume keeps it, blanks at its end dropped.
    constexpr size_t label_at = offsetof(efi_file_system_info, volume_label);
    // The firmware has set size to the bytes it filled in, so the label is read no further than
    // that even if no zero ends it: 12 bytes past the fixed part give a limit of 6 characters.
    size_t label_limit = size > label_at ? (size - label_at) / 2 : 0;
    size_t length = 0;
    while (length < label_limit && length + 1 < sizeof facts->label &&
           system->volume_label[length] != 0) {
        efi_char character = system->volume_label[length];
        facts->label[length++] = character >= 0x20 && character < 0x7F
                                     ? static_cast<char>(character) : '?';
    }
    // Blanks go before the comparison below, so that a label padded to 11 characters, "NO NAME"
    // and four blanks, still matches with its length of 7.
    while (length > 0 && facts->label[length - 1] == ' ')
        --length;
    // What mkfs.fat and Windows write for a volume without a label.
    static const char no_name[] = "NO NAME";
    bool unnamed = length == sizeof no_name - 1;
    for (size_t i = 0; unnamed && i < length; ++i)
        unnamed = facts->label[i] == no_name[i];
    if (unnamed)
        length = 0;
    facts->label[length] = '\0';
    return true;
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
    // The steps run in this order and stop at the first failure. Write puts the count it wrote
    // into size, so a short write, as on a full volume, also gives false.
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
    // A log that cannot be moved to its end is given up, since writing from the start would
    // overwrite the earlier runs.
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
    // A write that stores only part of data ends the log just as an error does.
    if (efi_failed(log_file->write(log_file, &size, data)) || size != length)
        close_log();
}

void commit_log()
{
    if (log_file != nullptr && efi_failed(log_file->flush(log_file)))
        close_log();
}

void close_log()
{
    if (log_file == nullptr)
        return;
    // Close commits what is left.
    log_file->close(log_file);
    // Clearing the pointer makes a second call harmless: terminate closes the log even when a
    // failed write has already done so.
    log_file = nullptr;
}
