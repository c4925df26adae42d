// The DOS clock's calendar and "TZ" conversion, checked against the host C library.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "../platform/portable/calendar.h"

namespace {

// Checks local_to_calendar, parse_time_zone and zone_from_setting against fixed tables and against
// the host's timegm, gmtime_r and localtime_r. A wall_clock holds plain calendar numbers, which
// convert narrows to the argument types of local_to_calendar and to_tm shifts into the host's tm
// layout. Host results are 64-bit counts of seconds since 1970, so they pass through low_32_bits
// before being compared with the 32-bit result. The sweeps walk through instants and use the
// process-wide TZ setting, while the other calendar tests build wall clocks directly and need just
// the zone-free host calls. The last tests cover the zone text alone.
struct wall_clock {
    int year, month, day, hour, minute, second;
};

// Wraps the count modulo 2^32 by going through unsigned types, so 2147483648, one past the largest
// int32_t, becomes -2147483648, and 4294967296 becomes 0.
int32_t low_32_bits(int64_t count)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(count)));
}

int32_t convert(const wall_clock &wall, const time_zone &zone)
{
    // The casts keep the low 16 bits of the year and the low 8 bits of the other fields, so
    // callers must stay within 0 to 65535 and 0 to 255 to test the value they wrote.
    return local_to_calendar(static_cast<uint16_t>(wall.year), static_cast<uint8_t>(wall.month),
                             static_cast<uint8_t>(wall.day), static_cast<uint8_t>(wall.hour),
                             static_cast<uint8_t>(wall.minute), static_cast<uint8_t>(wall.second),
                             &zone);
}

tm to_tm(const wall_clock &wall)
{
    // Zeroing the struct leaves tm_isdst at 0. Fields are passed on without range checks, so month
    // 0 becomes tm_mon -1 and timegm does the carrying.
    tm fields{};
    fields.tm_year = wall.year - 1900;
    fields.tm_mon = wall.month - 1;
    fields.tm_mday = wall.day;
    fields.tm_hour = wall.hour;
    fields.tm_min = wall.minute;
    fields.tm_sec = wall.second;
    return fields;
}

// timegm also carries fields out of range over, the way local_to_calendar documents.
int64_t utc_count(const wall_clock &wall)
{
    tm fields = to_tm(wall);
    return static_cast<int64_t>(timegm(&fields));
}

// Undoes the shifts of to_tm: tm counts years from 1900 and months from 0, so tm_year 124 and
// tm_mon 2 give March 2024.
wall_clock wall_of(const tm &fields)
{
    return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
            fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

std::string describe(const wall_clock &wall)
{
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", wall.year, wall.month, wall.day,
             wall.hour, wall.minute, wall.second);
    return text;
}

// The host library's zone, given as a POSIX rule so that it does not depend on the zone database.
void use_host_zone(const char *posix_rule)
{
    // The 1 replaces a value already in the environment. tzset must follow, because localtime_r is
    // not required to read TZ again by itself. The setting lasts for the whole process until the
    // next call.
    setenv("TZ", posix_rule, 1);
    tzset();
}

time_zone zone_of(const char *text)
{
    // EXPECT_TRUE does not stop the caller, so the zone starts zeroed and a text that fails to
    // parse still yields a defined value: offset 0 without daylight time.
    time_zone zone{};
    EXPECT_TRUE(parse_time_zone(text, &zone)) << text;
    return zone;
}

// The United States rule in POSIX form, for the host library.
struct zone_case {
    // Read by parse_time_zone, whose format has no room for switch dates. The two strings of a row
    // must describe the same offsets, or the sweep compares different zones.
    const char *setting;
    const char *posix_rule;
};

