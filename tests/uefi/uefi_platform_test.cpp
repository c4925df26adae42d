// What the UEFI target adds, on the host: UCS-2 in and out, EFI_TIME to the calendar, and
// the services against a scripted firmware (ConOut, GetTime, SetWatchdogTimer).
#include <gtest/gtest.h>

#include <setjmp.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>

#include <string>
#include <vector>

#include "../../platform/services.h"
#include "../../platform/uefi/load_options.h"
#include "../../platform/uefi/text.h"
#include "../../platform/uefi/time_conversion.h"
#include "../../platform/uefi/uefi.h"
#include "../../platform/uefi/volume.h"
#include "fake_firmware.h"

// Tests the UEFI layer on the host in two ways. Pure conversions are called directly with tables
// of input and expected result, while the services run against firmware tables whose function
// pointers lead to fakes. The fakes share global script objects: a test sets in them what the
// firmware shall answer, calls the platform code, then reads back what was recorded. The put_in
// functions build on each other, record on file on service fakes, and refresh the scripts before
// each test; the take_out functions close what the platform code still holds while the tables are
// in place.
efi_handle uefi_image;
efi_system_table *uefi_system;
// Null here means a start without a shell, which changes how a run ends and what a failed record
// does. A test that sets it has to leave it null again, since it outlives the fixture.
efi_shell_parameters_protocol *uefi_shell_parameters;
efi_shell_protocol *uefi_shell;

