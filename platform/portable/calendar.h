// Local DOS date and time to seconds since 1970-01-01 00:00 UTC, with the zone in "TZ".
// platform/portable/ holds code that compiles for every target, not only code all of
// them use: this is used by the DOS and UEFI clocks.
#ifndef KESPA_PLATFORM_CALENDAR_H
#define KESPA_PLATFORM_CALENDAR_H

#include <stdint.h>

struct time_zone {
    int32_t standard_offset; // seconds to add to local standard time to get UTC (west positive: EST5 -> 18000)
    bool daylight;           // the zone names a daylight-saving zone (a DDD part)
};

// Parses the classic DOS form SSS[+|-]h[h[:mm]][DDD] ("EST5EDT", "CET-1CEST", "UTC0", "IST-5:30").
// Well formed is exactly:
//   SSS  three ASCII letters (A-Z, a-z);
//   an optional sign, '+' (west of Greenwich, the default) or '-' (east);
//   hours, one or two decimal digits, 0..24;
//   optionally ':' and minutes, exactly two decimal digits, 00..59;
//   optionally DDD, three or four ASCII letters ("EDT", "CEST");
//   and then the end of the text.
// Anything else is malformed: no text, an empty text, a missing offset ("EST"), three-digit hours,
// a longer or shorter name, blanks, a POSIX rule part (",M3.2.0,..."), any byte that is not ASCII.
// The text is read byte by byte and never past the first byte that breaks this form.
// Returns false and leaves *zone alone when text is null or malformed; zone may be null to only check.
bool parse_time_zone(const char *text, time_zone *zone);

// The zone for a "TZ" value: the parsed one, or PST8PDT when text is null or malformed.
time_zone zone_from_setting(const char *text);

// Local wall-clock date and time in zone to seconds since 1970-01-01 00:00 UTC, as the low 32 bits
// of the exact count (wrapping modulo 2^32 for dates after 2038-01-19 03:14:07 UTC).
//
// Daylight saving, for every zone with a DDD part and every year: the United States rule in force
// since 2007. Daylight time (one hour ahead of standard time) runs from the second Sunday of March
// at 02:00 local standard time to the first Sunday of November at 02:00 local daylight time.
// DOS keeps a plain wall clock and never moves it itself, so the date and time are taken as that
// clock shows them, and the switch happens when it shows 02:00 on either Sunday:
//   - in March, 02:00:00 to 02:59:59 (the hour a clock that follows the rule skips) is daylight
//     time, the same instants as 01:00:00 to 01:59:59 standard time;
//   - in November, 01:00:00 to 01:59:59 (the hour a clock that follows the rule shows twice) is
//     daylight time, its first pass; 02:00:00 is standard time again.
// A clock left running across a switch therefore sees the count move back by 3600 in March and
// forward by 3600 in November, besides the second that passed.
//
// Fields out of their range are carried over as a calendar does when counting on: month 13 is
// January of the next year, month 0 December of the year before, day 0 the last day of the month
// before, day 32 of January the 1st of February, hour 25 01:00 of the next day, and so on; every
// year 0..65535 is counted in the Gregorian calendar. The daylight rule applies to the date and time
// so reached. A null zone is the default zone, PST8PDT.
int32_t local_to_calendar(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                          uint8_t second, const time_zone *zone);

#endif
