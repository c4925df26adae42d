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

// The tick's low word, read with interrupts held off so that INT 08h cannot change it
// half-way; the interrupt flag is put back as it was.
uint16_t bios_tick()
{
    uint16_t tick;
    asm volatile("pushfw\n\t"
                 "cli\n\t"
                 "pushw %%es\n\t"
                 "movw $0x40, %0\n\t"
                 "movw %0, %%es\n\t"
                 "movw %%es:0x6C, %0\n\t"
                 "popw %%es\n\t"
                 "popfw"
                 : "=r"(tick)
                 :
                 : "memory");
    return tick;
}
