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

uint16_t stub_segment()
{
    return resident_segment(0x21, tick_stub_state.signature, sizeof tick_stub_state.signature);
}

void forget(uint16_t segment)
{
    uint16_t *counts[] = {&tick_stub_state.dates, &tick_stub_state.masked_dates,
                          &tick_stub_state.slices};
    for (uint16_t *count : counts) {
        *count = 0;
        store_in_resident(segment, count, sizeof *count);
    }
}

int report()
{
    uint16_t segment = stub_segment();
    if (segment == 0) {
        console_print("TICKSTUB is not resident\n");
        return 1;
    }
    uint16_t *counts[] = {&tick_stub_state.dates, &tick_stub_state.masked_dates,
                          &tick_stub_state.slices};
    uint16_t value[3];
    for (size_t i = 0; i < 3; ++i)
        value[i] = far_word(segment, near_offset(counts[i]));
    console_print("dates %x masked %x slices %x\n", value[0], value[1], value[2]);
    flush_console();
    forget(segment);
    return 0;
}

[[noreturn]] void install(uint16_t mode)
{
    tick_stub_state.mode = mode;
    tick_stub_state.old_int21 = vector(0x21);
    tick_stub_state.old_int2f = vector(0x2F);
    set_vector(0x2F, tick_stub_int2f);
    set_vector(0x21, tick_stub_int21);
    console_print("TICKSTUB resident, mode %d\n", mode);
    go_resident();
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    const char *modes[] = {"count", "mask"};
    if (argument_count == 2 && same_text(argument_list[1], "report"))
        return report();
    for (uint16_t mode = 0; argument_count == 2 && mode < 2; ++mode) {
        if (!same_text(argument_list[1], modes[mode]))
            continue;
        uint16_t segment = stub_segment();
        if (segment == 0)
            install(mode);
        tick_stub_state.mode = mode;
        store_in_resident(segment, &tick_stub_state.mode, sizeof tick_stub_state.mode);
        forget(segment);
        console_print("TICKSTUB mode %d\n", mode);
        return 0;
    }
    console_print("usage: TICKSTUB count|mask|report\n");
    return 1;
}
