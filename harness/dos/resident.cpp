#include "resident.h"

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"

namespace {

// The little-endian word at segment:offset.
uint16_t far_word(uint16_t segment, uint16_t offset)
{
    return static_cast<uint16_t>(far_byte(segment, offset) |
                                 far_byte(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

// Copies length bytes from data to segment:offset: KESPA.COM itself never writes outside
// its segment, the resident programs change their resident copies. ES is put back within
// the statement, as far_byte does.
void far_store(uint16_t segment, uint16_t offset, const void *data, size_t length)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; ++i) {
        asm volatile("pushw %%es\n\t"
                     "movw %w0, %%es\n\t"
                     "movb %b1, %%es:(%2)\n\t"
                     "popw %%es"
                     :
                     : "r"(segment), "q"(bytes[i]), "r"(static_cast<uint32_t>(offset + i))
                     : "memory");
    }
}

} // namespace

bool same_text(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool argument_is(int argument_count, char **argument_list, const char *word)
{
    return argument_count == 2 && same_text(argument_list[1], word);
}

int chosen_mode(int argument_count, char **argument_list, const char *const names[],
                size_t count, const char *usage)
{
    for (size_t i = 0; i < count; ++i) {
        if (argument_is(argument_count, argument_list, names[i]))
            return static_cast<int>(i);
    }
    console_print("usage: %s\n", usage);
    return -1;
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

void hook_vector(uint8_t number, void (*handler)(), uint32_t *old)
{
    // Kept first: the handler chains through it from the moment the vector is set, and the
    // setting is itself an INT 21h call.
    *old = vector(number);
    set_vector(number, handler);
}

uint16_t resident_segment(const resident_program &program)
{
    uint16_t segment = static_cast<uint16_t>(vector(program.found_through) >> 16);
    const uint8_t *signature = static_cast<const uint8_t *>(program.state);
    for (size_t i = 0; i < signature_length; ++i) {
        if (far_byte(segment, near_offset(&signature[i])) != signature[i])
            return 0;
    }
    return segment;
}

uint16_t read_resident(const resident_program &program, void *copy)
{
    uint16_t segment = resident_segment(program);
    if (segment == 0) {
        console_print("%s is not resident\n", program.name);
        return 0;
    }
    uint8_t *bytes = static_cast<uint8_t *>(copy);
    for (size_t i = 0; i < program.state_size; ++i)
        bytes[i] = far_byte(segment, static_cast<uint16_t>(near_offset(program.state) + i));
    return segment;
}

void store_in_resident(uint16_t segment, const void *field, size_t length)
{
    far_store(segment, near_offset(field), field, length);
}

void forget_in_resident(uint16_t segment, uint16_t *const fields[], size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        *fields[i] = 0;
        store_in_resident(segment, fields[i], sizeof *fields[i]);
    }
}

bool resident_takes_mode(const resident_program &program, uint16_t *mode_field, uint16_t mode,
                         uint16_t *const counts[], size_t count)
{
    uint16_t segment = resident_segment(program);
    if (segment == 0)
        return false;
    *mode_field = mode;
    store_in_resident(segment, mode_field, sizeof *mode_field);
    forget_in_resident(segment, counts, count);
    console_print("%s mode %d\n", program.name, mode);
    return true;
}

extern "C" uint16_t __kept_paragraphs;

void go_resident()
{
    flush_console();
    dos_call(0x3100, 0, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&__kept_paragraphs)));
    terminate(1);
}

void go_resident_in_mode(const resident_program &program, uint16_t mode)
{
    console_print("%s resident, mode %d\n", program.name, mode);
    go_resident();
}
