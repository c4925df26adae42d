// The one BIOS request of the watchdog test on a machine without a BIOS: interrupt 15h,
// function C3h, subfunction 01h becomes the firmware's own watchdog, Boot Services
// SetWatchdogTimer. Every other request answers as a BIOS without the function does.
#include "../../app/interrupt.h"
#include "uefi.h"

namespace {

// Codes 0000h to FFFFh belong to the firmware.
constexpr uint64_t kespa_watchdog_code = 0x4B45535041ull; // "KESPA"

bool arms_watchdog(uint16_t interrupt_number, const register_block *request)
{
    return (interrupt_number & 0xFFu) == 0x15 && request->ax == 0xC301;
}

} // namespace

// WARNING: with interrupt 15h and AX = C301h this arms the firmware's watchdog, which
// resets the platform BX seconds later. Nothing ever disarms it: it stays armed after the
// program has returned to the shell.
void call_interrupt(uint16_t interrupt_number, const register_block *request,
                    register_block *result)
{
    *result = *request;
    result->carry = 0;
    // WARNING: a time-out of 0 would disarm a watchdog armed before, not arm one: it is
    // refused without the call.
    if (arms_watchdog(interrupt_number, request) && request->bx != 0 &&
        !efi_failed(uefi_system->boot_services->set_watchdog_timer(request->bx,
                                                                   kespa_watchdog_code, 0,
                                                                   nullptr)))
        return;
    result->ax = static_cast<uint16_t>(0x8600u | (request->ax & 0xFFu));
    result->carry = 1;
}
