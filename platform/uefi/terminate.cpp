#include "../dos_services.h"
#include "uefi.h"

// The status goes back to the shell, which shows it as %lasterror%. Nothing is held to be
// written first: the console is a device, each message goes to ConOut at once.
void terminate(int status)
{
    uefi_system->boot_services->exit(uefi_image, static_cast<unsigned>(status) & 0xFFu, 0,
                                     nullptr);
    for (;;) {
    }
}
