// The "TZ" parser and the local-time conversion of the DOS clock, on any text and any date.
//
// Input: year (2 bytes), month, day, hour, minute, second (1 byte each), then the "TZ" text.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../../platform/portable/calendar.h"
#include "fuzz_input.h"
#include "reference_calendar.h"

namespace {

struct zone_reading {
    bool well_formed;
    int64_t standard_offset;
    bool daylight;
    size_t stop; // the first byte that breaks the form, or the zero byte of a good text
};

[[noreturn]] void fault(const char *what, const std::string &text)
{
    fprintf(stderr, "fuzz_calendar: %s (TZ \"%s\")\n", what, text.c_str());
    abort();
}

bool letter(char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// The form, read as a grammar: each step either takes the byte at i or names it as the
// byte that breaks the form.
zone_reading read_zone(const std::string &text)
{
    const char *t = text.c_str();
    zone_reading r = {false, 0, false, 0};
    size_t i = 0;
    for (; i < 3; ++i)
        if (!letter(t[i]))
            return r.stop = i, r;
    int64_t sign = 1;
    if (t[i] == '+' || t[i] == '-')
        sign = t[i++] == '-' ? -1 : 1;
    if (!digit(t[i]))
        return r.stop = i, r;
    int64_t hours = t[i++] - '0';
    if (digit(t[i])) {
        hours = hours * 10 + (t[i] - '0');
        if (hours > 24)
            return r.stop = i, r;
        ++i;
    }
    int64_t minutes = 0;
    if (t[i] == ':') {
        ++i;
        // The minutes are one field of two digits: a value above 59 breaks at its second.
        if (!digit(t[i]))
            return r.stop = i, r;
        if (!digit(t[i + 1]))
            return r.stop = i + 1, r;
        minutes = (t[i] - '0') * 10 + (t[i + 1] - '0');
        if (minutes > 59)
            return r.stop = i + 1, r;
        i += 2;
    }
    size_t name_start = i;
    while (letter(t[i]) && i - name_start < 4)
        ++i;
    size_t name_length = i - name_start;
    if (name_length == 1 || name_length == 2 || t[i] != '\0')
        return r.stop = i, r;
    r.well_formed = true;
    r.standard_offset = sign * (hours * 3600 + minutes * 60);
    r.daylight = name_length > 0;
    r.stop = i;
    return r;
}

void check_parser(const std::string &text, zone_reading expected)
{
    // The text ends right after the byte that breaks the form: reading past it is caught.
    size_t size = expected.stop + 1;
    char *copy = static_cast<char *>(malloc(size));
    memcpy(copy, text.c_str(), size);
    time_zone zone = {12345, true};
    bool parsed = parse_time_zone(copy, &zone);
    bool checked = parse_time_zone(copy, nullptr);
    free(copy);
    if (parsed != expected.well_formed || checked != parsed)
        fault(expected.well_formed ? "well-formed text refused" : "malformed text taken", text);
    if (!parsed && (zone.standard_offset != 12345 || !zone.daylight))
        fault("zone changed by a refused text", text);
    if (parsed && (zone.standard_offset != expected.standard_offset ||
                   zone.daylight != expected.daylight))
        fault("wrong zone", text);

    time_zone chosen = zone_from_setting(text.c_str());
    time_zone wanted = parsed ? zone : time_zone{8 * 3600, true};
    if (chosen.standard_offset != wanted.standard_offset || chosen.daylight != wanted.daylight)
        fault("zone_from_setting differs from the parsed zone or PST8PDT", text);
    time_zone unset = zone_from_setting(nullptr);
    if (unset.standard_offset != 8 * 3600 || !unset.daylight)
        fault("an unset TZ is not PST8PDT", text);
}

void check_conversion(const uint8_t fields[7], const time_zone *zone, const std::string &text)
{
    uint16_t year = static_cast<uint16_t>(fields[0] | fields[1] << 8);
    int64_t offset = zone ? zone->standard_offset : 8 * 3600;
    bool daylight = zone ? zone->daylight : true;
    int64_t wall = wall_seconds(year, fields[2], fields[3], fields[4], fields[5], fields[6]);
    int32_t got = local_to_calendar(year, fields[2], fields[3], fields[4], fields[5], fields[6], zone);
    if (got != reference_count(wall, offset, daylight)) {
        fprintf(stderr, "fuzz_calendar: %u-%u-%u %u:%u:%u gives %d, not %d\n", year, fields[2],
                fields[3], fields[4], fields[5], fields[6], got,
                reference_count(wall, offset, daylight));
        fault("local_to_calendar differs from the reference", text);
    }
}

// On a date DOS can hold, the next second moves the count by one, except when the clock
// shows 02:00:00 on a switch day: back an hour (less the second) in March, forward in
// November. Midnight, month and year ends and leap days are seconds like any other.
void check_next_second(const uint8_t fields[7], const time_zone *zone, const std::string &text)
{
    uint16_t year = static_cast<uint16_t>(1980 + (fields[0] | fields[1] << 8) % 128);
    uint8_t month = static_cast<uint8_t>(1 + fields[2] % 12);
    uint8_t day = static_cast<uint8_t>(1 + fields[3] % days_in_month(year, month));
    uint8_t hour = fields[4] % 24, minute = fields[5] % 60, second = fields[6] % 60;
    int32_t now = local_to_calendar(year, month, day, hour, minute, second, zone);
    civil_time next = civil_from_seconds(wall_seconds(year, month, day, hour, minute, second) + 1);
    if (next.year > 2107)
        return;
    int32_t later = local_to_calendar(static_cast<uint16_t>(next.year), static_cast<uint8_t>(next.month),
                                      static_cast<uint8_t>(next.day), static_cast<uint8_t>(next.hour),
                                      static_cast<uint8_t>(next.minute), static_cast<uint8_t>(next.second), zone);
    int64_t step = static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(now));
    bool daylight = zone ? zone->daylight : true;
    int64_t expected = 1;
    if (daylight && next.hour == 2 && next.minute == 0 && next.second == 0 &&
        days_from_civil(next.year, next.month, next.day) == first_sunday(next.year, 3) + 7)
        expected = -3599;
    if (daylight && next.hour == 2 && next.minute == 0 && next.second == 0 &&
        days_from_civil(next.year, next.month, next.day) == first_sunday(next.year, 11))
        expected = 3601;
    if (step != expected) {
        fprintf(stderr, "fuzz_calendar: %u-%02u-%02u %02u:%02u:%02u to the next second moves by %lld\n",
                year, month, day, hour, minute, second, static_cast<long long>(step));
        fault("the count does not rise by one second", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in = {data, size, 0};
    uint8_t fields[7];
    for (uint8_t &field : fields)
        field = take_byte(&in);
    std::string text = take_rest(&in);
    text = text.substr(0, text.find('\0'));

    zone_reading expected = read_zone(text);
    check_parser(text, expected);

    time_zone zone = zone_from_setting(text.c_str());
    check_conversion(fields, &zone, text);
    check_conversion(fields, nullptr, text);
    check_next_second(fields, &zone, text);
    check_next_second(fields, nullptr, text);
    return 0;
}
