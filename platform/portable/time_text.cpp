/*
 * Writes a clock time as fixed-width text, each field at its own offset.
 */
#include "time_text.h"

namespace {

void put_two_digits(char *out, uint8_t value)
{
    // The last remainder drops the hundreds: 123 gives "23".
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

} // namespace

void put_time_text(char *out, uint8_t hour, uint8_t minute, uint8_t second)
{
    put_two_digits(out, hour);
    out[2] = ':';
    put_two_digits(out + 3, minute);
    out[5] = ':';
    put_two_digits(out + 6, second);
    out[8] = '\0';
}
