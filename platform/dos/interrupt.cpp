#include <stddef.h>

#include "dos.h"

// Filled by call_interrupt, used and refilled by issue_interrupt (interrupt.S), which
// addresses the fields by these offsets.
extern "C" {
register_block interrupt_exchange;
uint16_t interrupt_exchange_number;
void issue_interrupt();
}

namespace {

// AH of the last interrupt 15h.
uint8_t bios_code;

} // namespace

static_assert(offsetof(register_block, ax) == 0 && offsetof(register_block, bx) == 2 &&
              offsetof(register_block, cx) == 4 && offsetof(register_block, dx) == 6 &&
              offsetof(register_block, si) == 8 && offsetof(register_block, di) == 10 &&
              offsetof(register_block, carry) == 12);

// WARNING: with interrupt 15h and AX = C301h this arms the machine's watchdog, which then
// restarts the machine after BX seconds. Nothing ever disarms it.
void call_interrupt(uint16_t interrupt_number, const register_block *request,
                    register_block *result)
{
    uint16_t number = static_cast<uint16_t>(interrupt_number & 0xFFu);
    // The arming: from here on a stop may be asked, and the countdown's moments are known.
    if (number == 0x15 && request->ax == 0xC301) {
        take_stop_requests();
        countdown_armed(request->bx);
    }
    interrupt_exchange = *request;
    interrupt_exchange_number = number;
    issue_interrupt();
    *result = interrupt_exchange;
    if (number == 0x15)
        bios_code = static_cast<uint8_t>(interrupt_exchange.ax >> 8);
}

// The BIOS says no more than its AH. 86h is what the many BIOSes without the function give;
// C3h, the request's own, is what a handler gives that returns without looking at it.
const char *refusal_detail()
{
    if (bios_code == refusal_no_service)
        return "most PC BIOSes lack it";
    return bios_code == refusal_unanswered ? "AH is the request's own" : "";
}

register_block dos_call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx)
{
    register_block registers = {ax, bx, cx, dx, 0, 0, 0};
    call_interrupt(0x21, &registers, &registers);
    return registers;
}

// The BIOS arms the one watchdog it has: the record and the screen name it already.
const char *armed_watchdog_text()
{
    return "";
}
