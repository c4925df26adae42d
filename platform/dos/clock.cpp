// The DOS clock: local date and time, converted with the zone in "TZ".
#include "../portable/calendar.h"
#include "../portable/time_text.h"
#include "../services.h"
#include "dos.h"

namespace {

struct dos_date {
    uint16_t year;
    uint8_t month;
    uint8_t day;
};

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

dos_date read_date()
{
    register_block date = dos_call(0x2A00);
    return {date.cx, static_cast<uint8_t>(date.dx >> 8), static_cast<uint8_t>(date.dx)};
}

bool same_date(dos_date first, dos_date second)
{
    return first.year == second.year && first.month == second.month && first.day == second.day;
}

// The count at the start of the hour last read. Both daylight-saving switches fall on a
// whole hour, so within one hour of one date the count is that plus the minutes and
// seconds: the calendar is worked out once an hour, not in every pass of the countdown.
struct hour_start {
    bool known;
    dos_date date;
    uint8_t hour;
    int32_t count;
};
hour_start last_hour;

int32_t calendar_count(dos_date date, uint8_t hour, uint8_t minute, uint8_t second)
{
    if (hour > 23 || minute > 59 || second > 59)
        return local_to_calendar(date.year, date.month, date.day, hour, minute, second, zone());
    if (!last_hour.known || last_hour.hour != hour || !same_date(last_hour.date, date)) {
        last_hour = {true, date, hour,
                     local_to_calendar(date.year, date.month, date.day, hour, 0, 0, zone())};
    }
    uint32_t count = static_cast<uint32_t>(last_hour.count) + minute * 60u + second;
    return static_cast<int32_t>(count);
}

} // namespace

void read_clock(int32_t *destination)
{
    dos_date first = read_date();
    register_block time = dos_call(0x2C00);
    dos_date second = read_date();
    uint8_t hour = static_cast<uint8_t>(time.cx >> 8);
    // Midnight passed between the readings: a time read at 23 h belongs to the first date.
    dos_date date = !same_date(first, second) && hour == 23 ? first : second;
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
    dos_date date = read_date();
    // "YYYY-MM-DD": the century's digits, then the rest as a time of day's fields.
    uint16_t century = date.year / 100;
    buffer[0] = static_cast<char>('0' + century / 10 % 10);
    buffer[1] = static_cast<char>('0' + century % 10);
    put_time_text(buffer + 2, static_cast<uint8_t>(date.year % 100), date.month, date.day);
    buffer[4] = '-';
    buffer[7] = '-';
    return buffer;
}
