// WDTSTUB.COM, test-only: a resident stand-in for a BIOS that accepts INT 15h, AH = C3h.
//   WDTSTUB record    accept and record each request (the first run goes resident)
//   WDTSTUB restart   also end the running program BX seconds after the request
//   WDTSTUB quick     also end the running program on its first DOS call after it
//   WDTSTUB report    print what was recorded since the last report, and forget it
// Every mode also counts the commits of handle 1 (INT 21h AH = 68h) in all, and before the
// last request; choosing a mode starts the count afresh.
// The start-up hands the command line to kespa_main, the entry routine of every program
// built on platform/dos.
#include <stddef.h>
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../platform/dos_services.h"
#include "../../platform/portable/console.h"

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
};
static_assert(offsetof(stub_record, mode) == 8 && offsetof(stub_record, restart_ticks) == 20 &&
              offsetof(stub_record, old_int15) == 32 && offsetof(stub_record, commits) == 40 &&
              sizeof(stub_record) == 44);

} // namespace

extern "C" {
extern stub_record stub_state;
void stub_int15();
void stub_int21();
}

namespace {

bool same_text(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

void far_store(uint16_t segment, uint16_t offset, const void *data, size_t length)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; ++i) {
        uint32_t at = static_cast<uint32_t>(offset + i);
        asm volatile("pushw %%es\n\t"
                     "movw %w0, %%es\n\t"
                     "movb %b1, %%es:(%2)\n\t"
                     "popw %%es"
                     :
                     : "r"(segment), "q"(bytes[i]), "r"(at)
                     : "memory");
    }
}

// The segment of the resident copy, or 0 when none is there: INT 15h points into it.
uint16_t resident_segment()
{
    uint16_t segment = far_word(0, 0x15 * 4 + 2);
    for (size_t i = 0; i < sizeof stub_state.signature; ++i) {
        uint16_t at = static_cast<uint16_t>(near_offset(&stub_state.signature[i]));
        if (far_byte(segment, at) != static_cast<uint8_t>(stub_state.signature[i]))
            return 0;
    }
    return segment;
}

void read_resident(uint16_t segment, stub_record *record)
{
    uint8_t *bytes = reinterpret_cast<uint8_t *>(record);
    for (size_t i = 0; i < sizeof *record; ++i)
        bytes[i] = far_byte(segment, static_cast<uint16_t>(near_offset(&stub_state) + i));
}

void store_field(uint16_t segment, const void *field, size_t length)
{
    size_t at = near_offset(field);
    far_store(segment, static_cast<uint16_t>(at), field, length);
}

int report()
{
    uint16_t segment = resident_segment();
    if (segment == 0) {
        console_print("WDTSTUB is not resident\n");
        return 1;
    }
    stub_record record;
    read_resident(segment, &record);
    console_print("calls %d ax %4.4x bx %4.4x restarts %d ticks %d commits %d before %d\n",
                  record.calls, record.ax, record.bx, record.restarts,
                  static_cast<int>(record.restart_ticks), record.commits,
                  record.commits_at_request);
    // Forget it, through this copy's own fields at the same offsets.
    stub_state.calls = 0;
    stub_state.restarts = 0;
    stub_state.armed = 0;
    stub_state.restart_ticks = 0;
    stub_state.commits = 0;
    stub_state.commits_at_request = 0;
    store_field(segment, &stub_state.commits, sizeof stub_state.commits);
    store_field(segment, &stub_state.commits_at_request, sizeof stub_state.commits_at_request);
    store_field(segment, &stub_state.calls, sizeof stub_state.calls);
    store_field(segment, &stub_state.restarts, sizeof stub_state.restarts);
    store_field(segment, &stub_state.armed, sizeof stub_state.armed);
    store_field(segment, &stub_state.restart_ticks, sizeof stub_state.restart_ticks);
    return 0;
}

void set_vector(uint8_t number, void (*handler)())
{
    dos_call(static_cast<uint16_t>(0x2500u | number), 0, 0,
             static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler)));
}

uint32_t vector(uint8_t number)
{
    return static_cast<uint32_t>(far_word(0, static_cast<uint16_t>(number * 4))) |
           static_cast<uint32_t>(far_word(0, static_cast<uint16_t>(number * 4 + 2))) << 16;
}

extern "C" uint16_t __kept_paragraphs;

[[noreturn]] void go_resident(uint16_t mode)
{
    stub_state.mode = mode;
    stub_state.old_int15 = vector(0x15);
    stub_state.old_int21 = vector(0x21);
    set_vector(0x15, stub_int15);
    set_vector(0x21, stub_int21);
    console_print("WDTSTUB resident, mode %d\n", mode);
    flush_console();
    // Keeps the whole image: the handlers, their state and the rest, a few KiB.
    dos_call(0x3100, 0, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&__kept_paragraphs)));
    terminate(1);
}

} // namespace

int kespa_main(int argument_count, char **argument_list)
{
    const char *modes[] = {"record", "restart", "quick"};
    if (argument_count == 2 && same_text(argument_list[1], "report"))
        return report();
    for (uint16_t mode = 0; argument_count == 2 && mode < 3; ++mode) {
        if (!same_text(argument_list[1], modes[mode]))
            continue;
        uint16_t segment = resident_segment();
        if (segment == 0)
            go_resident(mode);
        stub_state.mode = mode;
        store_field(segment, &stub_state.mode, sizeof stub_state.mode);
        // The commits counted from here on: not the last report's own, to its file.
        stub_state.commits = 0;
        store_field(segment, &stub_state.commits, sizeof stub_state.commits);
        console_print("WDTSTUB mode %d\n", mode);
        return 0;
    }
    console_print("usage: WDTSTUB record|restart|quick|report\n");
    return 1;
}
