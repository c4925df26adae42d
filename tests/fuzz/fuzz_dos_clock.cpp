// The DOS target's clock (platform/dos/clock.cpp) on a scripted DOS clock that ticks between
// any two of its DOS calls: across midnight, a month's or a year's end and the daylight
// switches, with the date changing between the two date readings of read_clock.
//
// Input: the DOS date and time at the start (year 1980..2107, month, day, hour, minute,
// second, hundredths), then, for each DOS call in turn, the hundredths of a second the
// clock moves on before it (0..255).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"
#include "fuzz_input.h"
#include "reference_calendar.h"

namespace {

fuzz_input script;
int64_t clock_hundredths; // the DOS wall clock, hundredths of a second since 1970
int64_t time_read_at;     // the clock when the time was last read
const int64_t last_hundredths = (wall_seconds(2107, 12, 31, 23, 59, 59) + 1) * 100 - 1;

[[noreturn]] void fault(const char *what, int64_t wall)
{
    civil_time t = civil_from_seconds(wall);
    fprintf(stderr, "fuzz_dos_clock: %s at %lld-%02lld-%02lld %02lld:%02lld:%02lld\n", what,
            static_cast<long long>(t.year), static_cast<long long>(t.month),
            static_cast<long long>(t.day), static_cast<long long>(t.hour),
            static_cast<long long>(t.minute), static_cast<long long>(t.second));
    abort();
}

} // namespace

// "TZ" is unset: the clock takes the default zone, PST8PDT, daylight switches included.
bool environment_value(const char *, char *out, size_t capacity, bool *whole)
{
    if (capacity > 0)
        out[0] = '\0';
    *whole = true;
    return false;
}

// INT 21h functions 2Ah (get date) and 2Ch (get time), each after the clock has moved on.
register_block dos_call(uint16_t ax, uint16_t, uint16_t, uint16_t)
{
    clock_hundredths += take_byte(&script);
    if (clock_hundredths > last_hundredths)
        clock_hundredths = last_hundredths;
    civil_time now = civil_from_seconds(clock_hundredths / 100);
    register_block result = {};
    if (ax == 0x2A00) {
        result.cx = static_cast<uint16_t>(now.year);
        result.dx = static_cast<uint16_t>(now.month << 8 | now.day);
        result.ax = static_cast<uint16_t>(weekday(days_from_civil(now.year, now.month, now.day)));
    } else if (ax == 0x2C00) {
        result.cx = static_cast<uint16_t>(now.hour << 8 | now.minute);
        result.dx = static_cast<uint16_t>(now.second << 8 | clock_hundredths % 100);
        time_read_at = clock_hundredths;
    } else {
        fault("a DOS call other than get date or get time", clock_hundredths / 100);
    }
    return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    script = {data, size, 0};
    int64_t year = 1980 + take_byte(&script) % 128;
    int64_t month = 1 + take_byte(&script) % 12;
    int64_t day = 1 + take_byte(&script) % days_in_month(year, month);
    int64_t hour = take_byte(&script) % 24, minute = take_byte(&script) % 60;
    int64_t second = take_byte(&script) % 60;
    clock_hundredths = wall_seconds(year, month, day, hour, minute, second) * 100 +
                       take_byte(&script) % 100;

    while (script.at < script.size) {
        // The count must be that of the time read, the middle of the three calls, on the
        // date that time belongs to.
        int32_t count = 0;
        read_clock(&count);
        int64_t wall = time_read_at / 100;
        if (count != reference_count(wall, 8 * 3600, true))
            fault("read_clock gives another count than that of the time it read", wall);

        char text[10];
        memset(text, 'x', sizeof text);
        time_of_day_text(text);
        civil_time shown = civil_from_seconds(clock_hundredths / 100);
        char wanted[16];
        snprintf(wanted, sizeof wanted, "%02d:%02d:%02d", static_cast<int>(shown.hour),
                 static_cast<int>(shown.minute), static_cast<int>(shown.second));
        if (memcmp(text, wanted, 9) != 0 || text[9] != 'x')
            fault("time_of_day_text differs from the clock", clock_hundredths / 100);
    }
    return 0;
}
