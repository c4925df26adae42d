// From the firmware to the entry routine: the argument list from the shell's parameters.
#include "../../app/kespa.h"
#include "../dos_services.h"
#include "text.h"
#include "uefi.h"

efi_handle uefi_image;
efi_system_table *uefi_system;

namespace {

constexpr size_t argument_slots = 32;
char argument_text[1024];
char *argument_list[argument_slots];
char program_name[] = "KESPA.EFI";

} // namespace

extern "C" efi_status EFI_API efi_main(efi_handle image, efi_system_table *system)
{
    uefi_image = image;
    uefi_system = system;

    // Started by the boot manager there are no shell parameters: the program's name alone,
    // which the entry routine answers with the usage error.
    int count = 1;
    argument_list[0] = program_name;
    void *interface = nullptr;
    if (!efi_failed(system->boot_services->handle_protocol(
            image, &efi_shell_parameters_protocol_guid, &interface)) &&
        interface != nullptr) {
        auto *parameters = static_cast<efi_shell_parameters_protocol *>(interface);
        if (parameters->argc > 0)
            count = convert_arguments(parameters->argv, parameters->argc, argument_text,
                                      sizeof argument_text, argument_list, argument_slots);
    }
    terminate(kespa_main(count, argument_list));
}
