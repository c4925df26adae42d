// KBENCH.COM, benchmark-only: a resident watcher of one KESPA.COM run (hook_handlers.S).
//   KBENCH install   go resident (the timer's channel 0 is set to mode 2, same rate, so
//                    that its count runs evenly through each tick)
//   KBENCH report    print what was noted for the last run, in hexadecimal, and forget it
#include <stddef.h>
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"
#include "../../harness/dos/resident.h"

namespace {

struct hook_record {
    char signature[8];
    uint16_t phase;
    uint16_t in_exec;
    uint32_t values[12]; // five times (ticks, sub-tick), writes, bytes
    uint32_t old_int15;
    uint32_t old_int21;
    uint32_t time_reads; // printed as value 12
    uint32_t commits;    // printed as value 13
};
static_assert(offsetof(hook_record, values) == 12 && offsetof(hook_record, old_int15) == 60 &&
              offsetof(hook_record, time_reads) == 68 && sizeof(hook_record) == 76);

} // namespace

extern "C" {
extern hook_record hook_state;
void hook_int15();
void hook_int21();
}

namespace {

uint16_t hook_segment()
{
    return resident_segment(0x21, hook_state.signature, sizeof hook_state.signature);
}

void timer_mode_two()
{
    asm volatile("pushfw\n\t"
                 "cli\n\t"
                 "movb $0x34, %%al\n\t"
                 "outb %%al, $0x43\n\t"
                 "xorb %%al, %%al\n\t"
                 "outb %%al, $0x40\n\t"
                 "outb %%al, $0x40\n\t"
                 "popfw"
                 :
                 :
                 : "eax", "memory");
}

int report()
{
    uint16_t segment = hook_segment();
    if (segment == 0) {
        console_print("KBENCH is not resident\n");
        return 1;
    }
    uint16_t base = near_offset(&hook_state);
    console_print("phase %d\n", far_word(segment, static_cast<uint16_t>(base + 8)));
    for (uint16_t i = 0; i < 14; ++i) {
        uint16_t at = static_cast<uint16_t>(base + (i < 12 ? 12 + i * 4 : 68 + (i - 12) * 4));
        console_print("value %d %4.4x%4.4x\n", i, far_word(segment, static_cast<uint16_t>(at + 2)),
                      far_word(segment, at));
    }
    // Ready for the next run: phase 0.
    hook_state.phase = 0;
    store_in_resident(segment, &hook_state.phase, sizeof hook_state.phase);
    return 0;
}

[[noreturn]] void install()
{
    hook_state.old_int15 = vector(0x15);
    hook_state.old_int21 = vector(0x21);
    timer_mode_two();
    set_vector(0x15, hook_int15);
    set_vector(0x21, hook_int21);
    console_print("KBENCH resident\n");
    go_resident();
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    if (argument_count == 2 && same_text(argument_list[1], "report"))
        return report();
    if (argument_count == 2 && same_text(argument_list[1], "install")) {
        if (hook_segment() == 0)
            install();
        return 0;
    }
    console_print("usage: KBENCH install|report\n");
    return 1;
}
