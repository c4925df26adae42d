// From the firmware to the entry routine: the argument list from the shell's parameters,
// else from the boot option's optional data, else from the delay file on the program's
// own volume, where the log then goes too. Started without a shell after a run that a
// restart ended, the program shows that run's verdict instead of testing again.
#include "../portable/command_tail.h"
#include "../services.h"
#include "load_options.h"
#include "text.h"
#include "uefi.h"
#include "volume.h"

efi_handle uefi_image;
efi_system_table *uefi_system;
efi_shell_parameters_protocol *uefi_shell_parameters;
efi_shell_protocol *uefi_shell;

namespace {

constexpr size_t argument_slots = command_tail_argument_slots;
char argument_text[1024];
static_assert(sizeof argument_text >= command_tail_text_size);
char *argument_list[argument_slots];
char program_name[] = "KESPA.EFI";
// One byte more than is read as a delay, so that a longer file is seen as one.
unsigned char delay_file[delay_file_limit + 1];
char delay_note[delay_note_size];

int arguments_from_shell()
{
    void *interface = nullptr;
    if (!efi_failed(uefi_system->boot_services->locate_protocol(&efi_shell_protocol_guid,
                                                                nullptr, &interface)))
        uefi_shell = static_cast<efi_shell_protocol *>(interface);
    if (uefi_shell_parameters->argc == 0)
        return 1;
    return convert_arguments(uefi_shell_parameters->argv, uefi_shell_parameters->argc,
                             argument_text, sizeof argument_text, argument_list,
                             argument_slots);
}

// The stick (or a boot entry) boots again after the watchdog's restart: it shows what the
// run found, once, and waits for the technician, instead of starting the test anew and
// restarting the machine for ever. The next boot after it tests again.
[[noreturn]] void show_pending_verdict()
{
    int status = show_verdict();
    console_print("\nPress a key to go on: the next boot from here runs the test again.\n"
                  "To stop testing, take the stick out or remove the boot entry:\n"
                  "bcfg boot rm N in the UEFI shell, efibootmgr -b XXXX -B on Linux.");
    mark_record_shown();
    terminate(status);
}

int arguments_without_shell()
{
    auto *image = static_cast<efi_loaded_image_protocol *>(
        protocol_of(uefi_image, efi_loaded_image_protocol_guid));
    efi_file_protocol *volume = open_own_volume(image);
    open_log(volume, KESPA_LOG_FILE_NAME);
    if (verdict_pending()) {
        if (volume != nullptr)
            volume->close(volume);
        show_pending_verdict();
    }
    int count = 1;
    if (image != nullptr && image->load_options_size > 0 && image->load_options != nullptr) {
        count = read_load_options(image->load_options, image->load_options_size, program_name,
                                  argument_text, sizeof argument_text, argument_list,
                                  argument_slots);
    } else {
        // No delay file: the name alone, which the entry routine answers with the usage
        // error, and a note that names the file.
        efi_status failure = efi_success;
        long size = read_volume_file(volume, KESPA_DELAY_FILE_NAME, delay_file,
                                     sizeof delay_file, &failure);
        if (size >= 0) {
            count = read_delay_file(delay_file, static_cast<size_t>(size), program_name,
                                    argument_text, sizeof argument_text, argument_list,
                                    argument_slots, delay_note, sizeof delay_note);
        } else {
            bool windows_name = failure == efi_not_found &&
                                read_volume_file(volume, KESPA_DELAY_FILE_WINDOWS_NAME,
                                                 delay_file, sizeof delay_file) >= 0;
            missing_delay_note(failure, windows_name, delay_note, sizeof delay_note);
        }
        set_usage_note(delay_note);
    }
    if (volume != nullptr)
        volume->close(volume);
    return count;
}

} // namespace

extern "C" efi_status EFI_API efi_main(efi_handle image, efi_system_table *system)
{
    uefi_image = image;
    uefi_system = system;
    argument_list[0] = program_name;

    uefi_shell_parameters = static_cast<efi_shell_parameters_protocol *>(
        protocol_of(image, efi_shell_parameters_protocol_guid));
    int count = uefi_shell_parameters != nullptr ? arguments_from_shell()
                                                 : arguments_without_shell();
    terminate(kespa_main(count, argument_list));
}
