// Software interrupts on a POSIX host, which cannot reach the PC BIOS: every request is
// answered as by a BIOS that lacks the function (carry set, AH = 86h).
#include "../../app/interrupt.h"

void call_interrupt(uint16_t interrupt_number, const register_block *request,
                    register_block *result)
{
    (void)interrupt_number;
    *result = *request;
    result->ax = static_cast<uint16_t>(0x8600u | (request->ax & 0x00FFu));
    result->carry = 1;
}
