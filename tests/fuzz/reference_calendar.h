// A second, independent calendar for the fuzzers to check the product's against: 64-bit
// throughout, days counted with the era method (Howard Hinnant's days_from_civil).
#ifndef KESPA_TESTS_FUZZ_REFERENCE_CALENDAR_H
#define KESPA_TESTS_FUZZ_REFERENCE_CALENDAR_H

#include <stdint.h>

struct civil_time {
    int64_t year;
    int64_t month; // 1..12
    int64_t day;   // 1..31
    int64_t hour;
    int64_t minute;
    int64_t second;
};

inline int64_t floor_div(int64_t value, int64_t divisor)
{
    int64_t quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

inline int64_t days_from_civil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2;
    int64_t era = floor_div(year, 400);
    int64_t year_of_era = year - era * 400;
    int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

inline civil_time civil_from_seconds(int64_t seconds)
{
    int64_t days = floor_div(seconds, 86400);
    int64_t of_day = seconds - days * 86400;
    days += 719468;
    int64_t era = floor_div(days, 146097);
    int64_t day_of_era = days - era * 146097;
    int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t shifted_month = (5 * day_of_year + 2) / 153;
    civil_time t;
    t.day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    t.month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    t.year = year_of_era + era * 400 + (t.month <= 2);
    t.hour = of_day / 3600;
    t.minute = of_day / 60 % 60;
    t.second = of_day % 60;
    return t;
}

inline int64_t days_in_month(int64_t year, int64_t month)
{
    int64_t next_year = month == 12 ? year + 1 : year;
    int64_t next_month = month == 12 ? 1 : month + 1;
    return days_from_civil(next_year, next_month, 1) - days_from_civil(year, month, 1);
}

// Wall-clock seconds since 1970-01-01 00:00 of the fields, out-of-range ones carried over
// the way a calendar counts on.
inline int64_t wall_seconds(int64_t year, int64_t month, int64_t day, int64_t hour,
                            int64_t minute, int64_t second)
{
    int64_t month_index = month - 1;
    int64_t carried_year = year + floor_div(month_index, 12);
    int64_t carried_month = month_index - floor_div(month_index, 12) * 12 + 1;
    int64_t days = days_from_civil(carried_year, carried_month, 1) + day - 1;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

// 0 is Sunday; 1970-01-01 was a Thursday.
inline int64_t weekday(int64_t days)
{
    return (days % 7 + 7 + 4) % 7;
}

inline int64_t first_sunday(int64_t year, int64_t month)
{
    int64_t first = days_from_civil(year, month, 1);
    return first + (7 - weekday(first)) % 7;
}

// The United States rule on a plain wall clock: daylight time from the second Sunday of
// March at 02:00 to the first Sunday of November at 02:00, both as the clock shows them.
inline bool wall_in_daylight(int64_t wall)
{
    int64_t year = civil_from_seconds(wall).year;
    int64_t begins = (first_sunday(year, 3) + 7) * 86400 + 2 * 3600;
    int64_t ends = first_sunday(year, 11) * 86400 + 2 * 3600;
    return wall >= begins && wall < ends;
}

// The count read_clock gives for a wall-clock time in a zone: the low 32 bits of UTC seconds.
inline int32_t reference_count(int64_t wall, int64_t standard_offset, bool daylight)
{
    int64_t utc = wall + standard_offset - (daylight && wall_in_daylight(wall) ? 3600 : 0);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(utc)));
}

#endif
