// Standard output through the firmware's ConOut, for the shared console code. Redirected
// by the shell, ConOut is the shell's file; started without a shell, the text also goes
// to the log on the program's volume. Either is committed like a file: each second, and
// before the watchdog is armed, so that it holds all the machine showed up to a reset.
#include "../services.h"
#include "text.h"
#include "uefi.h"
#include "volume.h"

namespace {

// The shell writes a redirected file only when the program returns, unless it is
// flushed: after a reset it would be empty. Its console answers no size.
bool shell_output_is_file()
{
    uint64_t size = 0;
    return uefi_shell != nullptr && uefi_shell_parameters != nullptr &&
           uefi_shell_parameters->standard_output != nullptr &&
           !efi_failed(uefi_shell->get_file_size(uefi_shell_parameters->standard_output,
                                                 &size));
}

} // namespace

// The firmware's console moves to the line's start only on CR; the log is a DOS-style file.
bool line_end_takes_cr()
{
    return true;
}

bool standard_output_is_device()
{
    return !shell_output_is_file() && !log_is_open();
}

int write_standard_output(const char *data, size_t length)
{
    write_log(data, length);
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

void commit_standard_output()
{
    if (shell_output_is_file())
        uefi_shell->flush_file(uefi_shell_parameters->standard_output);
    commit_log();
}
