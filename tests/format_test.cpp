// The shared formatter and the search along "PATH".
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "../platform/portable/format.h"
#include "../platform/portable/search_path.h"

namespace {

// Formats into a buffer with eight '#' bytes behind the capacity and checks that they survive.
// Returns the text up to the first zero byte; if none was written, the '#' bytes come back too and
// the comparison in the test fails.
std::string formatted(size_t capacity, size_t *count, const char *format, ...)
{
    std::string out(capacity + 8, '#');
    va_list arguments;
    va_start(arguments, format);
    *count = format_message(out.data(), capacity, format, arguments);
    va_end(arguments);
    EXPECT_EQ(out.substr(capacity), std::string(8, '#')) << "wrote past the capacity";
    return out.substr(0, out.find('\0'));
}

std::string formatted(const char *format, int value)
{
    size_t count = 0;
    std::string text = formatted(64, &count, format, value);
    // The count is that of the whole message, so it equals the length only because each case fits
    // into 64 bytes.
    EXPECT_EQ(count, text.size());
    return text;
}

// Returns what format_kept counts: the characters left in the buffer, without the zero byte, where
// format_message counts the whole message.
size_t kept(size_t capacity, const char *format, ...)
{
    std::string out(capacity + 1, '#');
    va_list arguments;
    va_start(arguments, format);
    size_t count = format_kept(out.data(), capacity, format, arguments);
    va_end(arguments);
    return count;
}

} // namespace

// What the console and the record write: the message as far as it was kept.
TEST(format, the_count_kept_is_the_cut_message)
{
    EXPECT_EQ(kept(64, "at %d %d", 3, -1), 7u);
    // "12:00:00" has 8 characters and needs 9 bytes: capacity 8 keeps 7 of them, capacity 9 keeps
    // all.
    EXPECT_EQ(kept(8, "%s", "12:00:00"), 7u);
    EXPECT_EQ(kept(9, "%s", "12:00:00"), 8u);
    // Capacity 1 has room for the zero byte alone and capacity 0 not even for that. Both must give
    // 0, so the count may not simply be capacity - 1.
    EXPECT_EQ(kept(1, "abc"), 0u);
    EXPECT_EQ(kept(0, "abc"), 0u);
}

TEST(format, conversions_in_use)
{
    struct number_case {
        const char *format;
        int value;
        const char *expected;
    };
    // Precision is the least number of digits and leaves out the sign, so -5 gives "-05". Width
    // counts the sign and pads with spaces: "%6.3d" turns -7 into "-007", four characters, and
    // puts two spaces before it. An unknown conversion and a lone '%' at the end are copied as
    // they stand.
    const number_case cases[] = {
        {"%2.2d", 0, "00"},       {"%2.2d", 5, "05"},        {"%2.2d", 10, "10"},
        {"%2.2d", 255, "255"},    {"%2.2d", -5, "-05"},      {"%2.2d", -10, "-10"},
        {"%2.2d", 32767, "32767"}, {"%2.2d", -32768, "-32768"},
        {"%2.2d", 65536 + 7, "07"}, // a 16-bit value: only the low 16 bits count
        {"%d", 0, "0"},           {"%d", -1, "-1"},          {"%5d", 42, "   42"},
        {"%5d", -42, "  -42"},    {"%6.3d", -7, "  -007"},   {"%3d", -42, "-42"}, // sign padded
        {"%x", 1, "1"},           {"%x", 0, "0"},            {"%x", 0xC301, "c301"},
        {"%x", 0x1FFFF, "ffff"},  {"%4.4x", 0xA, "000a"},    {"CF = %x\n", 1, "CF = 1\n"},
        {"%X", 0xC301, "C301"},   {"%2.2Xh", 0x6, "06h"},    {"%2.2Xh", 0x86, "86h"},
        {"%2.2X", 0x0A, "0A"},
        {"%%d", 3, "%d"},         {"%q", 3, "%q"},           {"100%", 3, "100%"},
    };
    for (const number_case &c : cases)
        EXPECT_EQ(formatted(c.format, c.value), c.expected) << c.format << " " << c.value;

    size_t count = 0;
    // The capacity of 64 cuts the text to 63 characters, while the count still shows the capped
    // width of 999.
    EXPECT_EQ(formatted(64, &count, "%999999999d", 1).size(), 63u);
    EXPECT_EQ(count, 999u) << "a huge width is capped";
}

TEST(format, texts_and_truncation)
{
    size_t count = 0;
    EXPECT_EQ(formatted(64, &count, "Start Time   %s\n", "12:00:00"), "Start Time   12:00:00\n");
    EXPECT_EQ(count, 22u);
    EXPECT_EQ(formatted(64, &count, "[%s]", ""), "[]");
    EXPECT_EQ(formatted(64, &count, "[%s]", static_cast<const char *>(nullptr)), "[(null)]");
    // Mixed conversions show that each one takes just its own argument; a wrong type read for one
    // would spoil those after it.
    EXPECT_EQ(formatted(64, &count, "%s|%2.2d|%x", "a", 7, 255), "a|07|ff");

    // Cut at capacity - 1 with a zero byte; the count is that of the whole message.
    EXPECT_EQ(formatted(5, &count, "Tickling WDT %s\r", "12:00:00"), "Tick");
    // 13 characters up to the time, 8 for the time and the '\r' make 22, though only 4 were kept.
    EXPECT_EQ(count, 22u);
    EXPECT_EQ(formatted(1, &count, "abc"), "");
    EXPECT_EQ(count, 3u);
    // A count equal to the capacity already means a cut message, because the zero byte takes the
    // place of the last character.
    EXPECT_EQ(formatted(8, &count, "%s", "12:00:00"), "12:00:0") << "as long as the buffer";
    EXPECT_EQ(count, 8u);
    std::string nothing = "x";
    // Never started with va_start, so the format used with it must have no conversions.
    va_list none{};
    EXPECT_EQ(format_message(nothing.data(), 0, "abc", none), 3u);
    EXPECT_EQ(nothing, "x") << "capacity 0 writes nothing";
}

