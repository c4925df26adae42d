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

namespace {

struct tick_stub_record {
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
};
static_assert(offsetof(tick_stub_record, mode) == 8 && offsetof(tick_stub_record, masked) == 16 &&
              offsetof(tick_stub_record, old_int21) == 20 &&
              offsetof(tick_stub_record, old_int08) == 28 &&
              offsetof(tick_stub_record, exit_dx) == 36 && sizeof(tick_stub_record) == 40);

} // namespace

extern "C" {
extern tick_stub_record tick_stub_state;
void tick_stub_int21();
void tick_stub_int2f();
void tick_stub_int08();
}

namespace {

const resident_program tick_stub = {"TICKSTUB", 0x21, &tick_stub_state, sizeof tick_stub_state};
uint16_t *const counts[] = {&tick_stub_state.dates, &tick_stub_state.masked_dates,
                            &tick_stub_state.slices};

int report()
{
    tick_stub_record record;
    uint16_t segment = read_resident(tick_stub, &record);
    if (segment == 0)
        return 1;
    console_print("dates %x masked %x slices %x exit %2.2d:%2.2d:%2.2d.%2.2d\n", record.dates,
                  record.masked_dates, record.slices, record.exit_cx >> 8, record.exit_cx & 0xFF,
                  record.exit_dx >> 8, record.exit_dx & 0xFF);
    flush_console();
    forget_in_resident(segment, counts, 3);
    return 0;
}

[[noreturn]] void install(uint16_t mode)
{
    tick_stub_state.mode = mode;
    hook_vector(0x08, tick_stub_int08, &tick_stub_state.old_int08);
    hook_vector(0x2F, tick_stub_int2f, &tick_stub_state.old_int2f);
    hook_vector(0x21, tick_stub_int21, &tick_stub_state.old_int21);
    go_resident_in_mode(tick_stub, mode);
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    if (argument_is(argument_count, argument_list, "report"))
        return report();
    const char *const modes[] = {"count", "mask", "slice", "stall"};
    int mode = chosen_mode(argument_count, argument_list, modes, 4,
                           "TICKSTUB count|mask|slice|stall|report");
    if (mode < 0)
        return 1;
    // The stall waits for the next date call.
    tick_stub_state.stall = mode == 3 ? 1 : 0;
    uint16_t segment = resident_segment(tick_stub);
    if (segment != 0)
        store_in_resident(segment, &tick_stub_state.stall, sizeof tick_stub_state.stall);
    if (!resident_takes_mode(tick_stub, &tick_stub_state.mode, static_cast<uint16_t>(mode),
                             counts, 3))
        install(static_cast<uint16_t>(mode));
    return 0;
}
