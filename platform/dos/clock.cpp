// The DOS clock: local date and time, converted with the zone in "TZ".
#include "../portable/calendar.h"
#include "../portable/time_text.h"
#include "../services.h"
#include "dos.h"

namespace {

bool zone_known;
time_zone local_zone;

// "TZ" is read once per run: the countdown reads the clock in every pass, about 18 times a
// second where it waits for the timer's tick, back to back where it cannot wait.
const time_zone *zone()
{
    if (!zone_known) {
        char text[32];
        bool whole = false;
        bool set = environment_value("TZ", text, sizeof text, &whole);
        local_zone = zone_from_setting(set && whole ? text : nullptr);
        zone_known = true;
    }
    return &local_zone;
}

// The DOS date as one number: the year (CX) in the upper half, the month and the day (DH,
// DL) in the lower; two dates are the same when their numbers are.
uint32_t read_date()
{
    register_block date = dos_call(0x2A00);
    return static_cast<uint32_t>(date.cx) << 16 | date.dx;
}

int32_t to_calendar(uint32_t date, uint8_t hour, uint8_t minute, uint8_t second)
{
    return local_to_calendar(static_cast<uint16_t>(date >> 16), static_cast<uint8_t>(date >> 8),
                             static_cast<uint8_t>(date), hour, minute, second, zone());
}

// The count at the start of the hour last read. Both daylight-saving switches fall on a
// whole hour, so within one hour of one date the count is that plus the minutes and
// seconds: the calendar is worked out once an hour, not in every pass of the countdown.
bool hour_known;
uint32_t hour_date;
uint8_t hour_of_day;
int32_t hour_count;

int32_t calendar_count(uint32_t date, uint8_t hour, uint8_t minute, uint8_t second)
{
    if (hour > 23 || minute > 59 || second > 59)
        return to_calendar(date, hour, minute, second);
    if (!hour_known || hour_of_day != hour || hour_date != date) {
        hour_known = true;
        hour_date = date;
        hour_of_day = hour;
        hour_count = to_calendar(date, hour, 0, 0);
    }
    uint32_t count = static_cast<uint32_t>(hour_count) + minute * 60u + second;
    return static_cast<int32_t>(count);
}

} // namespace

void read_clock(int32_t *destination)
{
    uint32_t first = read_date();
    register_block time = dos_call(0x2C00);
    uint32_t second = read_date();
    uint8_t hour = static_cast<uint8_t>(time.cx >> 8);
    // Midnight passed between the readings: a time read at 23 h belongs to the first date.
    uint32_t date = first != second && hour == 23 ? first : second;
    *destination = calendar_count(date, hour, static_cast<uint8_t>(time.cx),
                                  static_cast<uint8_t>(time.dx >> 8));
}

char *time_of_day_text(char *buffer)
{
    register_block time = dos_call(0x2C00);
    put_time_text(buffer, static_cast<uint8_t>(time.cx >> 8), static_cast<uint8_t>(time.cx),
                  static_cast<uint8_t>(time.dx >> 8));
    return buffer;
}

char *date_text(char *buffer)
{
    uint32_t date = read_date();
    uint16_t year = static_cast<uint16_t>(date >> 16);
    // "YYYY-MM-DD": the century's digits, then the rest as a time of day's fields.
    uint16_t century = year / 100;
    buffer[0] = static_cast<char>('0' + century / 10 % 10);
    buffer[1] = static_cast<char>('0' + century % 10);
    put_time_text(buffer + 2, static_cast<uint8_t>(year % 100), static_cast<uint8_t>(date >> 8),
                  static_cast<uint8_t>(date));
    buffer[4] = '-';
    buffer[7] = '-';
    return buffer;
}
