// EXECDENY.COM, test-only: a resident stand-in for a file that DOS finds but refuses to load
// ("access denied", error 5), which DOSBox never reports by itself.
//   EXECDENY PATH     go resident and refuse every EXEC of PATH (the name as the program
//                     passes it, case ignored) from then on
//   EXECDENY report   print how many loads were refused since the last report, and forget
// Install it after other programs that hook INT 21h: report finds it through that vector.
#include <stddef.h>
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../platform/dos_services.h"
#include "../../platform/portable/console.h"

namespace {

struct deny_record {
    char signature[8];
    uint16_t refusals;
    uint16_t padding;
    uint32_t old_int21;
    char name[128];
};
static_assert(offsetof(deny_record, refusals) == 8 && offsetof(deny_record, old_int21) == 12 &&
              offsetof(deny_record, name) == 16 && sizeof(deny_record) == 144);

} // namespace

extern "C" {
extern deny_record deny_state;
void deny_int21();
extern uint16_t __kept_paragraphs;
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

// The segment of the resident copy, or 0 when INT 21h does not point into one.
uint16_t resident_segment()
{
    uint16_t segment = far_word(0, 0x21 * 4 + 2);
    for (size_t i = 0; i < sizeof deny_state.signature; ++i) {
        uint16_t at = near_offset(&deny_state.signature[i]);
        if (far_byte(segment, at) != static_cast<uint8_t>(deny_state.signature[i]))
            return 0;
    }
    return segment;
}

void far_store_word(uint16_t segment, uint16_t offset, uint16_t value)
{
    asm volatile("pushw %%es\n\t"
                 "movw %w0, %%es\n\t"
                 "movw %w1, %%es:(%2)\n\t"
                 "popw %%es"
                 :
                 : "r"(segment), "r"(value), "r"(static_cast<uint32_t>(offset))
                 : "memory");
}

int report()
{
    uint16_t segment = resident_segment();
    if (segment == 0) {
        console_print("EXECDENY is not resident\n");
        return 1;
    }
    uint16_t at = near_offset(&deny_state.refusals);
    console_print("refused %d\n", far_word(segment, at));
    far_store_word(segment, at, 0);
    return 0;
}

[[noreturn]] void go_resident(const char *path)
{
    size_t length = 0;
    for (; path[length] != '\0' && length + 1 < sizeof deny_state.name; ++length) {
        char c = path[length];
        deny_state.name[length] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
    }
    deny_state.name[length] = '\0';
    deny_state.old_int21 = static_cast<uint32_t>(far_word(0, 0x21 * 4)) |
                           static_cast<uint32_t>(far_word(0, 0x21 * 4 + 2)) << 16;
    dos_call(0x2521, 0, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(deny_int21)));
    console_print("EXECDENY resident, refusing %s\n", deny_state.name);
    flush_console();
    // Keeps the whole image: the handler, its state and the rest, a few KiB.
    dos_call(0x3100, 0, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&__kept_paragraphs)));
    terminate(1);
}

} // namespace

int kespa_main(int argument_count, char **argument_list)
{
    if (argument_count == 2 && same_text(argument_list[1], "report"))
        return report();
    if (argument_count == 2 && resident_segment() == 0)
        go_resident(argument_list[1]);
    console_print("usage: EXECDENY PATH|report (once resident, it keeps its first PATH)\n");
    return 1;
}
