#include <stddef.h>

#include "../portable/console.h"
#include "dos.h"

// Filled by call_interrupt, used and refilled by issue_interrupt (interrupt.S), which
// addresses the fields by these offsets.
extern "C" {
register_block interrupt_exchange;
uint16_t interrupt_exchange_number;
void issue_interrupt();
}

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
    // A log on this machine must hold everything up to the restart the request starts.
    // flush_console calls DOS through here too: the exchange is filled only afterwards.
    if (number == 0x15)
        flush_console();
    interrupt_exchange = *request;
    interrupt_exchange_number = number;
    issue_interrupt();
    *result = interrupt_exchange;
}

register_block dos_call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx)
{
    register_block registers = {ax, bx, cx, dx, 0, 0, 0};
    call_interrupt(0x21, &registers, &registers);
    return registers;
}
