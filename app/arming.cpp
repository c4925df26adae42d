#include "kespa.h"

#include "../platform/dos_services.h"

// WARNING: a mistake here restarts the machine at the wrong moment, or never. The request
// is issued exactly once; nothing may come between the start time and the interrupt.
void arm_watchdog(int16_t delay_value, int32_t *start_time, register_block *request,
                  register_block *result)
{
    read_clock(start_time);
    request->ax = 0xC301; // AH = C3h watchdog time-out, AL = 01h enable
    request->bx = static_cast<uint16_t>(delay_value);
    call_interrupt(0x15, request, result);

    if (result->carry != 0)
        console_print("\nINT 15 function C3 01 failed CF = %x\n", result->carry);
}
