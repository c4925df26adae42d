// KBENCH.COM, benchmark-only: a resident watcher of one KESPA.COM run (hook_handlers.S).
//   KBENCH install   go resident (the timer's channel 0 is set to mode 2, same rate, so
//                    that its count runs evenly through each tick)
//   KBENCH report    print what was noted for the last run, in hexadecimal, and forget it
#include <stddef.h>
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"
#include "../../harness/dos/resident.h"

// The handlers (hook_handlers.S).
extern "C" void hook_int15(), hook_int21();

// The state, as hook_handlers.S lays it out.
extern "C" struct hook_record {
    char signature[8];
    uint16_t phase;
    uint16_t in_exec;
    uint32_t values[12]; // five times (ticks, sub-tick), writes, bytes
    uint32_t old_int15;
    uint32_t old_int21;
    uint32_t time_reads; // printed as value 12
    uint32_t commits;    // printed as value 13
} hook_state;
static_assert(offsetof(hook_record, values) == 12 && offsetof(hook_record, old_int15) == 60 &&
              offsetof(hook_record, time_reads) == 68 && sizeof(hook_record) == 76);

namespace {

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

int report(uint16_t segment)
{
    console_print("phase %d\n", hook_state.phase);
    uint32_t values[14];
    for (size_t i = 0; i < 12; ++i)
        values[i] = hook_state.values[i];
    values[12] = hook_state.time_reads;
    values[13] = hook_state.commits;
    for (uint16_t i = 0; i < 14; ++i) {
        console_print("value %d %4.4x%4.4x\n", i, static_cast<uint16_t>(values[i] >> 16),
                      static_cast<uint16_t>(values[i]));
    }
    // Ready for the next run: phase 0.
    hook_state.phase = 0;
    store_in_resident(segment, &hook_state.phase, sizeof hook_state.phase);
    return 0;
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    const resident_program kbench = {"KBENCH", 0x21, &hook_state, sizeof hook_state,
                                     {{0x15, hook_int15, &hook_state.old_int15},
                                      {0x21, hook_int21, &hook_state.old_int21}},
                                     "install"};
    // The timer set once, before the watcher goes resident.
    if (argument_is(argument_count, argument_list, "install") && resident_segment(kbench) == 0)
        timer_mode_two();
    return resident_main(kbench, argument_count, argument_list, report);
}
