#include "../services.h"

#include <stdarg.h>

#include "format.h"

namespace {

// The last message written in full, as formatted; last_length 0 when there is none.
char last_message[console_message_limit];
size_t last_length;
// Asked of the target once, at the first commit.
enum class output_kind { not_asked, device, not_device };
output_kind device_state = output_kind::not_asked;

bool output_is_device()
{
    if (device_state == output_kind::not_asked)
        device_state = standard_output_is_device() ? output_kind::device : output_kind::not_device;
    return device_state == output_kind::device;
}

bool same_as_last(const char *message, size_t length)
{
    if (length != last_length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (message[i] != last_message[i])
            return false;
    }
    return true;
}

} // namespace

void commit_console()
{
    if (!output_is_device())
        commit_standard_output();
}

int console_print(const char *format, ...)
{
    char message[console_message_limit + 1];
    va_list arguments;
    va_start(arguments, format);
    size_t stored = format_kept(message, sizeof message, format, arguments);
    va_end(arguments);

    // The countdown rewrites its clock line in every pass: once a second on Linux, at each
    // BIOS tick on DOS, every 10 ms on UEFI (wait_for_clock). Written again, an unchanged
    // line shows nothing new on a screen, fills a log and queues up on a slow terminal in
    // front of the line that matters: it is skipped.
    bool clock_line = stored > 0 && message[stored - 1] == '\r';
    if (clock_line && same_as_last(message, stored))
        return static_cast<int>(stored);

    char translated[2 * console_message_limit];
    size_t length = 0;
    bool takes_cr = line_end_takes_cr();
    for (size_t i = 0; i < stored; ++i) {
        if (message[i] == '\n' && takes_cr)
            translated[length++] = '\r';
        translated[length++] = message[i];
    }
    if (write_standard_output(translated, length) != 0) {
        // Not on the screen in full: the next pass writes the line again.
        last_length = 0;
        return -1;
    }
    for (size_t i = 0; i < stored; ++i)
        last_message[i] = message[i];
    last_length = stored;

    // A new clock line comes at most once a second in each phase: a log on the machine
    // under test then holds every second up to a restart.
    if (clock_line)
        commit_console();
    return static_cast<int>(stored);
}
