// MEMHOG.COM, test-only: stays resident holding all the free memory but a hole of the
// paragraphs it is told to leave, low in memory with the held block right after it, so that
// the next program DOS loads gets about that much (less the copy of the environment DOS
// makes for it), and one that writes past its block's end destroys the held block's header,
// which DOS then finds.
//   MEMHOG PARAGRAPHS
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"
#include "../../harness/dos/tool.h"

// The paragraphs this program keeps from its PSP on (the linker script's).
extern "C" char __kept_paragraphs[];

namespace {

// Asking for FFFFh paragraphs fails, and BX then holds the largest block there is.
uint16_t largest_block()
{
    return dos_call(0x4800, 0xFFFF).bx;
}

// INT 21h AH = 49h frees the block at ES; ES is put back in the same statement.
bool free_block(uint16_t segment)
{
    bool failed;
    asm volatile("pushw %%es\n\t"
                 "movw %w1, %%es\n\t"
                 "movb $0x49, %%ah\n\t"
                 "int $0x21\n\t"
                 "popw %%es"
                 : "=@ccc"(failed)
                 : "r"(segment)
                 : "ax", "memory");
    return !failed;
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    uint16_t leave = 0;
    bool number = argument_count == 2 && argument_list[1][0] != '\0';
    for (const char *c = number ? argument_list[1] : ""; *c != '\0'; ++c) {
        number = number && *c >= '0' && *c <= '9' && leave < 6000;
        leave = static_cast<uint16_t>(leave * 10 + (*c - '0'));
    }
    if (!number || largest_block() <= leave + 1) {
        console_print("usage: MEMHOG PARAGRAPHS (fewer than the %4.4Xh free)\n", largest_block());
        return 1;
    }
    register_block hole = dos_call(0x4800, leave);
    register_block held = dos_call(0x4800, largest_block());
    if (hole.carry != 0 || held.carry != 0 || !free_block(hole.ax)) {
        console_print("MEMHOG: DOS did not give the blocks\n");
        return 1;
    }
    console_print("holding %4.4Xh paragraphs, leaving %d\n", held.bx, leave);
    commit_console();
    dos_call(0x3100, 0, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__kept_paragraphs)));
    return 1;
}