namespace {

// ---- the argument list ------------------------------------------------------------

struct converted {
    int count;
    std::vector<std::string> arguments;
};

// Runs convert_arguments on buffers of the given sizes and copies the results out before the
// buffers go. The text starts as X's, so a terminating zero the conversion did not write shows up
// as stray characters in an argument.
converted convert(const std::vector<std::u16string> &argv, size_t text_size = 64,
                  size_t slots = 4)
{
    std::vector<const efi_char *> pointers;
    // By reference: the pointers collected here lead into the strings of argv, and a copy made for
    // the loop would be gone before the conversion reads it.
    for (const auto &argument : argv)
        pointers.push_back(argument.c_str());
    std::vector<char> text(text_size, 'X');
    std::vector<char *> list(slots, nullptr);
    int count = convert_arguments(pointers.data(), pointers.size(), text.data(), text.size(),
                                  list.data(), list.size());
    converted result{count, {}};
    for (int i = 0; i < count; ++i) {
        EXPECT_GE(list[static_cast<size_t>(i)], text.data());
        // Strictly below the end, for an empty argument too: it still needs one byte of the buffer
        // for its zero.
        EXPECT_LT(list[static_cast<size_t>(i)], text.data() + text.size());
        result.arguments.emplace_back(list[static_cast<size_t>(i)]);
    }
    return result;
}

TEST(uefi_arguments, ascii_as_it_is_and_anything_else_one_byte_that_is_no_digit)
{
    struct row {
        std::u16string argument;
        std::string seen;
    };
    // Each character beyond ASCII becomes one '?', so the length stays: "1", e acute, "0" gives
    // the three bytes "1?0", which cannot be taken for 10. U+007F is the last character that
    // passes unchanged.
    const row rows[] = {
        {u"10", "10"},
        {u"-10 x", "-10 x"},
        {u"1\u00e90", "1?0"},     // e acute: the number ends after 1
        {u"\u0661\u0660", "??"},  // Arabic-Indic digits are no digits here
        {u"7\u00b2", "7?"},       // superscript two
        {u"\u007f~", "\x7f~"},
        {u"", ""},
    };
    for (const auto &r : rows) {
        // The program's name goes first, as in a real argument list, which puts the argument under
        // test at index 1.
        converted result = convert({u"FS0:\\KESPA.EFI", r.argument});
        ASSERT_EQ(result.count, 2);
        EXPECT_EQ(result.arguments[0], "FS0:\\KESPA.EFI");
        EXPECT_EQ(result.arguments[1], r.seen);
    }
}

TEST(uefi_arguments, the_count_stays_wrong_when_more_arguments_come_than_slots)
{
    EXPECT_EQ(convert({u"K"}).count, 1);
    EXPECT_EQ(convert({u"K", u"1", u"2"}).count, 3);
    // Seven arguments meet four slots: the count stops at 4 and the last one kept is "3". That is
    // still more than the 2 of a name with one delay, so the surplus stays visible to whoever
    // checks the count.
    converted many = convert({u"K", u"1", u"2", u"3", u"4", u"5", u"6"}, 64, 4);
    EXPECT_EQ(many.count, 4);
    EXPECT_EQ(many.arguments[3], "3");
}

TEST(uefi_arguments, a_full_text_cuts_the_last_arguments_and_stays_terminated)
{
    // 8 bytes: "KESPA" + zero, then one byte of "123" and the zero; the rest share it.
    converted result = convert({u"KESPA", u"123", u"45"}, 8, 4);
    ASSERT_EQ(result.count, 3);
    EXPECT_EQ(result.arguments[0], "KESPA");
    EXPECT_EQ(result.arguments[1], "1");
    // Empty, yet still a pointer into the text: it shares the last zero, which the range checks in
    // convert confirm.
    EXPECT_EQ(result.arguments[2], "");
}

// ---- the delay without a shell: optional data and the delay file --------------------

std::string ucs2(const std::string &text)
{
    // Gives each byte a zero high byte after it, little-endian: "5" becomes 35 00. No byte order
    // mark and no closing zero are added; the cases that want them put them on themselves.
    std::string bytes;
    for (char character : text) {
        bytes.push_back(character);
        bytes.push_back('\0');
    }
    return bytes;
}

using delay_reader = int (*)(const void *, size_t, const char *, char *, size_t, char **,
                             size_t);

// The arguments the reader gives, after the program's name, joined by "|"; "-" for none.
// The data sits in a buffer of exactly its size, so that the sanitizer sees any read past
// it.
std::string read_with(delay_reader reader, const std::string &data)
{
    // An empty input becomes a null pointer with size 0, so the readers are also tried without any
    // data at all.
    std::vector<unsigned char> exact(data.begin(), data.end());
    // Room for 127 characters and the zero, which is where the cases with 127 and 128 digits draw
    // the line. The program's name is passed apart and takes none of this space.
    char text[128];
    char *arguments[66];
    int count = reader(exact.empty() ? nullptr : exact.data(), exact.size(), "KESPA.EFI",
                       text, sizeof text, arguments, 66);
    // The function returns a string, and the ASSERT macros of GoogleTest work only where nothing
    // is returned, so a wrong count is noted here and the run goes on.
    EXPECT_GE(count, 1);
    EXPECT_STREQ(arguments[0], "KESPA.EFI");
    // The list ends in a null pointer as argv does, so its 66 slots hold at most 65 arguments.
    EXPECT_EQ(arguments[count], nullptr);
    if (count == 1)
        return "-";
    std::string joined;
    for (int i = 1; i < count; ++i)
        joined += (i > 1 ? "|" : "") + std::string(arguments[i]);
    return joined;
}

struct read_case {
    std::string data;
    std::string seen;
};

// Takes the table by reference to an array, so that its length is deduced and no count has to be
// kept in step with the rows.
template <size_t count>
void expect_reads(delay_reader reader, const read_case (&cases)[count])
{
    for (const read_case &c : cases) {
        // Names the row in a failure message; PrintToString escapes the control and zero bytes
        // that would garble it.
        SCOPED_TRACE(testing::PrintToString(c.data));
        EXPECT_EQ(read_with(reader, c.data), c.seen);
    }
}

TEST(uefi_load_options, ucs2_words_or_the_name_alone_for_anything_else)
{
    // The two limits are tried from both sides. A word may have 127 characters, with blanks around
    // it not counted. The whole text may have 512 characters: 511 blanks and a "4" give "4", one
    // blank more gives the name alone.
    const read_case cases[] = {
        {ucs2("10"), "10"},                                    // efibootmgr --unicode '10'
        {ucs2("5") + std::string(2, '\0'), "5"},               // bcfg -opt ^"5^"
        {ucs2("  3\t"), "3"},
        {ucs2("1 2"), "1|2"},                                  // two: the usage error
        {ucs2("-5"), "-5"},                                    // the entry's own conversion
        {ucs2("1O"), "1O"},
        {ucs2("KESPA.EFI 10"), "10"},                          // a whole command line
        {ucs2("\\EFI\\KESPA\\kespa.efi 7"), "7"},
        {ucs2("KESPA.EFI"), "-"},
        {ucs2("10 KESPA.EFI"), "10|KESPA.EFI"},                // only the first word
        {ucs2("\"1 5\""), "1 5"},                              // quotes as the shell reads them
        {ucs2("10\r\n"), "10"},
        {"", "-"},
        {std::string(2, '\0'), "-"},
        {"1", "-"},                                            // odd: a cut character
        {ucs2("10") + std::string(1, '\0'), "-"},
        {ucs2("3") + std::string(2, '\0') + "\xff\xfe\x01\x02", "-"}, // binary after the end
        {"3\0\xff\xfe", "-"},                                  // no ASCII character
        {ucs2("1\x01"), "-"},                                  // a control character
        {std::string("1\0\xe9\0", 4), "-"},                    // e acute
        {std::string("\x31\x06", 2), "-"},                     // U+0631, low byte a digit
        {ucs2(std::string(127, '1')), std::string(127, '1')},
        {ucs2(std::string(128, '1')), "-"},
        {ucs2(" " + std::string(127, '2') + std::string(300, ' ')), std::string(127, '2')},
        {ucs2(std::string(511, ' ') + "4"), "4"},
        {ucs2(std::string(512, ' ') + "4"), "-"},               // longer than is read
    };
    expect_reads(read_load_options, cases);
}

// The note is kept here without its fixed frame: a row with "\"abc\"" expects "DELAY.TXT holds
// "abc": digits only, e.g. 10". In these rows a delay and a note exclude each other.
struct delay_file_case {
    std::string data;
    std::string seen; // as read_with shows it
    std::string note; // "" when the file holds a delay
};

// A delay file holds digits alone; anything else is named on the usage screen.
TEST(uefi_load_options, delay_file_digits_as_editors_save_them_or_a_note_of_what_it_held)
{
    const std::string forty(40, 'x');
    // Literals with a zero byte carry their length, since a string made from the bare literal
    // would end at the first zero. An octal escape takes at most three digits, so "\0003\0000" is
    // the four bytes 00 '3' 00 '0', which is "30" in big-endian UTF-16. A note quotes at most 40
    // characters: "10 " and 37 of the 40 x's, then the dots outside the quotes.
    const delay_file_case cases[] = {
        {"10", "10", ""},
        {"10\r\n", "10", ""},
        {"\r\n  3 \n\n", "3", ""},
        {"\t007\t", "007", ""},
        {"0\r\n", "0", ""},                                   // the logic refuses it
        {"\xef\xbb\xbf" "20\r\n", "20", ""},                  // UTF-8 with its mark
        {"\xff\xfe" + ucs2("30\r\n"), "30", ""},              // Notepad's Unicode
        {"\xff\xfe" + ucs2("30") + std::string(2, '\0'), "30", ""},
        {"5\r\n\x1a\x1a\x1a", "5", ""},                       // a DOS editor's end of file
        {"5\x1a 6", "5", ""},
        {std::string(127, '1'), std::string(127, '1'), ""},
        {std::string(511, ' ') + "9", "9", ""},
        {"1O", "-", "\"1O\""},
        {"abc\r\n", "-", "\"abc\""},
        {"-5", "-", "\"-5\""},
        {"+5\r\n", "-", "\"+5\""},
        {"10 20\r\n", "-", "\"10 20\""},
        {"10\r\nseconds\r\n", "-", "\"10??seconds\""},
        {"1\t0", "-", "\"1?0\""},
        {"", "-", "\"\""},
        {"\r\n", "-", "\"\""},
        {std::string("1\0", 2), "1", ""},                   // UTF-16 without its mark
        {std::string("1\0" "0", 3), "-", "\"1?0\""},           // odd: no UTF-16
        {"\xe9", "-", "\"?\""},
        {"\x1b[2J5", "-", "\"?[2J5\""},                       // no escape reaches the screen
        {"\xff\xfe" + ucs2("30") + "\n", "-", "\"30?\""},      // a cut character
        {"\xff\xfe" + ucs2("3") + std::string(2, '\0') + "x", "-", "\"3?\""},
        {"\xff\xfe" + ucs2("1") + "\x31\x06", "-", "\"1?\""}, // U+0631, low byte a digit
        {"\xfe\xff" + std::string("\0003\0000", 4), "30", ""},   // big-endian, marked
        {std::string("\0001\0000\0\r\0\n", 8), "10", ""},        // big-endian, unmarked
        {ucs2("25\r\n"), "25", ""},                          // little-endian, unmarked
        {ucs2("25") + std::string(2, '\0'), "25", ""},
        {std::string("\0002" "5\0", 4), "-", "\"?25?\""},        // not every other byte 0
        {std::string("2\0" "5\0" "x", 5), "-", "\"2?5?x\""},     // odd: no UTF-16
        {std::string("\0\0", 2) + ucs2("7"), "-", "\"??7?\""},    // a zero first character
        {"10 " + forty, "-", "\"10 " + forty.substr(3) + "\"..."},
        {std::string(128, '1'), "-", "\"" + std::string(40, '1') + "\"..."},
        {std::string(512, ' ') + "9", "-", "\"9\"..."},        // more than is read
    };
    for (const delay_file_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        std::vector<unsigned char> exact(c.data.begin(), c.data.end());
        char text[160];
        char *arguments[66];
        char note[delay_note_size];
        // The note must be ended by the function itself, also when there is nothing to say: with
        // X's in the whole buffer, an untouched note would fail the search for a zero below.
        memset(note, 'X', sizeof note);
        int count = read_delay_file(exact.empty() ? nullptr : exact.data(), exact.size(),
                                    "KESPA.EFI", text, sizeof text, arguments, 66, note,
                                    sizeof note);
        // Stops the test here on any other count, because the count is used as an index right
        // after.
        ASSERT_TRUE(count == 1 || count == 2);
        EXPECT_STREQ(arguments[0], "KESPA.EFI");
        EXPECT_EQ(arguments[count], nullptr);
        // With a count of 1 the second entry is the closing null pointer, and no string may be
        // built from that.
        EXPECT_EQ(count == 1 ? "-" : std::string(arguments[1]), c.seen);
        // Has to hold before the comparisons, which would otherwise read on past the end of the
        // buffer.
        ASSERT_NE(memchr(note, '\0', sizeof note), nullptr);
        if (c.note.empty())
            EXPECT_STREQ(note, "");
        else
            EXPECT_EQ(std::string(note), "DELAY.TXT holds " + c.note + ": digits only, e.g. 10");
    }
}

// Without the delay file the usage screen names it, and the name Windows may have given it.
TEST(uefi_load_options, a_delay_file_that_cannot_be_read_is_named)
{
    struct missing_case {
        efi_status status;
        bool windows_name;
        const char *note;
    };
    // The number shown is the status without the error bit at its top: EFI_ACCESS_DENIED is 15
    // below that bit and so appears as 0xF. The second name is looked at only for a file that was
    // not found.
    const missing_case cases[] = {
        {efi_not_found, false, "No DELAY.TXT on this volume: it holds the delay, digits only, "
                               "e.g. 10"},
        {efi_not_found, true, "No DELAY.TXT on this volume, but DELAY.TXT.txt: rename it "
                              "DELAY.TXT"},
        {efi_device_error, false, "DELAY.TXT cannot be read: 0x7 (EFI_DEVICE_ERROR)"},
        {efi_access_denied, false, "DELAY.TXT cannot be read: 0xF (EFI_ACCESS_DENIED)"},
    };
    for (const missing_case &c : cases) {
        char note[delay_note_size];
        memset(note, 'X', sizeof note);
        missing_delay_note(c.status, c.windows_name, note, sizeof note);
        EXPECT_STREQ(note, c.note);
    }
}

// ---- text to the console and the command line ---------------------------------------

TEST(uefi_text, output_is_converted_byte_for_byte_in_pieces_that_fit)
{
    std::string data = "\r\nStart Time   12:00:00\r\n\xe9";
    // Appended by itself, because a zero inside the literal would end the string there. The
    // conversion drops it: the expected text goes from e acute straight on to "end".
    data.push_back('\0');
    data += "end";
    std::u16string all;
    size_t used = 0;
    while (used < data.size()) {
        efi_char piece[5];
        // Five places hold four characters and the zero. The step counts bytes taken from the
        // data, not characters written; the two differ where the zero byte is skipped.
        size_t step = convert_output(data.data() + used, data.size() - used, piece, 5);
        // A step of 0 would keep this loop running forever, so it ends the test.
        ASSERT_GT(step, 0u);
        std::u16string text(piece);
        ASSERT_LE(text.size(), 4u);
        all += text;
        used += step;
    }
    EXPECT_EQ(all, u"\r\nStart Time   12:00:00\r\n\u00e9end");
}

TEST(uefi_text, command_line_is_built_whole_or_not_at_all)
{
    efi_char line[16];
    ASSERT_TRUE(build_command_line("-nomap ", "cls", line, 16));
    EXPECT_EQ(std::u16string(line), u"-nomap cls");
    ASSERT_TRUE(build_command_line("-nomap ", "cls12345", line, 16)); // 15 + zero
    EXPECT_EQ(std::u16string(line), u"-nomap cls12345");
    // Seven characters of prefix and nine of command make 16, which leaves no place for the zero.
    // The next line is short enough but holds a byte that is not ASCII; both are refused rather
    // than cut or altered, since a shortened command could be a different one.
    EXPECT_FALSE(build_command_line("-nomap ", "cls123456", line, 16));
    EXPECT_FALSE(build_command_line("-nomap ", "cl\xe9", line, 16));
}

// ---- EFI_TIME to the calendar ------------------------------------------------------

efi_time at(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
            uint8_t second, int16_t zone = efi_unspecified_timezone, uint8_t daylight = 0)
{
    // The values follow the field order of EFI_TIME. The two zeros after the second are a padding
    // byte and the nanoseconds, the last zero is padding again.
    return {year, month, day, hour, minute, second, 0, 0, zone, daylight, 0};
}

// The expected count, worked out by the C library independently of the code under test. timegm
// reads the fields as UTC, so the time zone of the host plays no part.
int32_t utc_count(int year, int month, int day, int hour, int minute, int second)
{
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // Going through unsigned types keeps the low 32 bits and lets them wrap. 2040-02-29 23:59:59
    // is 2214172799 seconds, more than a signed 32-bit number holds, and comes out as 2214172799 -
    // 4294967296 = -2080794497.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(timegm(&fields))));
}

TEST(uefi_time, the_firmware_zone_or_none)
{
    struct row {
        efi_time time;
        int32_t expected;
    };
    // UTC is the local time less the zone in minutes, less one more hour if the in-daylight bit is
    // set: 12:00 with zone 60 in daylight time is 10:00. That hour also comes off when no zone is
    // given, while the adjust bit alone moves nothing. Zones from -1440 to 1440 count, both ends
    // included.
    const row rows[] = {
        // No zone given (what OVMF says): the time counts as it is, no daylight rule of
        // our own, not even on the US switch days.
        {at(2026, 12, 24, 16, 29, 14), utc_count(2026, 12, 24, 16, 29, 14)},
        {at(2026, 3, 8, 2, 30, 0), utc_count(2026, 3, 8, 2, 30, 0)},
        {at(2026, 11, 1, 1, 30, 0, efi_unspecified_timezone, efi_time_adjust_daylight),
         utc_count(2026, 11, 1, 1, 30, 0)},
        // Local = UTC + TimeZone: an hour east of UTC is an hour ahead of it.
        {at(2026, 1, 1, 0, 30, 0, 60), utc_count(2025, 12, 31, 23, 30, 0)},
        {at(2026, 1, 1, 0, 30, 0, -480), utc_count(2026, 1, 1, 8, 30, 0)},
        {at(2026, 1, 1, 0, 0, 0, 330), utc_count(2025, 12, 31, 18, 30, 0)},
        {at(2026, 1, 1, 0, 0, 0, 1440), utc_count(2025, 12, 31, 0, 0, 0)},
        {at(2026, 1, 1, 0, 0, 0, -1440), utc_count(2026, 1, 2, 0, 0, 0)},
        // In daylight time the local time is one more hour ahead.
        {at(2026, 7, 1, 12, 0, 0, 60, efi_time_adjust_daylight | efi_time_in_daylight),
         utc_count(2026, 7, 1, 10, 0, 0)},
        {at(2026, 7, 1, 12, 0, 0, efi_unspecified_timezone, efi_time_in_daylight),
         utc_count(2026, 7, 1, 11, 0, 0)},
        // A zone out of range counts as none.
        {at(2026, 7, 1, 12, 0, 0, 1441), utc_count(2026, 7, 1, 12, 0, 0)},
        {at(2026, 7, 1, 12, 0, 0, -2000), utc_count(2026, 7, 1, 12, 0, 0)},
        // Past 2038 the count wraps, as on the other targets.
        {at(2040, 2, 29, 23, 59, 59), utc_count(2040, 2, 29, 23, 59, 59)},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(calendar_of_time(r.time), r.expected)
            << r.time.year << "-" << int(r.time.month) << "-" << int(r.time.day) << " "
            << int(r.time.hour) << ":" << int(r.time.minute) << " zone " << r.time.time_zone
            << " daylight " << int(r.time.daylight);
    }
}

TEST(uefi_time, seconds_rise_by_one_across_midnight_and_the_year)
{
    EXPECT_EQ(calendar_of_time(at(2027, 1, 1, 0, 0, 0)) -
                  calendar_of_time(at(2026, 12, 31, 23, 59, 59)),
              1);
    // 2028 is a leap year, so 29 February is directly followed by 1 March. Both times carry the
    // same zone, which cancels out in the difference.
    EXPECT_EQ(calendar_of_time(at(2028, 3, 1, 0, 0, 0, 120)) -
                  calendar_of_time(at(2028, 2, 29, 23, 59, 59, 120)),
              1);
}

// ---- the services against a scripted firmware ------------------------------------

struct watchdog_call {
    uint64_t timeout, code, data_size;
    efi_char *data;
};

// What the firmware shall answer, and what it was asked. Each GetTime call takes the next entry of
// times, so a test has to supply as many as the code under test will read, or mean the later reads
// to fail.
struct firmware_script {
    std::u16string console;
    efi_status output_status = efi_success;
    std::vector<watchdog_call> watchdog_calls;
    efi_status watchdog_status = efi_success;
    std::vector<efi_time> times;
    size_t time_reads = 0;
};
// Global because firmware calls are plain function pointers with no place for a context of the
// test's own.
firmware_script script;

// Records the text before giving the status, so a call that fails still leaves its text in the
// console.
efi_status EFI_API fake_output_string(efi_simple_text_output_protocol *, const efi_char *text)
{
    script.console += text;
    return script.output_status;
}

efi_status EFI_API fake_set_watchdog_timer(uint64_t timeout, uint64_t code, uint64_t data_size,
                                           efi_char *data)
{
    // Noted whatever the answer will be: a refused request counts as a call too.
    script.watchdog_calls.push_back({timeout, code, data_size, data});
    return script.watchdog_status;
}

efi_status EFI_API fake_get_time(efi_time *time, void *)
{
    // Counts the failing reads as well. Past the last entry the caller's time is left untouched,
    // which shows whether the clock falls back on a value of its own.
    size_t i = script.time_reads++;
    if (i >= script.times.size())
        return efi_device_error;
    *time = script.times[i];
    return efi_success;
}

void put_in_service_fakes(fake_firmware &firmware)
{
    // A fresh script comes first, since the global one still holds the answers and records of the
    // test before. The tables need no such reset: they are members of the fixture, and GoogleTest
    // makes a new fixture object for each test.
    script = firmware_script{};
    firmware.con_out.output_string = fake_output_string;
    firmware.boot.set_watchdog_timer = fake_set_watchdog_timer;
    firmware.runtime.get_time = fake_get_time;
}
using uefi_services = with_fakes<put_in_service_fakes>;

TEST_F(uefi_services, console_text_reaches_con_out_whole_and_failures_are_reported)
{
    EXPECT_TRUE(standard_output_is_device());
    // Long enough that a writer with a small conversion buffer has to go round more than once; the
    // line end near the close shows that the pieces join without loss.
    std::string long_text(300, 'a');
    long_text += "\r\nend";
    EXPECT_EQ(write_standard_output(long_text.data(), long_text.size()), 0);
    EXPECT_EQ(script.console, std::u16string(long_text.begin(), long_text.end()));

    // A status without the error bit is a warning in UEFI: the text was written, so the write
    // counts as done.
    script.output_status = 1; // a warning: a glyph the console lacks
    EXPECT_EQ(write_standard_output("x", 1), 0);
    script.output_status = efi_device_error;
    EXPECT_EQ(write_standard_output("y", 1), -1);
}

// ---- a redirected standard output and the log on the program's volume ---------------

struct file_script {
    // The one state behind all files and the volume root. Writes are appended here whatever the
    // position is, and reads follow read_at, not position, so a test that reads content again has
    // to set read_at back itself.
    std::string written;
    size_t flushes = 0;
    size_t closes = 0;
    uint64_t position = 0;
    efi_status write_status = efi_success;
    std::string content; // what reads return, at most chunk bytes each
    // Reads give at most this many bytes at a time, fewer than the callers ask for, so a reader
    // that takes one read for the whole file fails.
    size_t chunk = 3;
    size_t read_at = 0;
    std::u16string opened_name;
    uint64_t opened_mode = 0;
    bool exists = true;
    efi_status open_status = efi_success;
    efi_status flush_status = efi_success;
    size_t deletes = 0;
    uint64_t size = 0; // the position at the end of the file
    bool folder = false;
    // What GetInfo tells of the volume; before and after the record is made empty.
    bool read_only = false;
    uint64_t free_before = 1u << 20;
    uint64_t free_after = 1u << 20;
    // Padded with blanks to 11 characters, as FAT keeps its labels; the messages are expected to
    // show it without the padding.
    std::u16string label = u"KESPA      ";
};
file_script file_state;
// The same object is the root and any file opened from it, so the counters in file_state add up
// the calls on all of them.
efi_file_protocol fake_file{};

// Notes name and mode before deciding, so a failed try can be checked too. A set open_status goes
// before anything else; after that, a file that does not exist is opened only with the create bit.
efi_status EFI_API fake_open(efi_file_protocol *, efi_file_protocol **opened,
                             const efi_char *name, uint64_t mode, uint64_t)
{
    file_state.opened_name = name;
    file_state.opened_mode = mode;
    if (efi_failed(file_state.open_status))
        return file_state.open_status;
    if (!file_state.exists && (mode & efi_file_mode_create) == 0)
        return efi_not_found;
    *opened = &fake_file;
    return efi_success;
}
efi_status EFI_API fake_close(efi_file_protocol *)
{
    ++file_state.closes;
    return efi_success;
}
// Gives the smallest of what is asked for, the chunk and what is left. At the end that is 0 bytes
// with success, which is how UEFI reports the end of a file.
efi_status EFI_API fake_read(efi_file_protocol *, uint64_t *size, void *buffer)
{
    size_t left = file_state.content.size() - file_state.read_at;
    size_t step = std::min({static_cast<size_t>(*size), file_state.chunk, left});
    memcpy(buffer, file_state.content.data() + file_state.read_at, step);
    file_state.read_at += step;
    *size = step;
    return efi_success;
}
efi_status EFI_API fake_write(efi_file_protocol *, uint64_t *size, const void *buffer)
{
    if (efi_failed(file_state.write_status))
        return file_state.write_status;
    file_state.written.append(static_cast<const char *>(buffer), *size);
    return efi_success;
}
efi_status EFI_API fake_set_position(efi_file_protocol *, uint64_t position)
{
    file_state.position = position;
    return efi_success;
}
efi_status EFI_API fake_flush(efi_file_protocol *)
{
    // Counted even if the status set for it is a failure, so a count shows that a flush was tried,
    // not that it worked.
    ++file_state.flushes;
    return file_state.flush_status;
}
// Turns the special end position into the file's size: a caller learns the length by moving to the
// end and asking where it is. A size above 0 makes a record look as if its old content had stayed.
efi_status EFI_API fake_get_position(efi_file_protocol *, uint64_t *position)
{
    *position = file_state.position == efi_file_end_position ? file_state.size
                                                             : file_state.position;
    return efi_success;
}
// Answers two questions: whether the file is a folder, and what the volume is like. The type's
// GUID tells which is meant, and any other type is unsupported.
efi_status EFI_API fake_get_info(efi_file_protocol *, const efi_guid *type, uint64_t *size,
                                 void *buffer)
{
    if (memcmp(type, &efi_file_info_guid, sizeof *type) == 0) {
        efi_file_info info{};
        info.attribute = file_state.folder ? efi_file_directory : 0;
        // The two bytes more are the closing zero of an empty file name, which follows the fixed
        // part of the structure.
        if (*size < sizeof info + 2)
            return efi_buffer_too_small;
        memcpy(buffer, &info, sizeof info);
        memset(static_cast<char *>(buffer) + sizeof info, 0, 2);
        return efi_success;
    }
    if (memcmp(type, &efi_file_system_info_guid, sizeof *type) != 0)
        return efi_unsupported;
    // The label counts two bytes a character and its zero: 11 characters take 24 bytes after the
    // fixed part.
    size_t needed = offsetof(efi_file_system_info, volume_label) +
                    2 * (file_state.label.size() + 1);
    if (*size < needed)
        return efi_buffer_too_small;
    auto *info = static_cast<efi_file_system_info *>(buffer);
    info->size = needed;
    info->read_only = file_state.read_only;
    // The free space changes once something was deleted, so a test can let a volume have room at
    // first and be full by the time the new record is in place.
    info->free_space = file_state.deletes == 0 ? file_state.free_before : file_state.free_after;
    memcpy(info->volume_label, file_state.label.c_str(), 2 * (file_state.label.size() + 1));
    *size = needed;
    return efi_success;
}
efi_status EFI_API fake_delete(efi_file_protocol *)
{
    ++file_state.deletes;
    // In UEFI, Delete also closes the handle, so it counts as a close and the totals of opened and
    // closed files still match.
    ++file_state.closes;
    return efi_success;
}

// size_status decides what the standard output is taken for: a size that can be read means a file,
// a failure means the shell's console.
struct shell_script {
    std::vector<void *> flushed;
    efi_status size_status = efi_success;
};
shell_script shell_state;

efi_status EFI_API fake_flush_file(void *file)
{
    shell_state.flushed.push_back(file);
    return efi_success;
}
efi_status EFI_API fake_get_file_size(void *, uint64_t *size)
{
    *size = 0;
    return shell_state.size_status;
}

efi_shell_protocol fake_shell{};
efi_shell_parameters_protocol fake_parameters{};
int redirected = 0; // its address stands for the shell's redirected standard output

void put_in_file_fakes(fake_firmware &firmware)
{
    // First, because it lays the base this fixture builds on. uefi_shell and uefi_shell_parameters
    // are left alone here: the tests start as if without a shell and set them where they need one.
    put_in_service_fakes(firmware);
    file_state = file_script{};
    shell_state = shell_script{};
    fake_file = efi_file_protocol{};
    fake_file.open = fake_open;
    fake_file.close = fake_close;
    fake_file.read = fake_read;
    fake_file.write = fake_write;
    fake_file.set_position = fake_set_position;
    fake_file.flush = fake_flush;
    fake_file.get_position = fake_get_position;
    fake_file.delete_file = fake_delete;
    fake_file.get_info = fake_get_info;
    fake_shell = efi_shell_protocol{};
    fake_shell.flush_file = fake_flush_file;
    fake_shell.get_file_size = fake_get_file_size;
    fake_parameters = efi_shell_parameters_protocol{};
    fake_parameters.standard_output = &redirected;
}

void take_out_files()
{
    // The open log is state of the platform code and outlasts a test, so it is closed here, while
    // the fakes it calls are still in place. The next test then starts with no log.
    close_log();
    uefi_shell = nullptr;
    uefi_shell_parameters = nullptr;
}
using uefi_files = with_fakes<put_in_file_fakes, take_out_files>;

TEST_F(uefi_files, a_redirected_output_is_flushed_through_the_shell_and_the_console_is_not)
{
    uefi_shell = &fake_shell;
    uefi_shell_parameters = &fake_parameters;
    EXPECT_FALSE(standard_output_is_device());
    commit_standard_output();
    ASSERT_EQ(shell_state.flushed.size(), 1u);
    EXPECT_EQ(shell_state.flushed[0], &redirected);

    shell_state.flushed.clear();
    shell_state.size_status = efi_unsupported; // the shell's console has no size
    EXPECT_TRUE(standard_output_is_device());
    commit_standard_output();
    EXPECT_TRUE(shell_state.flushed.empty());

    // The shell protocol is still set here: without parameters there is no redirected handle to
    // flush, whatever the shell would say about its size.
    uefi_shell_parameters = nullptr; // the boot manager started the program
    shell_state.size_status = efi_success;
    EXPECT_TRUE(standard_output_is_device());
    commit_standard_output();
    EXPECT_TRUE(shell_state.flushed.empty());
}

TEST_F(uefi_files, the_log_gets_what_the_console_gets_at_its_end_and_is_committed)
{
    // The fake file serves as the root and then as the log opened from it.
    open_log(&fake_file, KESPA_LOG_FILE_NAME);
    ASSERT_TRUE(log_is_open());
    EXPECT_EQ(file_state.opened_name, u"\\KESPA.LOG");
    EXPECT_EQ(file_state.opened_mode,
              efi_file_mode_read | efi_file_mode_write | efi_file_mode_create);
    EXPECT_EQ(file_state.position, efi_file_end_position); // the runs before stay
    EXPECT_FALSE(standard_output_is_device());

    std::string text = "\r\nStart Time   12:00:00\r\n";
    EXPECT_EQ(write_standard_output(text.data(), text.size()), 0);
    EXPECT_EQ(file_state.written, text);
    EXPECT_EQ(script.console, u"\r\nStart Time   12:00:00\r\n");
    EXPECT_EQ(file_state.flushes, 0u);
    commit_standard_output();
    EXPECT_EQ(file_state.flushes, 1u);

    // A full stick: the log is closed, the console goes on.
    file_state.write_status = efi_device_error;
    // The write still succeeds, since the console got the text. The failed log is dropped at once,
    // so "y" and the commit that follows no longer reach the file.
    EXPECT_EQ(write_standard_output("x", 1), 0);
    EXPECT_FALSE(log_is_open());
    EXPECT_EQ(file_state.closes, 1u);
    EXPECT_EQ(write_standard_output("y", 1), 0);
    EXPECT_EQ(script.console, u"\r\nStart Time   12:00:00\r\nxy");
    commit_standard_output();
    EXPECT_EQ(file_state.flushes, 1u);
    EXPECT_TRUE(standard_output_is_device());
}

TEST_F(uefi_files, the_delay_file_is_read_whole_through_short_reads_up_to_the_capacity)
{
    file_state.content = "10\r\nand more";
    char buffer[8];
    // Four bytes wanted with reads of at most three: it takes a second read for the last one, and
    // the rest of the file stays unread.
    EXPECT_EQ(read_volume_file(&fake_file, KESPA_DELAY_FILE_NAME, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "10\r\n");
    EXPECT_EQ(file_state.opened_name, u"\\DELAY.TXT");
    EXPECT_EQ(file_state.opened_mode, efi_file_mode_read);
    EXPECT_EQ(file_state.closes, 1u);

    // Opening does not rewind the fake, so the next read starts at the beginning only because of
    // this.
    file_state.read_at = 0;
    file_state.content = "7";
    EXPECT_EQ(read_volume_file(&fake_file, KESPA_DELAY_FILE_NAME, buffer, sizeof buffer), 1);

    file_state.exists = false;
    EXPECT_EQ(read_volume_file(&fake_file, KESPA_DELAY_FILE_NAME, buffer, sizeof buffer), -1);
    // No volume gives the same -1 as no file, so callers need no check of their own for a root
    // that could not be opened. The log likewise just stays closed.
    EXPECT_EQ(read_volume_file(nullptr, KESPA_DELAY_FILE_NAME, buffer, sizeof buffer), -1);
    open_log(nullptr, KESPA_LOG_FILE_NAME);
    EXPECT_FALSE(log_is_open());
}

TEST_F(uefi_services, watchdog_request_arms_the_firmware_watchdog_once_and_nothing_else)
{
    struct row {
        uint16_t interrupt, ax, bx;
        efi_status firmware;
        bool called;
        uint16_t carry, result_ax;
    };
    // Success gives AX back as it was with carry 0. A refusal sets carry and puts 0x86 in the high
    // byte of AX, keeping the low one: 0xC301 gives 0x8601, 0xC300 gives 0x8600. The timeout is
    // the whole of BX, up to 0xFFFF seconds.
    const row rows[] = {
        {0x15, 0xC301, 10, efi_success, true, 0, 0xC301},
        {0x15, 0xC301, 255, efi_success, true, 0, 0xC301},
        {0x15, 0xC301, 0xFFFF, efi_success, true, 0, 0xC301},
        {0x0115, 0xC301, 3, efi_success, true, 0, 0xC301}, // the low 8 bits name it
        {0x15, 0xC301, 10, efi_unsupported, true, 1, 0x8601},
        {0x15, 0xC301, 0, efi_success, false, 1, 0x8601}, // 0 would disarm: refused
        {0x15, 0xC300, 10, efi_success, false, 1, 0x8600}, // disable is no request of ours
        {0x15, 0xC401, 10, efi_success, false, 1, 0x8601},
        {0x16, 0xC301, 10, efi_success, false, 1, 0x8601},
        {0x21, 0x4C00, 0, efi_success, false, 1, 0x8600},
    };
    for (const auto &r : rows) {
        script.watchdog_calls.clear();
        script.watchdog_status = r.firmware;
        // Carry goes in set, so the 0 expected after a success cannot be a copy of the request.
        // The other registers hold distinct values that show whether they come back in their
        // places.
        register_block request = {r.ax, r.bx, 0x1111, 0x2222, 0x3333, 0x4444, 1};
        register_block result = {};
        call_interrupt(r.interrupt, &request, &result);
        SCOPED_TRACE(testing::Message() << std::hex << r.interrupt << " " << r.ax << " "
                                        << r.bx);
        EXPECT_EQ(result.carry, r.carry);
        EXPECT_EQ(result.ax, r.result_ax);
        EXPECT_EQ(result.bx, r.bx);
        EXPECT_EQ(result.di, 0x4444);
        // Ends the test on a wrong number, because the first call is looked at next.
        ASSERT_EQ(script.watchdog_calls.size(), r.called ? 1u : 0u);
        if (r.called) {
            EXPECT_EQ(script.watchdog_calls[0].timeout, r.bx);
            // UEFI keeps the watchdog codes up to 0xFFFF for the firmware, so a program's own
            // starts at 0x10000.
            EXPECT_GE(script.watchdog_calls[0].code, 0x10000u);
            EXPECT_EQ(script.watchdog_calls[0].data_size, 0u);
            EXPECT_EQ(script.watchdog_calls[0].data, nullptr);
        }
    }
}

// The end of a run: what the firmware is asked, in order. 'd' SetWatchdogTimer(0), the
// boot manager's watchdog stopped; 'k' the wait for a key; 'x' Exit with its status.
std::string end_calls;
jmp_buf after_exit;
uint64_t exit_status;
// Only its address is used, as the event the keyboard offers for waiting.
int key_event;

// Notes 'd' for a timeout of 0, which stops the timer, and 'a' for any other. No end of a run
// expects an 'a'.
efi_status EFI_API fake_end_watchdog(uint64_t timeout, uint64_t, uint64_t, efi_char *)
{
    end_calls += timeout == 0 ? "d" : "a";
    return efi_success;
}

efi_status EFI_API fake_key_reset(efi_simple_text_input_protocol *, bool)
{
    return efi_success;
}

efi_status EFI_API fake_read_key(efi_simple_text_input_protocol *, efi_input_key *key)
{
    *key = {};
    return efi_success;
}

efi_status EFI_API fake_wait_for_key(uint64_t count, efi_event *events, uint64_t *index)
{
    // Only a wait for the keyboard's event alone is noted as 'k'; any wait is over immediately
    // with the first event.
    if (count == 1 && events[0] == &key_event)
        end_calls += "k";
    *index = 0;
    return efi_success;
}

// ---- the run record on the program's own volume ----------------------------------

efi_loaded_image_protocol fake_image{};
efi_simple_file_system_protocol fake_volume{};
// The address of this and of the next one serve as handles; fake_handle_protocol tells them apart
// by it.
int image_handle = 0;
int device_handle = 0;

efi_status EFI_API fake_open_volume(efi_simple_file_system_protocol *, efi_file_protocol **root)
{
    *root = &fake_file;
    return efi_success;
}

// Answers the two steps from the program to its files: the image handle gives the loaded image,
// whose device handle gives the file system. Any other pair, such as a null device, is
// unsupported, which is how a test takes the volume away.
efi_status EFI_API fake_handle_protocol(efi_handle handle, const efi_guid *protocol,
                                        void **interface)
{
    if (handle == &image_handle && memcmp(protocol, &efi_loaded_image_protocol_guid,
                                          sizeof *protocol) == 0) {
        *interface = &fake_image;
        return efi_success;
    }
    if (handle == &device_handle && memcmp(protocol, &efi_simple_file_system_protocol_guid,
                                           sizeof *protocol) == 0) {
        *interface = &fake_volume;
        return efi_success;
    }
    return efi_unsupported;
}

// The firmware's variables, by name: their attributes and data.
struct variable {
    uint32_t attributes;
    std::string data;
};
// Kept by name alone, since the fakes ignore the vendor GUID.
std::map<std::u16string, variable> variables;

efi_status EFI_API fake_get_variable(const efi_char *name, const efi_guid *, uint32_t *attributes,
                                     uint64_t *size, void *data)
{
    auto found = variables.find(name);
    if (found == variables.end())
        return efi_not_found;
    // As in UEFI, a buffer that is too small is told the size it needs, and nothing is copied.
    if (*size < found->second.data.size()) {
        *size = found->second.data.size();
        return efi_buffer_too_small;
    }
    *size = found->second.data.size();
    *attributes = found->second.attributes;
    memcpy(data, found->second.data.data(), *size);
    return efi_success;
}

efi_status EFI_API fake_set_variable(const efi_char *name, const efi_guid *, uint32_t attributes,
                                     uint64_t size, const void *data)
{
    // Setting a variable with no data deletes it in UEFI; deleting one that is not there is
    // reported as not found.
    if (size == 0)
        return variables.erase(name) != 0 ? efi_success : efi_not_found;
    variables[name] = {attributes, std::string(static_cast<const char *>(data), size)};
    return efi_success;
}

void put_in_record_fakes(fake_firmware &firmware)
{
    variables.clear();
    firmware.runtime.get_variable = fake_get_variable;
    firmware.runtime.set_variable = fake_set_variable;
    // May come after the variable services are set: it fills in single entries of the tables and
    // does not clear them.
    put_in_file_fakes(firmware);
    fake_image = efi_loaded_image_protocol{};
    fake_image.device_handle = &device_handle;
    fake_volume = efi_simple_file_system_protocol{};
    fake_volume.open_volume = fake_open_volume;
    firmware.boot.handle_protocol = fake_handle_protocol;
    uefi_image = &image_handle;
}

void take_out_record()
{
    // The record is closed before the files and while the firmware tables are still there, since a
    // test may end with it open.
    close_record();
    uefi_image = nullptr;
    take_out_files();
}
using uefi_record = with_fakes<put_in_record_fakes, take_out_record>;

// Without the create bit: opening in this mode finds an existing file or fails.
constexpr uint64_t write_mode = efi_file_mode_read | efi_file_mode_write;

TEST_F(uefi_record, lastrun_on_the_own_volume_made_empty_and_each_commit_tagged_once_flushed)
{
    ASSERT_TRUE(begin_record());
    EXPECT_EQ(file_state.opened_name, u"\\LASTRUN.TXT");
    EXPECT_EQ(file_state.opened_mode, write_mode | efi_file_mode_create);
    EXPECT_EQ(file_state.deletes, 1u); // the last run's record is gone
    EXPECT_EQ(record_committed_tag(), record_tag_none);
    write_record("kespa-record 1\n", 15);
    // An empty write is allowed and leaves the record as it is.
    write_record("", 0);
    EXPECT_EQ(file_state.written, "kespa-record 1\n");
    // Writing alone flushes nothing. A tag is reported as committed only after the flush that
    // followed it has succeeded, so it never promises more than the disk has.
    EXPECT_EQ(file_state.flushes, 0u);
    commit_record(record_tag_begin, true);
    EXPECT_EQ(file_state.flushes, 1u);
    EXPECT_EQ(record_committed_tag(), record_tag_begin);
    commit_record(3, false);
    EXPECT_EQ(file_state.flushes, 2u);
    EXPECT_EQ(record_committed_tag(), 3);

    // A stick that fails: the record ends, its tag stays the last one known on the disk.
    file_state.flush_status = efi_device_error;
    commit_record(4, false);
    EXPECT_EQ(record_committed_tag(), 3);
    write_record("at 5 3\n", 7);
    commit_record(5, false);
    // After the failed flush neither the text nor the commit with tag 5 reaches the file. The
    // count of 3 is the two good flushes and the failed one.
    EXPECT_EQ(file_state.written, "kespa-record 1\n");
    EXPECT_EQ(file_state.flushes, 3u);

    // A new record starts with no commit known.
    file_state.flush_status = efi_success;
    ASSERT_TRUE(begin_record());
    EXPECT_EQ(record_committed_tag(), record_tag_none);
}

// From the shell: the run goes on without a record, and what it could not begin is told
// for the rest of this boot instead of an older record.
TEST_F(uefi_record, no_record_where_it_cannot_be_written_and_this_boot_knows_why)
{
    struct no_record_case {
        const char *name;
        efi_status open_status;
        uint64_t size_left; // an old record that could not be deleted
        bool device;
        bool read_only;
        uint64_t free_after;
        const char16_t *label;
        const char *failure;
        size_t closes; // the root, and each file opened
    };
    const char *protected_text = "\\LASTRUN.TXT on volume KESPA: write-protected";
    // The closes follow how far each case gets. A failure at the open or before it leaves the root
    // alone to close: 1. "full" and "not deleted" get further: the deleted old record, the file
    // opened in its place and the root make 3. Without a volume nothing was opened. An empty label
    // and "NO NAME" both count as none, and the message speaks of KESPA.EFI's volume instead.
    const no_record_case cases[] = {
        {"write-protected", efi_write_protected, 0, true, false, 1u << 20, u"KESPA      ",
         protected_text, 1},
        {"a read-only volume", efi_success, 0, true, true, 1u << 20, u"KESPA", protected_text,
         1},
        {"full", efi_success, 0, true, false, record_room - 1, u"KESPA",
         "\\LASTRUN.TXT on volume KESPA: the volume is full", 3},
        {"full at the open", efi_volume_full, 0, true, false, 0, u"STICK 2",
         "\\LASTRUN.TXT on volume STICK 2: the volume is full", 1},
        {"not deleted", efi_success, 120, true, false, 1u << 20, u"KESPA",
         "\\LASTRUN.TXT on volume KESPA: cannot be replaced", 3},
        {"device error", efi_device_error, 0, true, false, 1u << 20, u"NO NAME    ",
         "\\LASTRUN.TXT on KESPA.EFI's volume: 0x7 "
         "(EFI_DEVICE_ERROR)", 1},
        {"no label", efi_write_protected, 0, true, false, 1u << 20, u"",
         "\\LASTRUN.TXT on KESPA.EFI's volume: write-protected", 1},
        {"no volume", efi_success, 0, false, false, 1u << 20, u"KESPA",
         "\\LASTRUN.TXT: KESPA.EFI's own volume cannot be opened", 0},
    };
    // Makes this a start from the shell. Without it a failed begin_record would end the program
    // instead of returning false.
    uefi_shell_parameters = &fake_parameters;
    char buffer[64];
    for (const no_record_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file state is new for each case, but the variables stay: a new failure must replace
        // the mark of the case before, which is why exactly one is found below.
        file_state = file_script{};
        file_state.open_status = c.open_status;
        file_state.size = c.size_left;
        file_state.read_only = c.read_only;
        file_state.free_after = c.free_after;
        file_state.label = c.label;
        file_state.content = "kespa-record 1\ndelay 3\n"; // an older run's record
        fake_image.device_handle = c.device ? &device_handle : nullptr;
        EXPECT_FALSE(begin_record());
        EXPECT_STREQ(record_failure(), c.failure);
        write_record("kespa-record 1\n", 15);
        commit_record(record_tag_begin, true);
        EXPECT_EQ(file_state.written, "");
        EXPECT_EQ(file_state.flushes, 0u);
        EXPECT_EQ(record_committed_tag(), record_tag_none);
        // Whatever was opened is closed again: the root and the file that stayed.
        EXPECT_EQ(file_state.closes, c.closes);
        if (c.read_only) {
            EXPECT_EQ(file_state.opened_name, u""); // not even tried
        }

        // The mark lives in memory only: the next reset takes it.
        ASSERT_EQ(variables.size(), 1u);
        // Boot service access without the non-volatile bit: the firmware keeps such a variable in
        // memory and does not store it.
        EXPECT_EQ(variables.begin()->second.attributes, efi_variable_boot_service_access);
        size_t reads = file_state.read_at;
        // The older record is there to be read, but the mark goes before it: the answer is that
        // the record was lost, and the file's read position has not moved.
        EXPECT_EQ(read_record(buffer, sizeof buffer), record_lost);
        EXPECT_EQ(file_state.read_at, reads);
        EXPECT_STREQ(record_failure(), c.failure);
    }

    // A later run of this boot that begins its record takes the mark away.
    file_state = file_script{};
    // Exactly the room a record needs is enough; one byte less was the "full" case above.
    file_state.free_after = record_room;
    fake_image.device_handle = &device_handle;
    ASSERT_TRUE(begin_record());
    EXPECT_STREQ(record_failure(), "");
    EXPECT_TRUE(variables.empty());
    file_state.content = "kespa-record 1\n";
    EXPECT_EQ(read_record(buffer, sizeof buffer), 15);
}

TEST_F(uefi_record, read_back_whole_and_marked_shown_at_its_end)
{
    file_state.content = "kespa-record 1\ndelay 3\n";
    char buffer[64];
    // The lines have 15 and 8 bytes with their line ends, 23 in all, gathered from reads of three
    // bytes.
    EXPECT_EQ(read_record(buffer, sizeof buffer), 23);
    EXPECT_EQ(std::string(buffer, 23), file_state.content);
    EXPECT_EQ(file_state.opened_name, u"\\LASTRUN.TXT");
    EXPECT_EQ(file_state.opened_mode, efi_file_mode_read);

    mark_record_shown();
    EXPECT_EQ(file_state.opened_mode, write_mode); // never a new one
    EXPECT_EQ(file_state.position, efi_file_end_position);
    EXPECT_EQ(file_state.written, "shown\n");
    EXPECT_EQ(file_state.flushes, 1u);

    file_state = file_script{};
    file_state.exists = false;
    EXPECT_EQ(read_record(buffer, sizeof buffer), record_absent);
    // With no record there is nothing to mark, and the marking must not create a file.
    mark_record_shown();
    EXPECT_EQ(file_state.written, "");

    // A folder in the record's place reads as its entries: no record.
    file_state = file_script{};
    file_state.folder = true;
    file_state.content = "kespa-record 1\ndelay 3\n";
    EXPECT_EQ(read_record(buffer, sizeof buffer), record_absent);
    EXPECT_EQ(file_state.read_at, 0u);
    EXPECT_EQ(file_state.closes, 2u); // the folder and the root
}

TEST_F(uefi_record, what_the_record_tells_of_this_firmware)
{
    EXPECT_STREQ(watchdog_name(), "UEFI firmware watchdog");
    // Handed out one per call: the first to read_boot_facts, the others to the two dates. A second
    // read inside read_boot_facts would shift them, and the first date would come out as 5
    // January.
    script.times = {at(2026, 12, 25, 15, 50, 2), at(2026, 12, 25, 15, 50, 2),
                    at(2026, 1, 5, 0, 0, 0)};
    boot_facts facts;
    // Fills the structure with a pattern, so a field that read_boot_facts leaves out does not pass
    // for a set one.
    memset(&facts, 0x55, sizeof facts);
    read_boot_facts(&facts);
    EXPECT_EQ(facts.first_second, utc_count(2026, 12, 25, 15, 50, 2));
    EXPECT_FALSE(facts.first_second_is_boot);
    EXPECT_STREQ(facts.boot_id, "");
    EXPECT_EQ(facts.card_reset, -1);
    char date[11];
    EXPECT_STREQ(date_text(date), "2026-12-25");
    EXPECT_STREQ(date_text(date), "2026-01-05");
}

[[noreturn]] efi_status EFI_API fake_exit(efi_handle, efi_status status, uint64_t, efi_char *)
{
    end_calls += "x";
    exit_status = status;
    // Exit does not return to the program it ends, so the fake jumps back to the setjmp of the
    // test. Calls and status are stored before that.
    longjmp(after_exit, 1);
}

TEST_F(uefi_services, the_end_stops_the_boot_managers_watchdog_only_where_the_test_armed_none)
{
    struct end_case {
        const char *name;
        bool from_shell;
        uint16_t delay;        // 0: the request never came (the usage lines)
        efi_status firmware;   // SetWatchdogTimer's answer to the request
        int status;
        const char *calls;
        uint64_t exit; // what the firmware gets
    };
    // Without a shell a success would open the firmware's setup menu, which waits there:
    // 0 goes back as 1, which takes the boot manager on to the next boot option.
    const end_case cases[] = {
        {"usage lines, boot manager", false, 0, efi_success, 1, "dkx", 1},
        {"help or passed verdict, boot manager", false, 0, efi_success, 0, "dkx", 1},
        {"failed verdict, boot manager", false, 0, efi_success, 2, "dkx", 2},
        {"refused, boot manager", false, 10, efi_unsupported, 3, "dkx", 3},
        {"armed and failed, boot manager", false, 10, efi_success, 2, "kx", 2},
        {"help or passed verdict, shell", true, 0, efi_success, 0, "x", 0},
        {"refused, shell", true, 10, efi_unsupported, 3, "x", 3},
        {"armed and failed, shell", true, 10, efi_success, 2, "x", 2},
    };
    efi_simple_text_input_protocol keyboard = {fake_key_reset, fake_read_key, &key_event};
    efi_shell_parameters_protocol parameters{};
    system.con_in = &keyboard;
    boot.wait_for_event = fake_wait_for_key;
    boot.exit = fake_exit;
    for (const end_case &c : cases) {
        SCOPED_TRACE(c.name);
        script.watchdog_status = c.firmware;
        boot.set_watchdog_timer = fake_set_watchdog_timer;
        register_block request = {0xC301, c.delay, 0, 0, 0, 0, 0};
        register_block result = {};
        // Each case makes its request first (a delay of 0 reaches no firmware, as with the
        // usage lines), so that none sees the request of the case before.
        call_interrupt(0x15, &request, &result);
        uefi_shell_parameters = c.from_shell ? &parameters : nullptr;
        // Swapped after the request, so the request gets the scripted answer and end_calls holds
        // just what the end of the run asks for.
        boot.set_watchdog_timer = fake_end_watchdog;
        end_calls.clear();
        // setjmp gives 0 the first time and terminate runs; the jump from fake_exit comes back
        // here with 1, which skips it and goes on to the checks.
        if (setjmp(after_exit) == 0)
            terminate(c.status);
        EXPECT_EQ(end_calls, c.calls);
        EXPECT_EQ(exit_status, c.exit);
    }
    // Points at a local of this test, and this fixture has no take_out to clear it, so it must not
    // be left set.
    uefi_shell_parameters = nullptr;
}

// Started without a shell (the stick, a boot entry), a run that cannot begin its record
// arms nothing: it says why, holds the screen with the boot manager's watchdog stopped and
// ends with 3.
TEST_F(uefi_record, without_a_shell_a_run_without_its_record_is_not_armed_and_holds)
{
    efi_simple_text_input_protocol keyboard = {fake_key_reset, fake_read_key, &key_event};
    system.con_in = &keyboard;
    boot.wait_for_event = fake_wait_for_key;
    boot.exit = fake_exit;
    boot.set_watchdog_timer = fake_end_watchdog;
    file_state.read_only = true;
    end_calls.clear();
    // Still holds the status of an earlier test that ended through fake_exit, if one ran before.
    exit_status = 0;
    if (setjmp(after_exit) == 0) {
        begin_record();
        // Reached only if begin_record comes back; the expected way out is the jump from
        // fake_exit.
        ADD_FAILURE() << "begin_record returned";
    }
    EXPECT_EQ(end_calls, "dkx");
    EXPECT_EQ(exit_status, 3u);
    EXPECT_EQ(script.console,
              u"\r\n\r\nNothing was armed: this run's record cannot be kept.\r\n"
              u"\\LASTRUN.TXT on volume KESPA: write-protected\r\n"
              u"Started without a shell, the test would run again at every boot and its\r\n"
              u"verdict would never be shown. Make the stick writable or free some space\r\n"
              u"on it, or run KESPA.EFI from a UEFI shell.\r\n"
              u"Press a key to go on.");
    char buffer[8];
    // The mark was set before the program ended, so a later start in the same boot is told that
    // the record was lost.
    EXPECT_EQ(read_record(buffer, sizeof buffer), record_lost);
}

TEST_F(uefi_services, clock_follows_get_time_and_keeps_the_last_time_when_it_fails)
{
    script.times = {at(2026, 12, 24, 23, 59, 59, 60), at(2026, 12, 25, 0, 0, 0, 60),
                    at(2026, 12, 25, 0, 0, 1, 60)};
    int32_t first = 0, second = 0, third = 0;
    read_clock(&first);
    read_clock(&second);
    // Local 23:59:59 with a zone of 60 minutes is 22:59:59 UTC. The clock counts in UTC, while the
    // text below shows the local time as the firmware gives it.
    EXPECT_EQ(first, utc_count(2026, 12, 24, 22, 59, 59));
    EXPECT_EQ(second - first, 1);
    char text[10];
    EXPECT_STREQ(time_of_day_text(text), "00:00:01");
    EXPECT_STREQ(time_of_day_text(text), "00:00:01"); // GetTime fails from here on
    read_clock(&third);
    // No time is left, so the last good one is used. That was read by time_of_day_text, not by
    // read_clock: both share it, and it lies two seconds after the first.
    EXPECT_EQ(third - first, 2);
}

} // namespace
