#include "resident.h"

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"

// The paragraphs that stay in memory, from the PSP to the stack (kespa.ld).
extern "C" uint16_t __kept_paragraphs;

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
        // The range has to end within the segment: the address is not wrapped to 16 bits.
        asm volatile("pushw %%es\n\t"
                     "movw %w0, %%es\n\t"
                     "movb %b1, %%es:(%2)\n\t"
                     "popw %%es"
                     :
                     : "r"(segment), "q"(bytes[i]), "r"(static_cast<uint32_t>(offset + i))
                     : "memory");
    }
}

[[noreturn]] void go_resident()
{
    commit_console();
    dos_call(0x3100, 0, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&__kept_paragraphs)));
    terminate(1);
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

int chosen_mode(const resident_program &program, int argument_count, char **argument_list)
{
    const char *name = program.modes;
    // One pass per name in the list. For "mask" in "count|mask", pass 0 fails at 'c' and skips
    // past the bar, pass 1 reaches the end of both and returns 1. "co" names nothing, as it ends
    // inside "count".
    for (int mode = 0; argument_count == 2 && *name != '\0'; ++mode) {
        const char *argument = argument_list[1];
        while (*argument != '\0' && *name != '|' && *argument == *name) {
            ++argument;
            ++name;
        }
        if (*argument == '\0' && (*name == '|' || *name == '\0'))
            return mode;
        while (*name != '\0' && *name++ != '|') {
        }
    }
    console_print("usage: %s %s|report\n", program.name, program.modes);
    return -1;
}

uint32_t vector(uint8_t number)
{
    // Four bytes a vector from address 0, offset word first: INT 21h has its offset at 84h and its
    // segment at 86h.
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
    // Written directly, since DOS would take the segment from DS and this vector may point
    // anywhere. Interrupts are on afterwards, whatever they were before.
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

uint16_t resident_segment(const resident_program &program)
{
    // Only the segment half counts. If another program has hooked this vector since, its segment
    // is examined instead and the resident copy is not found.
    uint16_t segment = static_cast<uint16_t>(vector(program.found_through) >> 16);
    const uint8_t *signature = static_cast<const uint8_t *>(program.state);
    for (size_t i = 0; i < signature_length; ++i) {
        if (far_byte(segment, near_offset(&signature[i])) != signature[i])
            return 0;
    }
    return segment;
}

int report_resident(const resident_program &program, int (*report)(uint16_t segment))
{
    uint16_t segment = resident_segment(program);
    if (segment == 0) {
        console_print("%s is not resident\n", program.name);
        return 1;
    }
    uint8_t *bytes = static_cast<uint8_t *>(program.state);
    // The whole state is overwritten, so report can read this copy's fields directly; what it
    // changes in them has to be stored in the resident copy separately.
    for (size_t i = 0; i < program.state_size; ++i)
        bytes[i] = far_byte(segment, static_cast<uint16_t>(near_offset(program.state) + i));
    return report(segment);
}

void store_in_resident(uint16_t segment, const void *field, size_t length)
{
    // The field's own offset is the destination, so it must lie in the program's state, not on the
    // stack.
    far_store(segment, near_offset(field), field, length);
}

void forget_in_resident(uint16_t segment, uint16_t *const fields[], size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        *fields[i] = 0;
        store_in_resident(segment, fields[i], sizeof *fields[i]);
    }
}

void install_resident(const resident_program &program)
{
    for (const resident_hook &hook : program.hooks) {
        if (hook.handler == nullptr)
            break;
        // Kept first: the handler chains through it from the moment the vector is set, and
        // the setting is itself an INT 21h call.
        *hook.old = vector(hook.number);
        set_vector(hook.number, hook.handler);
    }
    if (program.mode != nullptr)
        console_print("%s resident, mode %d\n", program.name, *program.mode);
    else
        console_print("%s resident\n", program.name);
    go_resident();
}

int take_mode(const resident_program &program, uint16_t mode)
{
    // Set before the search: this copy's field is what gets installed, or what is copied to the
    // resident one below.
    if (program.mode != nullptr)
        *program.mode = mode;
    uint16_t segment = resident_segment(program);
    if (segment == 0)
        install_resident(program);
    if (program.mode == nullptr)
        return 0;
    store_in_resident(segment, program.mode, sizeof *program.mode);
    size_t count = 0;
    while (count < 4 && program.counts[count] != nullptr)
        ++count;
    // Cleared after the mode is stored, so that nothing counted under the old mode remains.
    forget_in_resident(segment, program.counts, count);
    console_print("%s mode %d\n", program.name, mode);
    return 0;
}

int resident_main(const resident_program &program, int argument_count, char **argument_list,
                  int (*report)(uint16_t segment))
{
    if (argument_is(argument_count, argument_list, "report"))
        return report_resident(program, report);
    int mode = chosen_mode(program, argument_count, argument_list);
    // -1 is caught before the cast, which would turn it into mode 65535.
    return mode < 0 ? 1 : take_mode(program, static_cast<uint16_t>(mode));
}