// M3.2.0 is the second Sunday of March and M11.1.0 the first Sunday of November, both at 02:00 by
// default. CET gets these dates too, since the code under test applies one rule to every zone with
// daylight time.
const zone_case swept_zones[] = {
    {"EST5EDT", "EST5EDT,M3.2.0,M11.1.0"},
    {"CET-1CEST", "CET-1CEST,M3.2.0,M11.1.0"},
    {"UTC0", "UTC0"},
    {"IST-5:30", "IST-5:30"},
};

// Every instant from the start of first_year to the end of last_year, in steps, turned into the
// wall clock by the host library and back by local_to_calendar. Only the second pass of the
// repeated autumn hour differs: the clock then shows the first pass's time, which is taken.
void sweep(const zone_case &zone_case, int first_year, int last_year, int64_t step)
{
    use_host_zone(zone_case.posix_rule);
    time_zone zone = zone_of(zone_case.setting);
    // Two days of margin on both sides exceed the zone offsets, so the local year is covered
    // whole. At 2024-01-01 00:00 UTC, for example, an EST clock still shows 19:00 on December 31.
    int64_t begin = utc_count({first_year, 1, 1, 0, 0, 0}) - 2 * 86400;
    int64_t end = utc_count({last_year + 1, 1, 1, 0, 0, 0}) + 2 * 86400;
    int failures = 0;
    // Stopping at ten failures keeps a systematic error from printing a message for every step of
    // a long range.
    for (int64_t instant = begin; instant < end && failures < 10; instant += step) {
        time_t now = static_cast<time_t>(instant);
        time_t hour_before = static_cast<time_t>(instant - 3600);
        tm local{}, earlier{};
        ASSERT_NE(localtime_r(&now, &local), nullptr);
        ASSERT_NE(localtime_r(&hour_before, &earlier), nullptr);
        // Standard time now but daylight time an hour ago marks the first hour after the autumn
        // switch. For EST5EDT, 06:30 UTC on 2024-11-03 shows 01:30 again, as 05:30 UTC did, so the
        // expected count is the one for 05:30.
        bool second_pass = local.tm_isdst == 0 && earlier.tm_isdst > 0;
        int64_t expected = second_pass ? instant - 3600 : instant;
        wall_clock wall = wall_of(local);
        int32_t got = convert(wall, zone);
        if (got != low_32_bits(expected)) {
            ++failures;
            ADD_FAILURE() << zone_case.setting << " " << describe(wall) << ": got " << got
                          << ", expected " << low_32_bits(expected);
        }
    }
}

} // namespace

TEST(calendar, known_instants)
{
    struct known_instant {
        const char *zone;
        wall_clock wall;
        int32_t count; // from python3 calendar.timegm of the UTC time, low 32 bits
    };
    // The 2038 rows step over the largest int32_t, and the 2106 row is exactly 2^32 seconds, hence
    // 0. The EST5EDT pairs straddle the switches: 01:59:59 to 03:00:00 in March is one second,
    // while 01:59:59 to 02:00:00 in November is 3601, because the first pass is taken.
    const known_instant table[] = {
        {"UTC0", {1970, 1, 1, 0, 0, 0}, 0},
        {"UTC0", {1980, 1, 1, 0, 0, 0}, 315532800},
        {"UTC0", {2000, 2, 29, 12, 34, 56}, 951827696},
        {"UTC0", {2038, 1, 19, 3, 14, 7}, 2147483647},
        {"UTC0", {2038, 1, 19, 3, 14, 8}, -2147483647 - 1},
        {"UTC0", {2100, 3, 1, 0, 0, 0}, -187424896},
        {"UTC0", {2106, 2, 7, 6, 28, 16}, 0},
        {"UTC0", {2107, 12, 31, 23, 59, 59}, 59851903},
        {"EST5EDT", {2024, 3, 10, 1, 59, 59}, 1710053999},
        {"EST5EDT", {2024, 3, 10, 3, 0, 0}, 1710054000},
        {"EST5EDT", {2024, 11, 3, 1, 59, 59}, 1730613599},
        {"EST5EDT", {2024, 11, 3, 2, 0, 0}, 1730617200},
        {"CET-1CEST", {2024, 7, 1, 12, 0, 0}, 1719828000},
        {"CET-1CEST", {2107, 12, 31, 12, 59, 59}, 59808703},
        {"IST-5:30", {2024, 1, 1, 5, 30, 0}, 1704067200},
        {"PST8PDT", {1980, 1, 1, 0, 0, 0}, 315561600},
    };
    for (const known_instant &row : table) {
        SCOPED_TRACE(std::string(row.zone) + " " + describe(row.wall));
        EXPECT_EQ(convert(row.wall, zone_of(row.zone)), row.count);
    }
}

