// TICKSTUB.COM, test-only: a resident counter of clock readings in front of DOS, which can
// also stop the timer's tick right after each of them, answer as a multitasker, or stall
// the timer a while (tick_stub_handlers.S).
//   TICKSTUB count    go resident (the first time) and count
//   TICKSTUB mask     also mask IRQ 0 from each date call's return to the next DOS call
//   TICKSTUB slice    also answer INT 2Fh AX = 1680h as a multitasker: the slice given away
//   TICKSTUB stall    also stop the timer at the next date call, for 2000 INT 21h calls
//   TICKSTUB report   print the counts since the last mode or report, and forget them, and
//                     the DOS time at the last program's end
// Install it after other programs that hook INT 21h: it is found through that vector.
#include <stddef.h>
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"
#include "../../harness/dos/resident.h"

// The handlers (tick_stub_handlers.S).
extern "C" void tick_stub_int21(), tick_stub_int2f(), tick_stub_int08();

// The state, as tick_stub_handlers.S lays it out.
extern "C" struct tick_stub_record {
    char signature[8];
    uint16_t mode;
    uint16_t dates;
    uint16_t masked_dates;
    uint16_t slices;
    uint16_t masked;
    uint16_t stall;
    uint32_t old_int21;
    uint32_t old_int2f;
    uint32_t old_int08;
    uint16_t stalled_calls;
    uint16_t exit_cx;
    uint16_t exit_dx;
} tick_stub_state;
static_assert(offsetof(tick_stub_record, mode) == 8 && offsetof(tick_stub_record, masked) == 16 &&
              offsetof(tick_stub_record, old_int21) == 20 &&
              offsetof(tick_stub_record, old_int08) == 28 &&
              offsetof(tick_stub_record, exit_dx) == 36 && sizeof(tick_stub_record) == 40);

namespace {

int report(uint16_t segment)
{
    console_print("dates %x masked %x slices %x exit %2.2d:%2.2d:%2.2d.%2.2d\n",
                  tick_stub_state.dates, tick_stub_state.masked_dates, tick_stub_state.slices,
                  tick_stub_state.exit_cx >> 8, tick_stub_state.exit_cx & 0xFF,
                  tick_stub_state.exit_dx >> 8, tick_stub_state.exit_dx & 0xFF);
    commit_console();
    uint16_t *const counts[] = {&tick_stub_state.dates, &tick_stub_state.masked_dates,
                                &tick_stub_state.slices};
    forget_in_resident(segment, counts, 3);
    return 0;
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    // A new mode forgets the counts, as a report does, and starts the stall mode's wait for
    // the next date call afresh.
    const resident_program tick_stub = {
        "TICKSTUB", 0x21, &tick_stub_state, sizeof tick_stub_state,
        {{0x08, tick_stub_int08, &tick_stub_state.old_int08},
         {0x2F, tick_stub_int2f, &tick_stub_state.old_int2f},
         {0x21, tick_stub_int21, &tick_stub_state.old_int21}},
        "count|mask|slice|stall", &tick_stub_state.mode,
        {&tick_stub_state.dates, &tick_stub_state.masked_dates, &tick_stub_state.slices,
         &tick_stub_state.stall}};
    return resident_main(tick_stub, argument_count, argument_list, report);
}
