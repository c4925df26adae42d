// The command interpreter of this platform: the UEFI Shell that started the program.
#include "../services.h"
#include "text.h"
#include "uefi.h"

// Nothing is held to be written first: each message goes to ConOut at once.
int run_command(const char *command)
{
    void *interface = nullptr;
    if (efi_failed(uefi_system->boot_services->locate_protocol(&efi_shell_protocol_guid,
                                                               nullptr, &interface)) ||
        interface == nullptr)
        return -1;

    // Execute starts a nested shell: without these options it first shows its version
    // and the mapping table on the cleared screen.
    efi_char command_line[160];
    if (!build_command_line("-nomap -noversion -nostartup ", command, command_line,
                            sizeof command_line / sizeof command_line[0]))
        return -1;
    auto *shell = static_cast<efi_shell_protocol *>(interface);
    efi_status code = efi_success;
    if (efi_failed(shell->execute(&uefi_image, command_line, nullptr, &code)))
        return -1;
    return static_cast<int>(code & 0xFF);
}
