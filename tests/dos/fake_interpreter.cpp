// A stand-in command interpreter, test-only, copied into the test's folders as COMMAND.COM
// or under other names: it appends the path DOS loaded it from, "|", the command tail
// exactly as it arrived (PSP:80h) and CR LF to C:\FAKECMD.TXT, and clears nothing.
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../harness/dos/tool.h"
#include "../../harness/dos/tool_file.h"

int tool_main(int, char **)
{
    char line[dos_path_size + 1 + 128 + 2];
    size_t length = 0;
    char path[dos_path_size];
    if (program_path(path, sizeof path)) {
        for (size_t i = 0; path[i] != '\0'; ++i)
            line[length++] = path[i];
    }
    line[length++] = '|';
    const char *tail = reinterpret_cast<const char *>(0x81);
    size_t tail_length = *reinterpret_cast<const volatile uint8_t *>(0x80);
    for (size_t i = 0; i < tail_length && i < 127; ++i)
        line[length++] = tail[i];
    line[length++] = '\r';
    line[length++] = '\n';
    return append_to_file("C:\\FAKECMD.TXT", line, length) ? 0 : 1;
}
