// The technician's stop request on DOS: Ctrl-C or Ctrl-Break, taken from the arming on
// (stop.S).
#include "../services.h"
#include "dos.h"

extern "C" {
extern volatile uint8_t stop_requested;
extern uint32_t break_key_chain;
void stop_on_break();
void stop_on_break_key();
}

namespace {

bool taken;
uint32_t old_break;

} // namespace

void take_stop_requests()
{
    if (taken)
        return;
    taken = true;
    old_break = interrupt_vector(0x23);
    // The chain first: the handler passes the key on from the moment the vector is set.
    break_key_chain = interrupt_vector(0x1B);
    set_interrupt_vector(0x1B, own_vector(stop_on_break_key));
    set_interrupt_vector(0x23, own_vector(stop_on_break));
}

// DOS puts back INT 23h at the end (from PSP:0Eh), the BIOS's INT 1Bh it leaves alone: each
// goes back here, before the program's memory is freed.
void put_back_stop_vectors()
{
    if (!taken)
        return;
    set_interrupt_vector(0x1B, break_key_chain);
    set_interrupt_vector(0x23, old_break);
}

bool stop_asked()
{
    return stop_requested != 0;
}
