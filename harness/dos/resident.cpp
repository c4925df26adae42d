#include "resident.h"

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"

bool same_text(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

uint32_t vector(uint8_t number)
{
    return static_cast<uint32_t>(far_word(0, static_cast<uint16_t>(number * 4))) |
           static_cast<uint32_t>(far_word(0, static_cast<uint16_t>(number * 4 + 2))) << 16;
}

void set_vector(uint8_t number, void (*handler)())
{
    dos_call(static_cast<uint16_t>(0x2500u | number), 0, 0,
             static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler)));
}

void store_vector(uint8_t number, uint32_t value)
{
    // In one instruction, with interrupts off: no half-written vector is ever taken.
    uint32_t at = static_cast<uint32_t>(number) * 4;
    asm volatile("pushw %%es\n\t"
                 "xorw %%dx, %%dx\n\t"
                 "movw %%dx, %%es\n\t"
                 "cli\n\t"
                 "movl %0, %%es:(%1)\n\t"
                 "sti\n\t"
                 "popw %%es"
                 :
                 : "r"(value), "r"(at)
                 : "edx", "memory");
}

uint16_t resident_segment(uint8_t number, const char *signature, size_t length)
{
    uint16_t segment = static_cast<uint16_t>(vector(number) >> 16);
    for (size_t i = 0; i < length; ++i) {
        if (far_byte(segment, near_offset(&signature[i])) != static_cast<uint8_t>(signature[i]))
            return 0;
    }
    return segment;
}

void store_in_resident(uint16_t segment, const void *field, size_t length)
{
    far_store(segment, near_offset(field), field, length);
}

extern "C" uint16_t __kept_paragraphs;

void go_resident()
{
    flush_console();
    dos_call(0x3100, 0, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&__kept_paragraphs)));
    terminate(1);
}