TEST(calendar, agrees_with_host_library_every_hour_1980_to_2107)
{
    for (const zone_case &zone_case : swept_zones)
        sweep(zone_case, 1980, 2107, 3600);
}

TEST(calendar, agrees_with_host_library_every_minute_of_a_year)
{
    // Steps of a minute reach clock times that the hourly sweep jumps over, such as 01:59 and
    // 02:01 beside a switch.
    for (const zone_case &zone_case : swept_zones)
        sweep(zone_case, 2024, 2024, 60);
}

// The rule and the calendar hold beyond the years DOS shows.
TEST(calendar, agrees_with_host_library_in_far_years)
{
    // The last year is 65534 because the margin in sweep runs into the following year, and 65535
    // is the largest that fits the 16-bit year argument.
    const int years[] = {2100, 2300, 2369, 2400, 9999, 65534};
    for (const zone_case &zone_case : swept_zones)
        for (int year : years)
            sweep(zone_case, year, year, 3600);
}

// The host library keeps no daylight time before 1970. The Gregorian calendar repeats every
// 400 years, weekdays included (146097 days), so each wall clock of an early year must give the
// count of the same wall clock in a year checked above, less the whole cycles between them.
TEST(calendar, years_before_1970_repeat_the_400_year_cycle)
{
    const int years[] = {0, 1, 1600, 1700, 1900, 1969};
    // The product exceeds 32 bits and wraps, which unsigned arithmetic defines. That does no harm,
    // as the counts compared are themselves taken modulo 2^32.
    const uint32_t cycle = 146097u * 86400u;
    for (const zone_case &zone_case : swept_zones) {
        time_zone zone = zone_of(zone_case.setting);
        for (int year : years) {
            // Rounds up to the fewest cycles that bring the year to 1970 or later: year 0 needs
            // 2369 / 400 = 5 and lands on 2000, 1900 needs 1 and lands on 2300, 1969 needs 1 and
            // lands on 2369.
            int cycles = (1970 - year + 399) / 400;
            int64_t begin = utc_count({year, 1, 1, 0, 0, 0});
            int64_t end = utc_count({year + 1, 1, 1, 0, 0, 0});
            for (int64_t instant = begin; instant < end; instant += 1800) {
                // gmtime_r serves here just to list the wall clocks of the year at half-hour
                // steps. The instant is not the expected count, since the zone's offset is not
                // part of it.
                time_t now = static_cast<time_t>(instant);
                tm fields{};
                ASSERT_NE(gmtime_r(&now, &fields), nullptr);
                wall_clock wall = wall_of(fields);
                wall_clock later = wall;
                later.year += 400 * cycles;
                uint32_t expected = static_cast<uint32_t>(convert(later, zone)) -
                                    static_cast<uint32_t>(cycles) * cycle;
                ASSERT_EQ(convert(wall, zone), static_cast<int32_t>(expected))
                    << zone_case.setting << " " << describe(wall);
            }
        }
    }
}

