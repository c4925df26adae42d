#include "calendar.h"

// Only 32-bit arithmetic: the DOS target has no helper for 64-bit division.
namespace {

constexpr int32_t seconds_per_day = 86400;
constexpr uint32_t daylight_shift = 3600;
constexpr int32_t switch_time = 2 * 3600; // both switches happen when the clock shows 02:00
constexpr int32_t pacific_offset = 8 * 3600;

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Steps over a name of shortest to longest letters. Stops at the first byte that is not one,
// so that the text is never read past its zero byte.
bool skip_zone_name(const char **cursor, int shortest, int longest)
{
    int length = 0;
    while (length < longest && is_letter(**cursor)) {
        ++length;
        ++*cursor;
    }
    return length >= shortest;
}

// [+|-]h[h[:mm]], hours 0..24, minutes 00..59, west positive.
bool read_offset(const char **cursor, int32_t *offset)
{
    int32_t sign = 1;
    if (**cursor == '+' || **cursor == '-') {
        sign = **cursor == '-' ? -1 : 1;
        ++*cursor;
    }
    if (!is_digit(**cursor))
        return false;
    int32_t hours = **cursor - '0';
    ++*cursor;
    if (is_digit(**cursor)) {
        hours = hours * 10 + (**cursor - '0');
        ++*cursor;
    }
    if (hours > 24)
        return false;

    int32_t minutes = 0;
    if (**cursor == ':') {
        ++*cursor;
        for (int i = 0; i < 2; ++i) {
            if (!is_digit(**cursor))
                return false;
            minutes = minutes * 10 + (**cursor - '0');
            ++*cursor;
        }
        if (minutes > 59)
            return false;
    }
    *offset = sign * (hours * 3600 + minutes * 60);
    return true;
}

int32_t floor_divide(int32_t value, int32_t divisor)
{
    int32_t quotient = value / divisor;
    return value % divisor < 0 ? quotient - 1 : quotient;
}

// Days from 1970-01-01 to the first of month (1..12) of year, in the Gregorian calendar.
// The year is counted from March, so that the leap day comes last.
int32_t days_to_month(int32_t year, int32_t month)
{
    if (month <= 2)
        --year;
    int32_t era = floor_divide(year, 400);
    int32_t year_of_era = year - era * 400;
    int32_t month_from_march = month > 2 ? month - 3 : month + 9;
    int32_t day_of_year = (153 * month_from_march + 2) / 5;
    int32_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// 0 is Sunday; 1970-01-01 was a Thursday.
int32_t weekday(int32_t day)
{
    return (day % 7 + 7 + 4) % 7;
}

int32_t first_sunday_from(int32_t day)
{
    return day + (7 - weekday(day)) % 7;
}

// The year that holds day, stepping from a guess.
int32_t year_of_day(int32_t day, int32_t guess)
{
    while (day < days_to_month(guess, 1))
        --guess;
    while (day >= days_to_month(guess + 1, 1))
        ++guess;
    return guess;
}

// From the second Sunday of March 02:00 to the first Sunday of November 02:00, as the clock shows.
// year_guess is at most a year off.
bool is_daylight_time(int32_t day, int32_t time_of_day, int32_t year_guess)
{
    int32_t year = year_of_day(day, year_guess);
    int32_t start = first_sunday_from(days_to_month(year, 3)) + 7;
    int32_t end = first_sunday_from(days_to_month(year, 11));
    bool started = day > start || (day == start && time_of_day >= switch_time);
    bool ended = day > end || (day == end && time_of_day >= switch_time);
    return started && !ended;
}

} // namespace

bool parse_time_zone(const char *text, time_zone *zone)
{
    if (text == nullptr)
        return false;
    const char *cursor = text;
    int32_t offset = 0;
    if (!skip_zone_name(&cursor, 3, 3) || !read_offset(&cursor, &offset))
        return false;
    bool daylight = false;
    if (*cursor != '\0') {
        if (!skip_zone_name(&cursor, 3, 4))
            return false;
        daylight = true;
    }
    if (*cursor != '\0')
        return false;
    if (zone != nullptr)
        *zone = time_zone{offset, daylight};
    return true;
}

time_zone zone_from_setting(const char *text)
{
    time_zone zone{pacific_offset, true};
    parse_time_zone(text, &zone);
    return zone;
}

int32_t local_to_calendar(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                          uint8_t second, const time_zone *zone)
{
    time_zone fallback{pacific_offset, true};
    if (zone == nullptr)
        zone = &fallback;

    int32_t months = year * 12 + month - 1;
    int32_t whole_year = floor_divide(months, 12);
    int32_t clock = hour * 3600 + minute * 60 + second;
    int32_t days = days_to_month(whole_year, months - whole_year * 12 + 1) + day - 1 +
                   clock / seconds_per_day;
    int32_t time_of_day = clock % seconds_per_day;

    // Unsigned from here on: past 2038 the count wraps instead of overflowing.
    uint32_t count = static_cast<uint32_t>(days) * static_cast<uint32_t>(seconds_per_day) +
                     static_cast<uint32_t>(time_of_day) + static_cast<uint32_t>(zone->standard_offset);
    if (zone->daylight && is_daylight_time(days, time_of_day, whole_year))
        count -= daylight_shift;
    return static_cast<int32_t>(count);
}