TEST(search_path, directories_in_turn_in_bounded_buffers)
{
    struct path_case {
        const char *path;
        char list_separator;
        char directory_separator;
        size_t capacity;
        std::vector<std::string> expected;
    };
    // The name adds a separator and 11 characters: "/abcdefgh" makes 21 and fits in 22 bytes with
    // its zero byte, but not in 21. Empty entries are passed over and do not stand for the current
    // directory. An entry that already ends in a separator gets no second one.
    const path_case cases[] = {
        {"/bin:/usr/bin", ':', '/', 64, {"/bin/command.com", "/usr/bin/command.com"}},
        {"/bin/::/opt", ':', '/', 64, {"/bin/command.com", "/opt/command.com"}},
        {"C:\\DOS;C:\\FREEDOS\\BIN\\;;A:", ';', '\\', 64,
         {"C:\\DOS\\command.com", "C:\\FREEDOS\\BIN\\command.com", "A:\\command.com"}},
        // DOS takes '/' between directories too: a PATH entry may end in either.
        {"D:/UTIL/;C:\\DOS;", ';', '\\', 64, {"D:/UTIL/command.com", "C:\\DOS\\command.com"}},
        {"", ':', '/', 64, {}},
        {":::", ':', '/', 64, {}},
        // "/toolong/command.com" needs 21 bytes with its zero byte: skipped, the next one fits.
        {"/toolong:/a:/b", ':', '/', 20, {"/a/command.com", "/b/command.com"}},
        {"/abcdefgh", ':', '/', 22, {"/abcdefgh/command.com"}},
        {"/abcdefgh", ':', '/', 21, {}},
    };
    for (const path_case &c : cases) {
        const char *cursor = c.path;
        std::vector<std::string> found;
        std::string out(c.capacity + 4, '#');
        while (next_path_candidate(&cursor, c.list_separator, c.directory_separator,
                                   "command.com", out.data(), c.capacity)) {
            found.push_back(out.c_str());
            EXPECT_EQ(out.substr(c.capacity), "####") << "wrote past the capacity";
        }
        EXPECT_EQ(found, c.expected) << c.path;
        // The search must have used up the whole list, also where the last entries were empty or
        // too long.
        EXPECT_EQ(*cursor, '\0');
    }
    // A single entry far longer than the buffer is skipped like any that does not fit, and with
    // nothing after it the search ends at the first call.
    std::string huge(100000, 'x');
    const char *cursor = huge.c_str();
    char out[256];
    EXPECT_FALSE(next_path_candidate(&cursor, ':', '/', "command.com", out, sizeof out));
}

TEST(search_path, the_interpreter_is_sought_comspec_first_then_as_named_then_along_path)
{
    struct order_case {
        const char *comspec;
        const char *path;
        size_t capacity;
        std::vector<std::string> expected;
    };
    // A null COMSPEC adds no candidate and a null PATH ends the search after the bare name.
    // "C:\LONGNAME.COM" has 15 characters and needs 16 bytes, so capacity 15 passes it over, while
    // "C:\LONGNAM.COM" with 14 just fits.
    const order_case cases[] = {
        {"C:\\DOS\\COMMAND.COM", "C:\\BIN;D:\\", 64,
         {"C:\\DOS\\COMMAND.COM", "command.com", "C:\\BIN\\command.com", "D:\\command.com"}},
        {nullptr, "C:\\BIN", 64, {"command.com", "C:\\BIN\\command.com"}},
        {"Z:\\COMMAND.COM", nullptr, 64, {"Z:\\COMMAND.COM", "command.com"}},
        {nullptr, nullptr, 64, {"command.com"}},
        // An empty setting is a candidate like any other: the target finds it missing.
        {"", "", 64, {"", "command.com"}},
        // A COMSPEC that does not fit with its zero byte is passed over, never cut.
        {"C:\\LONGNAME.COM", "C:", 15, {"command.com", "C:\\command.com"}},
        {"C:\\LONGNAM.COM", nullptr, 15, {"C:\\LONGNAM.COM", "command.com"}},
    };
    for (const order_case &c : cases) {
        // The search object carries the position from one candidate to the next, so each case
        // needs a new one.
        interpreter_search search = start_interpreter_search(c.comspec, c.path, ';', '\\');
        std::vector<std::string> found;
        std::string out(c.capacity + 4, '#');
        while (next_interpreter_candidate(&search, out.data(), c.capacity)) {
            found.push_back(out.c_str());
            EXPECT_EQ(out.substr(c.capacity), "####") << "wrote past the capacity";
        }
        EXPECT_EQ(found, c.expected) << (c.comspec ? c.comspec : "(no COMSPEC)");
        // Asked once more after the end, the search must stay ended and not start over.
        EXPECT_FALSE(next_interpreter_candidate(&search, out.data(), c.capacity))
            << "a candidate after the end";
    }
}
