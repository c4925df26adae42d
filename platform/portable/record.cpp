#include "../services.h"

#include <stdarg.h>

#include "format.h"

void record_print(const char *format, ...)
{
    char line[console_message_limit + 1];
    va_list arguments;
    va_start(arguments, format);
    size_t count = format_message(line, sizeof line, format, arguments);
    va_end(arguments);
    write_record(line, count < console_message_limit ? count : console_message_limit);
}
