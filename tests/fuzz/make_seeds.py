#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target into corpus/<target>/, one file a case, in the
input layout each target's source describes. Run it again after changing a layout."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def text(value, longest=255):
    data = value.encode('latin-1') if isinstance(value, str) else value
    assert len(data) <= longest
    return bytes([len(data)]) + data


def write(target, cases):
    folder = os.path.join(here, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    for name, data in cases.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


# fuzz_run: step bytes: 64 * scale index + (step - 1), scales 1, 10, 100, 1000 ms.
STEP_10MS = 64 + 0
STEP_100MS = 128 + 0
STEP_1S = 192 + 0
STEP_2S = 192 + 1


def run(arguments, start=(2026, 12, 22, 12, 0, 0, 250), step=STEP_10MS, comspec=None,
        path=None, tz=None, found=255, path_capacity=128, carry=0, jumps=()):
    data = bytes([len(arguments) + 1 if arguments is not None else 0])
    for argument in arguments or []:
        data += text(argument, 40)
    data += bytes([(comspec is not None) | (path is not None) << 1 | (tz is not None) << 2])
    for value, longest in ((comspec, 80), (path, 200), (tz, 16)):
        if value is not None:
            data += text(value, longest)
    data += bytes([found, path_capacity - 1, carry])
    year, month, day, hour, minute, second, millisecond = start
    data += bytes([year - 1980, month - 1, day - 1, hour, minute, second])
    data += struct.pack('<H', millisecond) + bytes([step])
    for gap, seconds in jumps:
        data += bytes([gap]) + struct.pack('<h', seconds)
    return data


write('fuzz_run', {
    'ten': run(['10']),
    'zero_empty_argument': run(['']),
    'limit_255': run(['255'], step=STEP_100MS),
    'clamped_256': run(['256'], step=STEP_100MS),
    'clamped_300': run(['300'], step=STEP_1S),
    'clamped_minus_32768': run(['-32768'], step=STEP_1S),
    'held_65536': run(['65536'], step=STEP_1S),
    'held_70000': run(['70000'], step=STEP_1S),
    'leading_blanks': run([' \t10']),
    'plus_sign': run(['+10']),
    'blanks_then_plus': run([' \t+7']),
    'digits_then_text': run(['10abc']),
    'no_digits': run(['abc']),
    'two_signs': run(['--5']),
    'long_number': run(['99999999999999999999']),
    'usage_no_list': run(None),
    'usage_name_only': run([]),
    'usage_two': run(['10', '20']),
    'usage_three': run(['1', '2', '3']),
    'refused_arming': run(['5'], carry=1),
    'environment': run(['3'], comspec='C:\\NOPE\\COMMAND.COM',
                       path='C:\\DOS;;C:\\WINDOWS\\;D:/UTIL/;E:\\A\\VERY\\LONG\\DIRECTORY\\NAME',
                       tz='EST5EDT', found=5, path_capacity=20),
    'odd_time_zones': run(['3'], tz='IST-5:30'),
    'bad_time_zone': run(['3'], tz='EST5EDT,M3.2.0'),
    'across_midnight': run(['10'], start=(2026, 12, 31, 23, 59, 55, 0)),
    'across_leap_day': run(['10'], start=(2028, 2, 29, 23, 59, 58, 900)),
    'daylight_starts': run(['10'], start=(2026, 3, 8, 1, 59, 55, 0), step=STEP_1S),
    'daylight_ends': run(['10'], start=(2026, 11, 1, 1, 59, 58, 0), step=STEP_100MS),
    'daylight_ends_waiting': run(['10'], start=(2026, 11, 1, 1, 59, 48, 0), step=STEP_100MS),
    'wrap_2038': run(['5'], start=(2038, 1, 19, 3, 14, 5, 100), tz='UTC0'),
    'end_of_dos_dates': run(['5'], start=(2107, 12, 31, 23, 59, 55, 0), step=STEP_2S),
    'held_up_pass': run(['10'], step=STEP_100MS, jumps=[(100, 3)]),
    'set_back_an_hour_waiting': run(['10'], step=STEP_1S, jumps=[(7, -3600)]),
    'set_forward_past_the_end': run(['10'], step=STEP_100MS, jumps=[(30, 600)]),
    'back_and_forth': run(['20'], step=STEP_100MS, jumps=[(10, -30), (5, 60), (5, -3600), (1, 3600)]),
})


def tail(length, storage, data):
    return bytes([length, storage]) + data


FULL = 0  # the storage byte's second split then gives no slots at all
write('fuzz_tail', {
    'one_argument': tail(3, FULL, b' 10\r'),
    'quoted_two_words': tail(8, FULL, b' "10 20"\r'),
    'empty_quotes': tail(3, FULL, b' ""\r'),
    'two_arguments': tail(6, FULL, b' 10 20\r'),
    'tabs_and_runs': tail(9, FULL, b'\t 10 \t 20\r'),
    'open_quote': tail(10, FULL, b' "10  20  \r'),
    'quote_inside': tail(9, FULL, b' 1"0 2"0\r'),
    'length_lies_long': tail(127, 0x40, b' 10\r'),
    'length_lies_short': tail(2, FULL, b' 10 20\r'),
    'length_over_127': tail(255, 0x40, b' 10'),
    'no_final_cr': tail(5, FULL, b' 1 23'),
    'zero_byte': tail(5, FULL, b' 1\x002 3\r'),
    'high_bytes': tail(4, FULL, b' \xff\x80\xe9\r'),
    'most_arguments': tail(127, FULL, b'a ' * 63 + b'a'),
    'small_storage': tail(12, 0x80 | 0x10 | 5, b' 10 20 30 40\r'),
    'tiny_text': tail(12, 7, b' 10 20 30 40\r'),
})


def date(year, month, day, hour, minute, second, tz):
    return struct.pack('<H', year) + bytes([month, day, hour, minute, second]) + tz.encode('latin-1')


write('fuzz_calendar', {
    'pacific_spring': date(2026, 3, 8, 1, 59, 59, 'PST8PDT'),
    'eastern_autumn': date(2026, 11, 1, 1, 59, 59, 'EST5EDT'),
    'central_europe': date(2026, 7, 1, 12, 0, 0, 'CET-1CEST'),
    'half_hour_east': date(2000, 2, 29, 23, 59, 59, 'IST-5:30'),
    'utc_2038': date(2038, 1, 19, 3, 14, 7, 'UTC0'),
    'first_dos_day': date(1980, 1, 1, 0, 0, 0, 'GMT0'),
    'last_dos_second': date(2107, 12, 31, 23, 59, 59, 'AAA24:59BBBB'),
    'month_13': date(1999, 13, 1, 0, 0, 0, 'EST5EDT'),
    'month_0_day_0': date(2001, 0, 0, 0, 0, 0, 'EST5'),
    'hour_25_minute_99': date(2010, 1, 32, 25, 99, 99, 'XYZ-12'),
    'year_0': date(0, 1, 1, 0, 0, 0, 'PST8PDT'),
    'year_65535': date(65535, 255, 255, 255, 255, 255, 'JST-9'),
    'no_offset': date(2026, 6, 1, 0, 0, 0, 'EST'),
    'three_digit_hours': date(2026, 6, 1, 0, 0, 0, 'EST123'),
    'name_too_long': date(2026, 6, 1, 0, 0, 0, 'ESTXEDT'),
    'posix_rule': date(2026, 6, 1, 0, 0, 0, 'EST5EDT,M3.2.0,M11.1.0'),
    'minutes_60': date(2026, 6, 1, 0, 0, 0, 'EST5:60'),
    'hours_25': date(2026, 6, 1, 0, 0, 0, 'EST25'),
    'blank': date(2026, 6, 1, 0, 0, 0, 'EST 5'),
    'not_ascii': date(2026, 6, 1, 0, 0, 0, '\xc9ST5'),
    'empty': date(2026, 6, 1, 0, 0, 0, ''),
})


def fmt(capacity, numbers, texts, format_text):
    data = struct.pack('<H', capacity)
    data += b''.join(struct.pack('<I', n & 0xFFFFFFFF) for n in numbers)
    data += b''.join(text(t, 40) for t in texts)
    return data + format_text.encode('latin-1')


write('fuzz_format', {
    'tickling_line': fmt(256, [0, 0, 0, 0], ['12:00:00', ''], 'Tickling WDT %s\r'),
    'reboot_notice': fmt(256, [5, 0, 0, 0], ['', ''], '\nSystem will REBOOT in %2.2d seconds'),
    'reboot_255': fmt(256, [255, 0, 0, 0], ['', ''], '\nSystem will REBOOT in %2.2d seconds'),
    'negative': fmt(256, [-5, -32768, 65535, 70000], ['', ''], '%2.2d %d %d %d'),
    'refusal': fmt(256, [1, 0xC301, 0, 0], ['', ''], '\nINT 15 function C3 01 failed CF = %x\n'),
    'reason_code': fmt(256, [0x0A, 0x86, 0xbeef, 0], ['', ''], 'AH = %2.2Xh: %Xh [%6.4X] %x'),
    'widths': fmt(256, [42, 0xbeef, 0, 0], ['ab', ''], '[%5s][%8d][%6.4x][%.0d][%3%]'),
    'not_ours': fmt(256, [1, 0, 0, 0], ['', ''], '%-5d %q %l %5.3 %'),
    'huge_width': fmt(300, [7, 0, 0, 0], ['x', ''], '%999d%0999s%9999.9999x'),
    'cut_short': fmt(5, [123456, 0, 0, 0], ['long text', ''], 'abc%s%d'),
    'capacity_one': fmt(1, [0, 0, 0, 0], ['', ''], 'x%d'),
    'capacity_zero': fmt(0, [0, 0, 0, 0], ['', ''], 'anything %s'),
    'many_conversions': fmt(256, [1, 2, 3, 4], ['a', 'b'], '%d%x%s%d%x%s%d%x'),
    'negative_padded': fmt(256, [-42, -7, -32768, 0], ['', ''], '[%5d][%6.3d][%7d]'),
    'padded_cut_short': fmt(6, [-42, 0, 0, 0], ['', ''], '%8d'),
    'fills_the_buffer': fmt(8, [0, 0, 0, 0], ['12:00:00', ''], '%s'),
})


def dos_clock(year, month, day, hour, minute, second, hundredths, steps):
    return bytes([year - 1980, month - 1, day - 1, hour, minute, second, hundredths]) + bytes(steps)


# Each read_clock makes three DOS calls (date, time, date), each time_of_day_text one.
write('fuzz_dos_clock', {
    'midnight_before_the_time': dos_clock(2026, 12, 22, 23, 59, 59, 99, [0, 1, 0, 0]),
    'midnight_after_the_time': dos_clock(2026, 12, 22, 23, 59, 59, 99, [0, 0, 1, 0]),
    'midnight_at_the_first_date': dos_clock(2026, 12, 22, 23, 59, 59, 99, [1, 0, 0, 0]),
    'year_end': dos_clock(2099, 12, 31, 23, 59, 59, 50, [10, 30, 20, 5] * 8),
    'leap_day_end': dos_clock(2028, 2, 29, 23, 59, 58, 0, [40, 40, 40, 40] * 6),
    'daylight_starts': dos_clock(2026, 3, 8, 1, 59, 59, 90, [5, 5, 5, 5] * 6),
    'daylight_ends': dos_clock(2026, 11, 1, 1, 59, 59, 90, [5, 5, 5, 5] * 6),
    'last_dos_day': dos_clock(2107, 12, 31, 23, 59, 58, 0, [60, 60, 60, 60] * 4),
    # The hour turns between two readings of one date: the hour's count is worked out anew.
    'hour_turns': dos_clock(2026, 12, 22, 12, 59, 59, 0, [20] * 16),
    'daylight_starts_between_readings': dos_clock(2026, 3, 8, 1, 59, 59, 0, [20] * 16),
    'daylight_ends_between_readings': dos_clock(2026, 11, 1, 1, 59, 59, 0, [20] * 16),
})
