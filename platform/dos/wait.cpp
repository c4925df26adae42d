// The wait between two readings on DOS. The DOS clock moves only with the BIOS timer tick
// (INT 08h, 18.2 a second, counted at 0040:006Ch): until the tick has moved since the wait
// before, the next reading cannot differ. Where it is safe the processor halts until the
// next interrupt; where a multitasker offers it, the time slice is given back instead;
// anywhere else the countdown reads the clock back to back, as it always has.
#include "../services.h"
#include "dos.h"

namespace {

bool probed;
bool slice_offered;  // INT 2Fh AX = 1680h answers AL = 0: a multitasker (Windows, OS/2, ...)
bool tick_known;
bool tick_advancing; // the tick has been seen to move between two waits of this run
uint16_t last_tick;  // the low word of the tick at the end of the wait before

// Machine status word bit 0: protected mode, which for a DOS program means V86 mode under
// a memory manager or a multitasker. HLT there traps to the monitor, whose handling is
// unknown, and the flags and the interrupt controller seen are virtual ones.
bool protected_mode()
{
    uint16_t status;
    asm volatile("smsw %0" : "=r"(status));
    return (status & 1) != 0;
}

bool interrupts_enabled()
{
    uint16_t flags;
    asm volatile("pushfw\n\t"
                 "popw %0"
                 : "=r"(flags));
    return (flags & 0x0200) != 0;
}

// IRQ 0, the timer, unmasked at the master interrupt controller (port 21h, bit 0).
bool timer_unmasked()
{
    uint8_t mask;
    asm volatile("inb $0x21, %0" : "=a"(mask));
    return (mask & 1) == 0;
}

// Halts until the next interrupt unless the tick has already moved away from tick. The
// comparison runs with interrupts off and STI takes effect only after the instruction
// that follows it, HLT: a tick that comes after the comparison wakes the HLT instead of
// slipping in before it, which would leave the processor halted a whole tick too long.
// Only called with interrupts enabled: STI then changes nothing the program had.
void halt_unless_moved(uint16_t tick)
{
    asm volatile("cli\n\t"
                 "pushw %%es\n\t"
                 "movw $0x40, %%ax\n\t"
                 "movw %%ax, %%es\n\t"
                 "cmpw %%es:0x6C, %0\n\t"
                 "popw %%es\n\t"
                 "jne 1f\n\t"
                 "sti\n\t"
                 "hlt\n\t"
                 "jmp 2f\n"
                 "1:\n\t"
                 "sti\n"
                 "2:"
                 :
                 : "r"(tick)
                 : "ax", "memory", "cc");
}

bool release_time_slice()
{
    register_block registers = {0x1680, 0, 0, 0, 0, 0, 0};
    call_interrupt(0x2F, &registers, &registers);
    return (registers.ax & 0xFF) == 0;
}

} // namespace

void wait_for_clock()
{
    if (!probed) {
        probed = true;
        slice_offered = release_time_slice();
        return;
    }
    if (slice_offered) {
        release_time_slice();
        return;
    }
    // WARNING: HLT with interrupts disabled, or with no interrupt to come, halts the
    // machine for good. Each of these checks keeps that from happening; where one fails
    // the countdown spins as before.
    if (protected_mode() || !interrupts_enabled() || !timer_unmasked())
        return;
    uint16_t tick = bios_tick();
    if (!tick_known || tick != last_tick) {
        tick_advancing = tick_known;
        tick_known = true;
        last_tick = tick;
        return; // the clock may have moved since the last reading: read it at once
    }
    if (!tick_advancing)
        return;
    halt_unless_moved(tick);
    last_tick = bios_tick();
    // Woken by another interrupt, the tick still where it was: it may have stopped. Halt
    // again only once it is seen moving.
    if (last_tick == tick)
        tick_advancing = false;
}
