// The one BIOS request of the watchdog test on a machine without a BIOS: interrupt 15h,
// function C3h, subfunction 01h becomes the firmware's own watchdog, Boot Services
// SetWatchdogTimer. Every other request answers as a BIOS without the function does.
#include "../services.h"
#include "text.h"
#include "uefi.h"

namespace {

// Codes 0000h to FFFFh belong to the firmware.
constexpr uint64_t kespa_watchdog_code = 0x4B45535041ull; // "KESPA"

bool arms_watchdog(uint16_t interrupt_number, const register_block *request)
{
    return (interrupt_number & 0xFFu) == 0x15 && request->ax == 0xC301;
}

// The firmware's answer to the last request, for the reason of a refusal.
efi_status watchdog_status = efi_success;
bool watchdog_asked = false;
char detail_text[80];

} // namespace

// WARNING: with interrupt 15h and AX = C301h this arms the firmware's watchdog, which
// resets the platform BX seconds later. Nothing ever disarms it: it stays armed after the
// program has returned to the shell.
void call_interrupt(uint16_t interrupt_number, const register_block *request,
                    register_block *result)
{
    *result = *request;
    result->carry = 0;
    watchdog_asked = false;
    // WARNING: a time-out of 0 would disarm a watchdog armed before, not arm one: it is
    // refused without the call (the logic never asks for it either).
    if (arms_watchdog(interrupt_number, request) && request->bx != 0) {
        watchdog_asked = true;
        watchdog_status = uefi_system->boot_services->set_watchdog_timer(
            request->bx, kespa_watchdog_code, 0, nullptr);
        if (!efi_failed(watchdog_status))
            return;
    }
    result->ax = static_cast<uint16_t>(0x8600u | (request->ax & 0xFFu));
    result->carry = 1;
}

// "the firmware's SetWatchdogTimer returned 0x3 (EFI_UNSUPPORTED)": the status without its
// error bit, as the shell shows it.
const char *refusal_detail()
{
    if (!watchdog_asked)
        return "";
    const char *end = detail_text + sizeof detail_text - 1;
    char *out = put_ascii(detail_text, end, "the firmware's SetWatchdogTimer returned ");
    out = put_status(out, end, watchdog_status);
    *out = '\0';
    return detail_text;
}

bool firmware_watchdog_armed()
{
    return watchdog_asked && !efi_failed(watchdog_status);
}

// The firmware has one watchdog, which watchdog_name names already.
const char *armed_watchdog_text()
{
    return "";
}

// Nothing asks a UEFI program to stop: no signal reaches it, and a key is no request.
bool stop_asked()
{
    return false;
}
