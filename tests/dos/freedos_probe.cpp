// FDPROBE.COM, test-only: what a DOS machine's state is, for the FreeDOS cases.
//   FDPROBE vectors   the 256 interrupt vectors, eight a line ("00=SSSS:OOOO ..."), and the
//                     largest free memory block in paragraphs ("free N")
//   FDPROBE time      the DOS time of day with its hundredths ("time HH:MM:SS.hh")
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"
#include "../../harness/dos/resident.h"

namespace {

void print_vectors()
{
    for (unsigned line = 0; line < 32; ++line) {
        for (unsigned column = 0; column < 8; ++column) {
            uint8_t number = static_cast<uint8_t>(line * 8 + column);
            uint32_t value = vector(number);
            console_print("%2.2X=%4.4X:%4.4X%s", number, static_cast<uint16_t>(value >> 16),
                          static_cast<uint16_t>(value), column == 7 ? "\n" : " ");
        }
    }
    // Asking for all of memory fails with the largest block's size in BX.
    register_block block = dos_call(0x4800, 0xFFFF);
    console_print("free %4.4X\n", block.bx);
}

void print_time()
{
    register_block time = dos_call(0x2C00);
    console_print("time %2.2d:%2.2d:%2.2d.%2.2d\n", time.cx >> 8, time.cx & 0xFF, time.dx >> 8,
                  time.dx & 0xFF);
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    if (argument_is(argument_count, argument_list, "vectors"))
        print_vectors();
    else if (argument_is(argument_count, argument_list, "time"))
        print_time();
    else {
        console_print("usage: FDPROBE vectors|time\n");
        return 1;
    }
    return 0;
}
