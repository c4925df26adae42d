// HOLDWDT.EFI, test-only: starts KESPA.EFI from its own volume as the boot manager starts a
// boot option: with no shell parameters on its image and the firmware's watchdog running,
// here for 20 s instead of the boot manager's 5 minutes, no load options (so KESPA.EFI
// shows its usage lines, or the verdict of a record beside it) and this volume as its
// own. From the shell: FS0:\HOLDWDT.EFI. Prints "kespa-uefi: returned" once KESPA.EFI
// has returned.
#include "../../platform/uefi/uefi.h"
#include "../../platform/uefi/volume.h"

// The volume helpers reach the firmware through the table the start-up keeps.
efi_system_table *uefi_system;

namespace {

constexpr uint64_t boot_manager_seconds = 20;
alignas(16) uint8_t program_bytes[128 * 1024];

efi_loaded_image_protocol *loaded_image(efi_handle image)
{
    void *loaded = nullptr;
    if (efi_failed(uefi_system->boot_services->handle_protocol(
            image, &efi_loaded_image_protocol_guid, &loaded)))
        return nullptr;
    return static_cast<efi_loaded_image_protocol *>(loaded);
}

// KESPA.EFI's bytes from the root of the volume this program came from; 0 when unread.
uint64_t read_program(efi_handle image)
{
    efi_loaded_image_protocol *loaded = loaded_image(image);
    if (loaded == nullptr)
        return 0;
    efi_file_protocol *root = open_own_volume(loaded);
    long size = read_volume_file(root, u"\\KESPA.EFI", program_bytes, sizeof program_bytes);
    if (root != nullptr)
        root->close(root);
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

void print(efi_system_table *system, const efi_char *text)
{
    system->con_out->output_string(system->con_out, text);
}

} // namespace

extern "C" efi_status EFI_API efi_main(efi_handle image, efi_system_table *system)
{
    uefi_system = system;
    efi_boot_services *boot = system->boot_services;
    uint64_t size = read_program(image);
    efi_handle program = nullptr;
    if (size == 0 || efi_failed(boot->load_image(false, image, nullptr, program_bytes, size,
                                                 &program))) {
        print(system, u"kespa-uefi: no KESPA.EFI\r\n");
        return efi_unsupported;
    }
    // Loaded from memory, it has no volume of its own: it gets this one's, as the boot
    // manager's loading from the volume would give it, for its log and its record.
    efi_loaded_image_protocol *own = loaded_image(image);
    efi_loaded_image_protocol *started = loaded_image(program);
    if (own != nullptr && started != nullptr)
        started->device_handle = own->device_handle;
    // WARNING: arms the firmware's watchdog: the guest resets 20 s later unless KESPA.EFI
    // stops it or arms it anew.
    boot->set_watchdog_timer(boot_manager_seconds, 0, 0, nullptr);
    boot->start_image(program, nullptr, nullptr);
    boot->set_watchdog_timer(0, 0, 0, nullptr);
    print(system, u"kespa-uefi: returned\r\n");
    return efi_success;
}
