// Standard output through the firmware's ConOut, for the shared console code.
#include "../portable/console.h"
#include "text.h"
#include "uefi.h"

bool standard_output_is_device()
{
    return true;
}

int write_standard_output(const char *data, size_t length)
{
    int status = 0;
    while (length > 0) {
        efi_char chunk[128];
        size_t used = convert_output(data, length, chunk, sizeof chunk / sizeof chunk[0]);
        data += used;
        length -= used;
        // A warning (a character the console cannot show) is no failure.
        if (efi_failed(uefi_system->con_out->output_string(uefi_system->con_out, chunk)))
            status = -1;
    }
    return status;
}

// ConOut writes each string at once: nothing is held back.
void commit_standard_output()
{
}