// A clock left running across a switch: the count moves by the second that passed and by 3600.
// The Sundays come from the host library's weekdays, for every year DOS can show.
TEST(calendar, both_switches_every_year)
{
    const time_zone eastern = zone_of("EST5EDT");
    for (int year = 1980; year <= 2107; ++year) {
        tm first_of_march = to_tm({year, 3, 1, 0, 0, 0});
        tm first_of_november = to_tm({year, 11, 1, 0, 0, 0});
        // Called for its side effect: timegm fills in tm_wday, which the next lines need.
        timegm(&first_of_march);
        timegm(&first_of_november);
        // The second Sunday falls on the 8th to the 14th. March 1, 2024 is a Friday, weekday 5, so
        // 8 + 2 gives the 10th. When the 1st is a Sunday, the outer % 7 turns 7 into 0 and the
        // result is the 8th.
        int spring = 8 + (7 - first_of_march.tm_wday) % 7;
        int autumn = 1 + (7 - first_of_november.tm_wday) % 7;
        SCOPED_TRACE(year);

        int32_t before_spring = convert({year, 3, spring, 1, 59, 59}, eastern);
        EXPECT_EQ(before_spring, low_32_bits(utc_count({year, 3, spring, 6, 59, 59})));
        // 02:00 is already read as daylight time, so it means 06:00 UTC, while 01:59:59 standard
        // time was 06:59:59 UTC. The count therefore falls by 3599. The sum is unsigned so that it
        // may wrap.
        EXPECT_EQ(convert({year, 3, spring, 2, 0, 0}, eastern),
                  static_cast<int32_t>(static_cast<uint32_t>(before_spring) + 1 - 3600));
        // The skipped hour is daylight time: 02:30 and 01:30 are the same instant.
        EXPECT_EQ(convert({year, 3, spring, 2, 30, 0}, eastern),
                  convert({year, 3, spring, 1, 30, 0}, eastern));
        // A week before the switch 02:30 is still standard time, five hours behind UTC. This fails
        // if the rule picks a Sunday too early.
        EXPECT_EQ(convert({year, 3, spring - 7, 2, 30, 0}, eastern),
                  low_32_bits(utc_count({year, 3, spring - 7, 7, 30, 0})));

        int32_t before_autumn = convert({year, 11, autumn, 1, 59, 59}, eastern);
        EXPECT_EQ(before_autumn, low_32_bits(utc_count({year, 11, autumn, 5, 59, 59})));
        // 01:59:59 was taken as daylight time, 05:59:59 UTC, and 02:00 is standard time, 07:00
        // UTC, which is 3601 seconds later.
        EXPECT_EQ(convert({year, 11, autumn, 2, 0, 0}, eastern),
                  static_cast<int32_t>(static_cast<uint32_t>(before_autumn) + 1 + 3600));
        EXPECT_EQ(convert({year, 11, autumn + 7, 1, 30, 0}, eastern),
                  low_32_bits(utc_count({year, 11, autumn + 7, 6, 30, 0})));
    }
}

// Fields out of range carry over as timegm carries them, and never read outside a table.
TEST(calendar, fields_out_of_range_carry_over)
{
    // Month 0 is December of the year before, and day 0 is the last day of the month before. In
    // 2024-12-31 25:60:60 the carries chain through each field and end at 2025-01-01 02:01:00.
    const wall_clock table[] = {
        {2024, 0, 15, 12, 0, 0},    {2024, 13, 15, 12, 0, 0},  {2024, 255, 255, 255, 255, 255},
        {2024, 2, 30, 0, 0, 0},     {2023, 2, 29, 0, 0, 0},    {2024, 1, 0, 0, 0, 0},
        {2024, 1, 32, 0, 0, 0},     {2024, 12, 31, 24, 0, 0},  {2024, 12, 31, 25, 60, 60},
        {0, 0, 0, 0, 0, 0},         {0, 1, 1, 0, 0, 0},        {1, 1, 1, 0, 0, 0},
        {1600, 2, 29, 0, 0, 0},     {1969, 12, 31, 23, 59, 59}, {2100, 2, 29, 0, 0, 0},
        {65535, 255, 255, 255, 255, 255}, {65535, 1, 1, 0, 0, 0},
    };
    const time_zone utc = zone_of("UTC0");
    for (const wall_clock &wall : table) {
        SCOPED_TRACE(describe(wall));
        EXPECT_EQ(convert(wall, utc), low_32_bits(utc_count(wall)));
    }
}

