// What the UEFI services share: the firmware's tables, kept by the start-up.
#ifndef KESPA_PLATFORM_UEFI_UEFI_H
#define KESPA_PLATFORM_UEFI_UEFI_H

#include "efi.h"

extern efi_handle uefi_image;
extern efi_system_table *uefi_system;
// Started by the shell: its parameters and its services. Both nullptr when the boot
// manager started the program.
extern efi_shell_parameters_protocol *uefi_shell_parameters;
extern efi_shell_protocol *uefi_shell;

// The interface of protocol guid on handle, or nullptr where the handle has none
// (volume.cpp).
void *protocol_of(efi_handle handle, const efi_guid &guid);

// Whether this program's own SetWatchdogTimer armed the firmware's watchdog (interrupt.cpp).
bool firmware_watchdog_armed();

// A line the usage screen adds below the usage lines, kept by the caller (what the delay
// file held); "" for none (terminate.cpp).
void set_usage_note(const char *note);

// Keeps what the screen shows until a key is pressed, with the boot manager's own
// watchdog stopped unless the test armed the firmware's (terminate.cpp).
void hold_screen();

// Started without a shell, a test run that cannot begin its record (record.cpp) is not
// armed: it would test again at every boot, its verdict never shown. Says why and what to
// do, holds the screen and ends with status 3 (terminate.cpp).
[[noreturn]] void hold_without_record();

#endif
