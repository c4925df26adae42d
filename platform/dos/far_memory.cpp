#include "dos.h"

uint16_t own_segment()
{
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    return segment;
}

// ES is put back inside the same statement: the compiled code takes ES to be DS.
uint8_t far_byte(uint16_t segment, uint16_t offset)
{
    uint8_t value;
    asm volatile("pushw %%es\n\t"
                 "movw %w1, %%es\n\t"
                 "movb %%es:(%2), %0\n\t"
                 "popw %%es"
                 : "=q"(value)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

void set_far_byte(uint16_t segment, uint16_t offset, uint8_t value)
{
    asm volatile("pushw %%es\n\t"
                 "movw %w0, %%es\n\t"
                 "movb %2, %%es:(%1)\n\t"
                 "popw %%es"
                 :
                 : "r"(segment), "r"(static_cast<uint32_t>(offset)), "q"(value)
                 : "memory");
}

namespace {

// The BIOS timer tick count (0040:006Ch), read whole with interrupts held off so that
// INT 08h cannot change it half-way; the interrupt flag is put back as it was.
uint32_t tick_count()
{
    uint32_t count;
    asm volatile("pushfw\n\t"
                 "cli\n\t"
                 "pushw %%es\n\t"
                 "movw $0x40, %w0\n\t"
                 "movw %w0, %%es\n\t"
                 "movl %%es:0x6C, %0\n\t"
                 "popw %%es\n\t"
                 "popfw"
                 : "=r"(count)
                 :
                 : "memory");
    return count;
}

uint32_t last_count;
uint32_t days_passed; // the ticks of the midnights passed since the first reading

} // namespace

uint16_t bios_tick()
{
    return static_cast<uint16_t>(tick_count());
}

// The BIOS goes back to 0 at midnight, after 1800B0h ticks; a count lower than the last
// reading means a midnight came between (a run reads it many times a second).
uint32_t run_tick()
{
    uint32_t count = tick_count();
    if (count < last_count)
        days_passed += bios_ticks_per_day;
    last_count = count;
    return count + days_passed;
}

uint32_t interrupt_vector(uint8_t number)
{
    uint32_t value;
    asm volatile("pushw %%es\n\t"
                 "xorw %w0, %w0\n\t"
                 "movw %w0, %%es\n\t"
                 "movl %%es:(%1), %0\n\t"
                 "popw %%es"
                 : "=&r"(value)
                 : "r"(static_cast<uint32_t>(number) * 4)
                 : "memory");
    return value;
}

void set_interrupt_vector(uint8_t number, uint32_t value)
{
    asm volatile("pushfw\n\t"
                 "cli\n\t"
                 "pushw %%es\n\t"
                 "pushw $0\n\t"
                 "popw %%es\n\t"
                 "movl %0, %%es:(%1)\n\t"
                 "popw %%es\n\t"
                 "popfw"
                 :
                 : "r"(value), "r"(static_cast<uint32_t>(number) * 4)
                 : "memory");
}

uint32_t own_vector(void (*routine)())
{
    return static_cast<uint32_t>(own_segment()) << 16 |
           static_cast<uint16_t>(reinterpret_cast<uintptr_t>(routine));
}
