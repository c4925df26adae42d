// GLOVEBOX.COM, test-only: call_interrupt against services that clobber registers, return
// with their own flags or on another stack (INT 61h-63h, hooked for the run and put back).
// Prints one line per check and ends with status 0 when all held, 1 otherwise.
#include <stddef.h>
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"
#include "../../harness/dos/resident.h"

namespace {

// The layout is fixed: five 32-bit fields fill bytes 0 to 19 and six 16-bit ones bytes 20 to 31,
// so esp_before falls at 32 without padding. Moving or resizing a field breaks the assertion
// below.
struct probe_record {
    uint32_t ebp, ebx, esi, edi, esp;
    uint16_t ds, es, fs, gs, ss, flags;
    uint32_t esp_before;
};
static_assert(offsetof(probe_record, ds) == 20 && offsetof(probe_record, esp_before) == 32);

} // namespace

extern "C" {
extern probe_record probe_after;
extern register_block interrupt_exchange;
extern uint16_t interrupt_exchange_number;
void probe_interrupt();
void hostile_service();
void quiet_service();
void stack_losing_service();
}

namespace {

int failures;

void expect(bool condition, const char *service, const char *what)
{
    console_print("%s %s: %s\n", condition ? "ok  " : "FAIL", service, what);
    if (!condition)
        ++failures;
}

// A mask of 0 asks for equal registers, 0xFFFF for every bit inverted: 0x0123 must come back as
// 0xFEDC. Carry is left out, as check_service compares it on its own.
bool same_registers(const register_block &a, const register_block &b, uint16_t mask)
{
    return a.ax == (b.ax ^ mask) && a.bx == (b.bx ^ mask) && a.cx == (b.cx ^ mask) &&
           a.dx == (b.dx ^ mask) && a.si == (b.si ^ mask) && a.di == (b.di ^ mask);
}

// What the compiled code relies on after any interrupt, seen through the probe.
void expect_restored(const char *service, uint16_t number)
{
    // probe_interrupt takes no arguments, so the registers and the interrupt number must be in
    // these globals before the call.
    interrupt_exchange = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0};
    interrupt_exchange_number = number;
    probe_interrupt();
    const probe_record &after = probe_after;
    uint16_t ours = own_segment();
    // Each value has a nonzero upper half, so a register cut to its low 16 bits fails too.
    expect(after.ebp == 0x13572468 && after.ebx == 0x11112222 && after.esi == 0x33334444 &&
               after.edi == 0x55556666,
           service, "EBP, EBX, ESI, EDI kept whole");
    expect(after.esp == after.esp_before && (after.esp >> 16) == 0, service,
           "ESP back, upper half zero");
    expect(after.ds == ours && after.es == ours && after.ss == ours, service, "DS, ES, SS back");
    expect(after.fs == 0x0040 && after.gs == 0xB800, service, "FS, GS back");
    expect((after.flags & 0x0400) == 0, service, "direction flag clear");
}

void check_service(const char *service, uint16_t number, uint16_t mask, uint16_t carry)
{
    // The carry of 7 matches neither expected value, so a request merely copied to the result
    // fails the carry check.
    register_block request = {0x0123, 0x4567, 0x89AB, 0xCDEF, 0x1357, 0x2468, 7};
    register_block result = {};
    call_interrupt(number, &request, &result);
    expect(same_registers(result, request, mask), service,
           mask == 0 ? "AX..DI come back as the service left them (untouched)"
                     : "AX..DI come back as the service left them (inverted)");
    expect(result.carry == carry, service, carry != 0 ? "carry 1" : "carry 0");
    expect_restored(service, number);
}

} // namespace

int tool_main(int, char **)
{
    const uint8_t numbers[] = {0x61, 0x62, 0x63};
    uint32_t saved[3];
    for (int i = 0; i < 3; ++i)
        saved[i] = vector(numbers[i]);
    set_vector(0x61, hostile_service);
    set_vector(0x62, quiet_service);
    set_vector(0x63, stack_losing_service);

    check_service("hostile", 0x61, 0xFFFF, 1);
    check_service("quiet", 0x62, 0, 0);
    check_service("stack-losing", 0x63, 0, 0);
    // Only the low 8 bits name the interrupt.
    check_service("hostile as 161h", 0x161, 0xFFFF, 1);

    // The vectors must be put back before the program ends, or they would point into memory DOS
    // has freed. A failed check only raises the count, so the run still gets here.
    for (int i = 0; i < 3; ++i)
        store_vector(numbers[i], saved[i]);
    console_print("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
