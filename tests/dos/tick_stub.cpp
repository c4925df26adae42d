// TICKSTUB.COM, test-only: a resident counter of clock readings in front of DOS, which can
// also stop the timer's tick right after each of them (tick_stub_handlers.S).
//   TICKSTUB count    go resident (the first time) and count
//   TICKSTUB mask     also mask IRQ 0 from each date call's return to the next DOS call
//   TICKSTUB report   print the counts since the last mode or report, and forget them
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
    uint16_t padding;
    uint32_t old_int21;
    uint32_t old_int2f;
};
static_assert(offsetof(tick_stub_record, mode) == 8 && offsetof(tick_stub_record, masked) == 16 &&
              offsetof(tick_stub_record, old_int21) == 20 && sizeof(tick_stub_record) == 28);

} // namespace

extern "C" {
extern tick_stub_record tick_stub_state;
void tick_stub_int21();
void tick_stub_int2f();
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
    console_print("dates %x masked %x slices %x\n", record.dates, record.masked_dates,
                  record.slices);
    flush_console();
    forget_in_resident(segment, counts, 3);
    return 0;
}

[[noreturn]] void install(uint16_t mode)
{
    tick_stub_state.mode = mode;
    hook_vector(0x2F, tick_stub_int2f, &tick_stub_state.old_int2f);
    hook_vector(0x21, tick_stub_int21, &tick_stub_state.old_int21);
    go_resident_in_mode(tick_stub, mode);
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    if (argument_is(argument_count, argument_list, "report"))
        return report();
    const char *const modes[] = {"count", "mask"};
    int mode = chosen_mode(argument_count, argument_list, modes, 2, "TICKSTUB count|mask|report");
    if (mode < 0)
        return 1;
    if (!resident_takes_mode(tick_stub, &tick_stub_state.mode, static_cast<uint16_t>(mode),
                             counts, 3))
        install(static_cast<uint16_t>(mode));
    return 0;
}