// With daylight saving the rule applies to the date and time reached after carrying over.
TEST(calendar, carried_over_fields_follow_the_daylight_rule)
{
    const time_zone zones[] = {zone_of("EST5EDT"), zone_of("CET-1CEST"), zone_of("UTC0")};
    std::mt19937 random(20240310);
    std::uniform_int_distribution<int> any_year(0, 65000), any_byte(0, 255);
    for (int i = 0; i < 20000; ++i) {
        // Braces evaluate their elements from left to right, so the random draws reach the fields
        // in a fixed order, which plain function arguments would not promise.
        wall_clock wall{any_year(random), any_byte(random), any_byte(random),
                        any_byte(random), any_byte(random), any_byte(random)};
        // A round trip through timegm and gmtime_r brings the fields into range without applying a
        // zone: February 30, 2024 turns into March 1. Both forms must then convert alike.
        time_t carried = static_cast<time_t>(utc_count(wall));
        tm fields{};
        ASSERT_NE(gmtime_r(&carried, &fields), nullptr);
        wall_clock normal = wall_of(fields);
        if (normal.year > 65535)
            continue;
        for (const time_zone &zone : zones)
            ASSERT_EQ(convert(wall, zone), convert(normal, zone)) << describe(wall);
    }
}

TEST(calendar, null_zone_is_pacific_time)
{
    const time_zone pacific = zone_of("PST8PDT");
    // One date in winter and one in summer, so that a default with the right offset but no
    // daylight time would fail on the second.
    const wall_clock table[] = {{2024, 1, 15, 12, 0, 0}, {2024, 7, 15, 12, 0, 0}};
    for (const wall_clock &wall : table)
        EXPECT_EQ(local_to_calendar(static_cast<uint16_t>(wall.year), static_cast<uint8_t>(wall.month),
                                    static_cast<uint8_t>(wall.day), static_cast<uint8_t>(wall.hour),
                                    0, 0, nullptr),
                  convert(wall, pacific));
}

TEST(time_zone_text, good_and_malformed)
{
    struct text_case {
        const char *text;
        bool good;
        // Seconds to add to local standard time to reach UTC, so zones east of Greenwich are
        // negative: "IST-5:30" gives -(5 * 3600 + 30 * 60) = -19800. Rows with good set to false
        // do not use this field or the next.
        int32_t offset;
        bool daylight;
    };
    const text_case table[] = {
        {"EST5EDT", true, 18000, true},
        {"CET-1CEST", true, -3600, true},
        {"UTC0", true, 0, false},
        {"IST-5:30", true, -19800, false},
        {"EST5", true, 18000, false},
        {"EST+5", true, 18000, false},
        {"EST-5:30", true, -19800, false},
        {"NST3:30NDT", true, 12600, true},
        {"est05edt", true, 18000, true},
        {"EST24", true, 86400, false},
        {"EST-24:59", true, -89940, false},
        {"ABC0:00", true, 0, false},
        {"", false, 0, false},
        {"EST", false, 0, false},
        {"ESTEDT", false, 0, false},
        {"EST25", false, 0, false},
        {"EST99", false, 0, false},
        {"EST005", false, 0, false},
        {"EST+", false, 0, false},
        {"EST-", false, 0, false},
        {"EST+-5", false, 0, false},
        {"EST5:", false, 0, false},
        {"EST5:3", false, 0, false},
        {"EST5:60", false, 0, false},
        {"EST5:300", false, 0, false},
        {"ESTX", false, 0, false},
        {"ES5", false, 0, false},
        {"ESTD5", false, 0, false},
        {"EST5ED", false, 0, false},
        {"AKST9AKDT", false, 0, false},
        {"EST5EDTX", true, 18000, true},
        {"EST5EDTXX", false, 0, false},
        {"EST5EDT ", false, 0, false},
        {" EST5EDT", false, 0, false},
        {"EST 5", false, 0, false},
        {"EST5EDT,M3.2.0,M11.1.0", false, 0, false},
        {"EST5EDT4", false, 0, false},
        {"12345", false, 0, false},
        {"5", false, 0, false},
        {"\xC9ST5", false, 0, false},
        {"EST5\xC5\xC4T", false, 0, false},
        {"E\xFFT5", false, 0, false},
    };
    for (const text_case &row : table) {
        SCOPED_TRACE(row.text);
        // An exact-sized copy, so that a read past the zero byte is caught.
        std::vector<char> text(row.text, row.text + strlen(row.text) + 1);
        // Marker values that no row expects as an offset, so a malformed text that changes the
        // zone shows up below.
        time_zone zone{12345, true};
        ASSERT_EQ(parse_time_zone(text.data(), &zone), row.good);
        if (row.good) {
            EXPECT_EQ(zone.standard_offset, row.offset);
            EXPECT_EQ(zone.daylight, row.daylight);
        } else {
            EXPECT_EQ(zone.standard_offset, 12345);
            EXPECT_TRUE(zone.daylight);
        }
        // A null zone asks for the verdict alone, which must match the one given with a zone.
        EXPECT_EQ(parse_time_zone(text.data(), nullptr), row.good);
    }
}

