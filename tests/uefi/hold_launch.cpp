// HOLDWDT.EFI, test-only: starts KESPA.EFI from its own volume as the boot manager starts a
// boot option: with no shell parameters on its image and the firmware's watchdog running,
// here for 20 s instead of the boot manager's 5 minutes, and no load options (so KESPA.EFI
// shows its usage lines). From the shell: FS0:\HOLDWDT.EFI. Prints "kespa-uefi: returned"
// once KESPA.EFI has returned.
#include "../../platform/uefi/efi.h"

namespace {

constexpr uint64_t boot_manager_seconds = 20;
alignas(16) uint8_t program_bytes[128 * 1024];

efi_boot_services *boot;

void *protocol_of(efi_handle handle, const efi_guid &guid)
{
    void *interface = nullptr;
    if (efi_failed(boot->handle_protocol(handle, &guid, &interface)))
        return nullptr;
    return interface;
}

// KESPA.EFI's bytes from the root of the volume this program came from; 0 when unread.
uint64_t read_program(efi_handle image)
{
    auto *loaded = static_cast<efi_loaded_image_protocol *>(
        protocol_of(image, efi_loaded_image_protocol_guid));
    if (loaded == nullptr)
        return 0;
    auto *volume = static_cast<efi_simple_file_system_protocol *>(
        protocol_of(loaded->device_handle, efi_simple_file_system_protocol_guid));
    efi_file_protocol *root = nullptr;
    if (volume == nullptr || efi_failed(volume->open_volume(volume, &root)))
        return 0;
    efi_file_protocol *file = nullptr;
    uint64_t size = sizeof program_bytes;
    if (efi_failed(root->open(root, &file, u"\\KESPA.EFI", efi_file_mode_read, 0)))
        size = 0;
    else if (efi_failed(file->read(file, &size, program_bytes)))
        size = 0;
    if (file != nullptr)
        file->close(file);
    root->close(root);
    return size;
}

void print(efi_system_table *system, const efi_char *text)
{
    system->con_out->output_string(system->con_out, text);
}

} // namespace

extern "C" efi_status EFI_API efi_main(efi_handle image, efi_system_table *system)
{
    boot = system->boot_services;
    uint64_t size = read_program(image);
    efi_handle program = nullptr;
    if (size == 0 || efi_failed(boot->load_image(false, image, nullptr, program_bytes, size,
                                                 &program))) {
        print(system, u"kespa-uefi: no KESPA.EFI\r\n");
        return efi_unsupported;
    }
    // WARNING: arms the firmware's watchdog: the guest resets 20 s later unless KESPA.EFI
    // stops it or arms it anew.
    boot->set_watchdog_timer(boot_manager_seconds, 0, 0, nullptr);
    boot->start_image(program, nullptr, nullptr);
    boot->set_watchdog_timer(0, 0, 0, nullptr);
    print(system, u"kespa-uefi: returned\r\n");
    return efi_success;
}
