// SCRNCOPY.COM, test-only: copies the colour text screen (B800:0000, 80 x 25 character and
// attribute pairs) and then the cursor of page 0 (column, row: BIOS data at 0040:0050)
// into the file named by its argument, so that a test can see what a person saw.
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../harness/dos/tool.h"
#include "../../harness/dos/tool_file.h"

int tool_main(int argument_count, char **argument_list)
{
    if (argument_count != 2)
        return 1;
    const char *name = argument_list[1];
    if (!copy_far_to_file(name, 0xB800, 80 * 25 * 2))
        return 2;
    char cursor[2] = {static_cast<char>(far_byte(0x40, 0x50)),
                      static_cast<char>(far_byte(0x40, 0x51))};
    return append_to_file(name, cursor, sizeof cursor) ? 0 : 2;
}
