// Software interrupts on a POSIX host, which cannot reach the PC BIOS. Interrupt 15h,
// AX = C301h (arm the watchdog for BX seconds) goes to the kernel's watchdog device;
// every other request is answered as by a BIOS that lacks the function (AH = 86h).
#include "../services.h"

#include "stop.h"
#include "watchdog.h"

namespace {

bool watchdog_asked = false;

} // namespace

// WARNING: with interrupt 15h, AX = C301h this arms the machine's watchdog, which then
// restarts the machine after BX seconds.
void call_interrupt(uint16_t interrupt_number, const register_block *request,
                    register_block *result)
{
    uint8_t code = refusal_no_service;
    watchdog_asked = (interrupt_number & 0xFFu) == 0x15 && request->ax == 0xC301;
    if (watchdog_asked) {
        catch_stop_signals();
        code = arm_watchdog_device(watchdog_device_path(), request->bx);
        if (code != watchdog_armed)
            release_stop_signals();
    }

    *result = *request;
    result->carry = 0;
    if (code != watchdog_armed) {
        unsigned high = static_cast<unsigned>(code) << 8;
        result->ax = static_cast<uint16_t>(high | (request->ax & 0x00FFu));
        result->carry = 1;
    }
}

const char *refusal_detail()
{
    return watchdog_asked ? watchdog_refusal_detail() : "";
}
