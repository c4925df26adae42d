#include "../services.h"
#include "uefi.h"
#include "volume.h"

namespace {

const char *usage_note = "";

// The boot manager clears the screen and starts the next boot option at once when a
// program returns: what it showed last stays until a key is pressed. The keys pressed
// before (such as the one that picked the boot option) do not count.
void wait_for_key()
{
    efi_simple_text_input_protocol *keyboard = uefi_system->con_in;
    if (keyboard == nullptr)
        return;
    keyboard->reset(keyboard, false);
    uint64_t index = 0;
    if (efi_failed(uefi_system->boot_services->wait_for_event(1, &keyboard->wait_for_key,
                                                              &index)))
        return;
    efi_input_key key;
    keyboard->read_key_stroke(keyboard, &key);
}

} // namespace

void set_usage_note(const char *note)
{
    usage_note = note;
}

void hold_screen()
{
    // The boot manager arms a 5-minute watchdog for each boot option it starts. While
    // the screen waits for a person, it is stopped: a restart then is one nobody asked
    // for. Once the test has armed the watchdog, the restart it asked for must still come,
    // however late.
    if (!firmware_watchdog_armed())
        uefi_system->boot_services->set_watchdog_timer(0, 0, 0, nullptr);
    wait_for_key();
}

void hold_without_record()
{
    console_print("\n\nNothing was armed: this run's record cannot be kept.\n%s\n",
                  record_failure());
    console_print("Started without a shell, the test would run again at every boot and its\n"
                  "verdict would never be shown. Make the stick writable or free some space\n"
                  "on it, or run KESPA.EFI from a UEFI shell.\n");
    console_print("Press a key to go on.");
    terminate(3);
}

// The status goes back to the shell, which shows it as %lasterror%. The console is a
// device, each message went to ConOut at once; a redirected file or the log is committed.
// Without a shell (a boot entry, the stick) the screen is held until a key, and a status
// of 0 (the help, a passed verdict) goes back as 1: after a success the boot manager opens
// its setup menu and waits there, any other status takes it on to the next boot option.
void terminate(int status)
{
    if (status == 1 && usage_note[0] != '\0')
        console_print("\n%s", usage_note);
    commit_console();
    close_log();
    close_record();
    if (uefi_shell_parameters == nullptr) {
        hold_screen();
        if (status == 0)
            status = 1;
    }
    uefi_system->boot_services->exit(uefi_image, static_cast<unsigned>(status) & 0xFFu, 0,
                                     nullptr);
    for (;;) {
    }
}
