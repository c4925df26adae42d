// WDTSTUB.COM, test-only: a resident stand-in for a BIOS that accepts INT 15h, AH = C3h.
//   WDTSTUB record    accept and record each request (the first run goes resident)
//   WDTSTUB restart   also end the running program BX seconds after the request
//   WDTSTUB quick     also end the running program on its first DOS call after it
//   WDTSTUB silent    record each request and return from it untouched: AX and the flags
//                     as the caller left them, as a BIOS handler that ignores it does
//   WDTSTUB report    print what was recorded since the last report, and forget it
// Every mode also counts the commits of handle 1 (INT 21h AH = 68h) in all, and before the
// last request, and records the ticks of the last request and of the first commit after
// it; choosing a mode starts the count afresh.
#include <stddef.h>
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"
#include "../../harness/dos/resident.h"

// The handlers (wdt_stub_handlers.S).
extern "C" void stub_int15(), stub_int21();

// The state, as wdt_stub_handlers.S lays it out.
extern "C" struct stub_record {
    char signature[8];
    uint16_t mode;
    uint16_t calls;
    uint16_t ax;
    uint16_t bx;
    uint16_t armed;
    uint16_t restarts;
    uint32_t restart_ticks;
    uint32_t arm_tick;
    uint32_t deadline;
    uint32_t old_int15;
    uint32_t old_int21;
    uint16_t commits;
    uint16_t commits_at_request;
    uint32_t first_commit_tick;
} stub_state;
static_assert(offsetof(stub_record, mode) == 8 && offsetof(stub_record, restart_ticks) == 20 &&
              offsetof(stub_record, old_int15) == 32 && offsetof(stub_record, commits) == 40 &&
              offsetof(stub_record, first_commit_tick) == 44 && sizeof(stub_record) == 48);

namespace {

int report(uint16_t segment)
{
    // The first commit after the request, in ticks after it; -1: none came.
    int committed_after =
        stub_state.first_commit_tick == 0xFFFFFFFFu
            ? -1
            : static_cast<int>(stub_state.first_commit_tick - stub_state.arm_tick);
    console_print("calls %d ax %4.4x bx %4.4x restarts %d ticks %d commits %d before %d "
                  "at %4.4x%4.4x committed %d\n",
                  stub_state.calls, stub_state.ax, stub_state.bx, stub_state.restarts,
                  static_cast<int>(stub_state.restart_ticks), stub_state.commits,
                  stub_state.commits_at_request, static_cast<uint16_t>(stub_state.arm_tick >> 16),
                  static_cast<uint16_t>(stub_state.arm_tick), committed_after);
    uint16_t *const recorded[] = {&stub_state.calls, &stub_state.restarts, &stub_state.armed,
                                  &stub_state.commits, &stub_state.commits_at_request};
    forget_in_resident(segment, recorded, 5);
    stub_state.restart_ticks = 0;
    store_in_resident(segment, &stub_state.restart_ticks, sizeof stub_state.restart_ticks);
    return 0;
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    // Found through INT 15h, which points into the resident copy. A new mode forgets the
    // commits: not the last report's own, to its file.
    const resident_program wdt_stub = {
        "WDTSTUB", 0x15, &stub_state, sizeof stub_state,
        {{0x15, stub_int15, &stub_state.old_int15}, {0x21, stub_int21, &stub_state.old_int21}},
        "record|restart|quick|silent", &stub_state.mode, {&stub_state.commits}};
    return resident_main(wdt_stub, argument_count, argument_list, report);
}