TEST(time_zone_text, long_and_non_ascii_texts_are_malformed)
{
    const std::string long_texts[] = {
        "EST5EDT" + std::string(100000, 'T'),
        std::string(100000, 'E'),
        "EST" + std::string(100000, '5'),
        "EST5:" + std::string(100000, '0'),
        std::string(100000, '\xFF'),
    };
    // One zone is shared by all the calls in this test, so the checks at the end show that none of
    // them wrote to it. Its daylight flag starts false, the opposite of the marker in the test
    // before.
    time_zone zone{12345, false};
    for (const std::string &text : long_texts) {
        std::vector<char> copy(text.c_str(), text.c_str() + text.size() + 1);
        EXPECT_FALSE(parse_time_zone(copy.data(), &zone)) << text.substr(0, 12);
    }
    // Any byte above 127 in any place of a good text breaks it.
    const std::string good = "CET-1:00CEST";
    for (size_t place = 0; place < good.size(); ++place)
        for (int byte = 128; byte < 256; ++byte) {
            std::string text = good;
            // Where char is signed these bytes turn negative, which matters to a parser that
            // classifies characters by lookup. The sample text has names, sign, digits and colon,
            // so each kind of position is tried.
            text[place] = static_cast<char>(byte);
            EXPECT_FALSE(parse_time_zone(text.c_str(), &zone)) << place << " " << byte;
        }
    EXPECT_FALSE(parse_time_zone(nullptr, &zone));
    EXPECT_EQ(zone.standard_offset, 12345);
    EXPECT_FALSE(zone.daylight);
}

TEST(time_zone_text, setting_falls_back_to_pacific_time)
{
    struct setting_case {
        const char *text;
        int32_t offset;
        bool daylight;
    };
    // Texts that do not parse give 28800, eight hours, with daylight time, the same zone as
    // "PST8PDT". The valid rows show that a good text is not replaced by that default.
    const setting_case table[] = {
        {nullptr, 28800, true}, {"", 28800, true},      {"garbage", 28800, true},
        {"UTC0", 0, false},     {"EST5EDT", 18000, true}, {"JST-9", -32400, false},
    };
    for (const setting_case &row : table) {
        time_zone zone = zone_from_setting(row.text);
        EXPECT_EQ(zone.standard_offset, row.offset) << (row.text ? row.text : "(null)");
        EXPECT_EQ(zone.daylight, row.daylight) << (row.text ? row.text : "(null)");
    }
}
