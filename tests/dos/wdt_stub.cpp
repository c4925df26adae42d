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

// The resident copy, or 0 when none is there: INT 15h points into it.
uint16_t stub_segment()
{
    return resident_segment(0x15, stub_state.signature, sizeof stub_state.signature);
}

void read_resident(uint16_t segment, stub_record *record)
{
    uint8_t *bytes = reinterpret_cast<uint8_t *>(record);
    for (size_t i = 0; i < sizeof *record; ++i)
        bytes[i] = far_byte(segment, static_cast<uint16_t>(near_offset(&stub_state) + i));
}

int report()
{
    uint16_t segment = stub_segment();
    if (segment == 0) {
        console_print("WDTSTUB is not resident\n");
        return 1;
    }
    stub_record record;
    read_resident(segment, &record);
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
    // Forget it, through this copy's own fields at the same offsets.
    stub_state.calls = 0;
    stub_state.restarts = 0;
    stub_state.armed = 0;
    stub_state.restart_ticks = 0;
    stub_state.commits = 0;
    stub_state.commits_at_request = 0;
    store_in_resident(segment, &stub_state.commits, sizeof stub_state.commits);
    store_in_resident(segment, &stub_state.commits_at_request,
                      sizeof stub_state.commits_at_request);
    store_in_resident(segment, &stub_state.calls, sizeof stub_state.calls);
    store_in_resident(segment, &stub_state.restarts, sizeof stub_state.restarts);
    store_in_resident(segment, &stub_state.armed, sizeof stub_state.armed);
    store_in_resident(segment, &stub_state.restart_ticks, sizeof stub_state.restart_ticks);
    return 0;
}

[[noreturn]] void install(uint16_t mode)
{
    stub_state.mode = mode;
    stub_state.old_int15 = vector(0x15);
    stub_state.old_int21 = vector(0x21);
    set_vector(0x15, stub_int15);
    set_vector(0x21, stub_int21);
    console_print("WDTSTUB resident, mode %d\n", mode);
    go_resident();
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    const char *modes[] = {"record", "restart", "quick"};
    if (argument_count == 2 && same_text(argument_list[1], "report"))
        return report();
    for (uint16_t mode = 0; argument_count == 2 && mode < 3; ++mode) {
        if (!same_text(argument_list[1], modes[mode]))
            continue;
        uint16_t segment = stub_segment();
        if (segment == 0)
            install(mode);
        stub_state.mode = mode;
        store_in_resident(segment, &stub_state.mode, sizeof stub_state.mode);
        // The commits counted from here on: not the last report's own, to its file.
        stub_state.commits = 0;
        store_in_resident(segment, &stub_state.commits, sizeof stub_state.commits);
        console_print("WDTSTUB mode %d\n", mode);
        return 0;
    }
    console_print("usage: WDTSTUB record|restart|quick|report\n");
    return 1;
}
