#include "../dos_services.h"
#include "../portable/console.h"
#include "uefi.h"

// The status goes back to the shell, which shows it as %lasterror%.
void terminate(int status)
{
    flush_console();
    uefi_system->boot_services->exit(uefi_image, static_cast<unsigned>(status) & 0xFFu, 0,
                                     nullptr);
    for (;;) {
    }
}
