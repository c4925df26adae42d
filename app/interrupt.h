// One software interrupt with the general registers in and out.
#ifndef KESPA_APP_INTERRUPT_H
#define KESPA_APP_INTERRUPT_H

#include <stdint.h>

struct register_block {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t si;
    uint16_t di;
    uint16_t carry; // set by call_interrupt in the result; never read from the request
};

// Loads AX..DI from request, clears the carry flag, issues interrupt (low 8 bits of
// interrupt_number) and stores AX..DI and the carry into result.
// WARNING: with interrupt 15h, AX = C301h this arms the machine's watchdog, which then
// restarts the machine after BX seconds. Nothing ever disarms it.
void call_interrupt(uint16_t interrupt_number, const register_block *request,
                    register_block *result);

// After call_interrupt refused the watchdog request (carry set): what the platform knows of
// the cause beyond the code in AH, in a technician's words (on Linux the device, what sysfs
// said and the error; on UEFI the firmware's status), or "" when it knows nothing more.
const char *refusal_detail();

#endif
