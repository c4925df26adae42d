/*
 * Formats one message into a bounded stack buffer and passes the result to write_record.
 */
#include "../services.h"

#include <stdarg.h>

#include "format.h"

void record_print(const char *format, ...)
{
    char line[console_message_limit + 1];
    va_list arguments;
    va_start(arguments, format);
    write_record(line, format_kept(line, sizeof line, format, arguments));
    va_end(arguments);
}
