#include "console.h"

#include <stdarg.h>

#include "../dos_services.h"
#include "format.h"

namespace {

char held[console_buffer_size];
size_t held_length;
// 0 until the first message asks whether standard output is a device; then 1 or 2.
int device_state;

bool output_is_device()
{
    if (device_state == 0)
        device_state = standard_output_is_device() ? 1 : 2;
    return device_state == 1;
}

int hold(char character)
{
    int status = 0;
    if (held_length == console_buffer_size)
        status = flush_console();
    held[held_length++] = character;
    return status;
}

} // namespace

int flush_console()
{
    if (held_length == 0)
        return 0;
    int status = write_standard_output(held, held_length);
    held_length = 0;
    return status;
}

int console_print(const char *format, ...)
{
    char message[console_message_limit + 1];
    va_list arguments;
    va_start(arguments, format);
    size_t count = format_message(message, sizeof message, format, arguments);
    va_end(arguments);

    size_t stored = count < console_message_limit ? count : console_message_limit;
    int status = 0;
    for (size_t i = 0; i < stored; ++i) {
        if (message[i] == '\n' && hold('\r') != 0)
            status = -1;
        if (hold(message[i]) != 0)
            status = -1;
    }
    if (output_is_device() && flush_console() != 0)
        status = -1;
    return status == 0 ? static_cast<int>(stored) : -1;
}
