// WDTSTUB.COM, test-only: a resident stand-in for a BIOS that accepts INT 15h, AH = C3h.
//   WDTSTUB record    accept and record each request (the first run goes resident)
//   WDTSTUB restart   also end the running program BX seconds after the request
//   WDTSTUB quick     also end the running program on its first DOS call after it
//   WDTSTUB report    print what was recorded since the last report, and forget it
// Every mode also counts the commits of handle 1 (INT 21h AH = 68h) in all, and before the
// last request, and records the ticks of the last request and of the first commit after
// it; choosing a mode starts the count afresh.
#include <stddef.h>
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"
#include "../../harness/dos/resident.h"

namespace {

struct stub_record {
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
};
static_assert(offsetof(stub_record, mode) == 8 && offsetof(stub_record, restart_ticks) == 20 &&
              offsetof(stub_record, old_int15) == 32 && offsetof(stub_record, commits) == 40 &&
              offsetof(stub_record, first_commit_tick) == 44 && sizeof(stub_record) == 48);

} // namespace

extern "C" {
extern stub_record stub_state;
void stub_int15();
void stub_int21();
}

namespace {

// INT 15h points into the resident copy.
const resident_program wdt_stub = {"WDTSTUB", 0x15, &stub_state, sizeof stub_state};

int report()
{
    stub_record record;
    uint16_t segment = read_resident(wdt_stub, &record);
    if (segment == 0)
        return 1;
    // The first commit after the request, in ticks after it; -1: none came.
    int committed_after = record.first_commit_tick == 0xFFFFFFFFu
                              ? -1
                              : static_cast<int>(record.first_commit_tick - record.arm_tick);
    console_print("calls %d ax %4.4x bx %4.4x restarts %d ticks %d commits %d before %d "
                  "at %4.4x%4.4x committed %d\n",
                  record.calls, record.ax, record.bx, record.restarts,
                  static_cast<int>(record.restart_ticks), record.commits,
                  record.commits_at_request, static_cast<uint16_t>(record.arm_tick >> 16),
                  static_cast<uint16_t>(record.arm_tick), committed_after);
    uint16_t *const recorded[] = {&stub_state.calls, &stub_state.restarts, &stub_state.armed,
                                  &stub_state.commits, &stub_state.commits_at_request};
    forget_in_resident(segment, recorded, 5);
    stub_state.restart_ticks = 0;
    store_in_resident(segment, &stub_state.restart_ticks, sizeof stub_state.restart_ticks);
    return 0;
}

[[noreturn]] void install(uint16_t mode)
{
    stub_state.mode = mode;
    hook_vector(0x15, stub_int15, &stub_state.old_int15);
    hook_vector(0x21, stub_int21, &stub_state.old_int21);
    go_resident_in_mode(wdt_stub, mode);
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    if (argument_is(argument_count, argument_list, "report"))
        return report();
    const char *const modes[] = {"record", "restart", "quick"};
    int mode = chosen_mode(argument_count, argument_list, modes, 3,
                           "WDTSTUB record|restart|quick|report");
    if (mode < 0)
        return 1;
    // The commits counted from here on: not the last report's own, to its file.
    uint16_t *const counted[] = {&stub_state.commits};
    if (!resident_takes_mode(wdt_stub, &stub_state.mode, static_cast<uint16_t>(mode), counted, 1))
        install(static_cast<uint16_t>(mode));
    return 0;
}
