// The watchdog test's logic, run against the scripted platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../app/kespa.h"
#include "fake_platform.h"
#include "messages.h"

namespace {

using namespace messages;

const std::string refusal_line = refusal(1);

std::vector<std::string> kinds()
{
    std::vector<std::string> result;
    for (const fake::event &e : fake::current.events)
        result.push_back(e.kind);
    return result;
}

// The printed messages with runs of equal messages folded into one.
std::vector<std::string> folded_prints()
{
    std::vector<std::string> result;
    for (const std::string &text : fake::prints())
        if (result.empty() || result.back() != text)
            result.push_back(text);
    return result;
}

// The messages from the first one that starts with prefix on.
std::vector<std::string> from(const std::vector<std::string> &texts, const std::string &prefix)
{
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].rfind(prefix, 0) == 0)
            return {texts.begin() + static_cast<long>(i), texts.end()};
    return {};
}

// Every calendar time read from the start time on, less the start time: the first reading
// after the start-time line.
std::vector<long> elapsed_readings()
{
    std::vector<long> result;
    long start = 0;
    bool first = true;
    bool started = false;
    for (const fake::event &e : fake::current.events) {
        if (e.kind == "print" && e.text.rfind("\nStart Time", 0) == 0)
            started = true;
        if (e.kind != "read_clock" || !started)
            continue;
        long value = std::stol(e.text);
        if (first)
            start = value;
        first = false;
        result.push_back(static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(value - start))));
    }
    return result;
}

// The last waiting line shows the time of day read just before the reading that ended the
// phase: the second before the end, or the end's own second.
void expect_last_waiting_line(const std::string &last, const char *second_before,
                              const char *end_second)
{
    EXPECT_TRUE(last == std::string("             ") + second_before + "\r" ||
                last == std::string("             ") + end_second + "\r")
        << "last line: " << testing::PrintToString(last);
}

int count_starting(const std::vector<std::string> &texts, const std::string &prefix)
{
    int count = 0;
    for (const std::string &text : texts)
        count += text.rfind(prefix, 0) == 0;
    return count;
}

struct conversion_case {
    const char *argument;
    unsigned magnitude;
};

// Expected values were worked out by hand (and long ones with a big-number calculator).
const conversion_case conversion_cases[] = {
    {"10", 10},        {"-10", 10},       {"+10", 10},       {"10abc", 10},
    {"abc", 0},        {"1e3", 1},        {"--5", 0},        {"+-5", 0},
    {"-+5", 0},        {"", 0},           {"  \t10", 10},    {"\t\t 7", 7},
    {"10 20", 10},     {"\n10", 0},       {"\v10", 0},       {"\r10", 0},
    {"- 10", 0},       {"0010", 10},      {"255", 255},      {"256", 256},
    {"-256", 256},     {"32767", 32767},  {"32768", 32768},  {"-32768", 32768},
    {"-32767", 32767}, {"65534", 65534},  {"65535", 65535},  {"65536", 65535},
    {"65537", 65535},  {"-65535", 65535}, {"-65536", 65535}, {"70000", 65535},
    {"99999", 65535},  {"4294967297", 65535}, {"99999999999999999999", 65535},
    {"123456789012345678901234567890", 65535}, {"65535abc", 65535},
    {"\xff" "10", 0},  {"\xd9\xa3", 0},   {"5\xff", 5},      {"-0", 0},
};

} // namespace

// A long delay never wraps round to a short one: every value above 65535 is held there,
// and takes the clamp to 255 like every other value above 255.
TEST(conversion, leading_digits_held_at_sixteen_bits_and_made_positive)
{
    for (const conversion_case &c : conversion_cases)
        EXPECT_EQ(delay_magnitude(c.argument), c.magnitude) << "argument \"" << c.argument << '"';

    EXPECT_EQ(delay_magnitude(std::string(4000, '3').c_str()), 65535u);
    std::string long_negative = "-";
    for (int i = 0; i < 1500; ++i)
        long_negative += "12";
    EXPECT_EQ(delay_magnitude((long_negative + "7").c_str()), 65535u);
}

TEST(conversion, drives_clamp_notice_reboot_notice_and_request)
{
    for (const conversion_case &c : conversion_cases) {
        fake::reset(12, 0, 0, 250);
        fake::current.step_ms = 250;
        unsigned delay = c.magnitude > 255 ? 255 : c.magnitude;
        EXPECT_EQ(fake::run({c.argument}), delay == 0 ? 3 : 2) << c.argument;
        std::vector<std::string> texts = fake::prints();
        ASSERT_GE(texts.size(), 3u);
        bool clamped = texts[0] == clamp_notice;
        EXPECT_EQ(clamped, c.magnitude > 255) << c.argument;
        EXPECT_EQ(texts[clamped ? 1 : 0], banner);
        EXPECT_EQ(texts[clamped ? 2 : 1], reboot_notice(static_cast<int>(delay))) << c.argument;
        if (delay == 0) {
            EXPECT_TRUE(fake::current.interrupts.empty()) << c.argument << ": 0 sent to the BIOS";
            continue;
        }
        ASSERT_EQ(fake::current.interrupts.size(), 1u);
        EXPECT_EQ(fake::current.interrupts[0].request.bx, delay) << c.argument;
    }
}

TEST(usage, wrong_argument_count_gives_two_lines_and_status_one_and_nothing_else)
{
    const std::vector<std::vector<std::string>> argument_lists = {
        {}, {"10", "20"}, {"10", "20", "30"}, {"", ""}};
    for (const auto &arguments : argument_lists) {
        fake::reset(12, 0, 0, 0);
        EXPECT_EQ(fake::run(arguments), 1);
        EXPECT_EQ(kinds(), (std::vector<std::string>{"print", "print", "terminate"}));
        EXPECT_EQ(fake::prints(), (std::vector<std::string>{usage_line, usage_format}));
        EXPECT_TRUE(fake::current.interrupts.empty());
    }
}

// Help and version answer their words in any case and do nothing else: no screen cleared,
// no record, no clock, no arming. The names are the target's (the fake's own).
TEST(usage, help_and_version_explain_instead_of_testing)
{
    const std::string first_line = std::string("FAKE ") + kespa_version +
                                   ": hardware watchdog test\n";
    struct word_case {
        const char *argument;
        bool version;
    };
    const word_case cases[] = {{"/?", false},      {"-?", false},  {"--help", false},
                               {"--HELP", false},  {"-h", false},  {"-H", false},
                               {"--version", true}, {"--Version", true}};
    for (const word_case &c : cases) {
        fake::reset(12, 0, 0, 0);
        EXPECT_EQ(fake::run({c.argument}), 0) << c.argument;
        for (const std::string &kind : kinds())
            EXPECT_EQ(kind, "print") << c.argument;
        std::string text;
        for (const std::string &line : fake::prints())
            text += line;
        if (c.version) {
            EXPECT_EQ(text, std::string("FAKE ") + kespa_version + "\n");
            continue;
        }
        EXPECT_EQ(text.rfind(first_line, 0), 0u) << text;
        EXPECT_NE(text.find("WARNING: FAKE <secs> arms the watchdog"), std::string::npos);
        EXPECT_NE(text.find("FAKE /V shows the verdict"), std::string::npos);
        EXPECT_NE(text.find("Manual: FAKE.TXT\n"), std::string::npos);
        EXPECT_NE(text.find("5 no verdict"), std::string::npos);
    }
    EXPECT_TRUE(std::regex_match(kespa_version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
}

// A word that only looks like one of them is a delay like any other: 0, a refused test.
TEST(usage, words_near_help_still_run_the_test)
{
    for (const char *argument : {"--helpx", "-?x", "/??", "-help", "h", "--versions", "/ ?"}) {
        fake::reset(12, 0, 0, 0);
        EXPECT_EQ(fake::run({argument}), 3) << argument;
        ASSERT_FALSE(fake::current.events.empty());
        EXPECT_EQ(fake::current.events[0].kind, "run") << argument;
        EXPECT_TRUE(fake::current.interrupts.empty()) << argument;
    }
}

TEST(usage, a_start_up_that_gives_no_arguments_at_all)
{
    fake::reset(12, 0, 0, 0);
    char *nothing[] = {nullptr};
    try {
        kespa_main(0, nothing);
        FAIL() << "returned";
    } catch (const fake::terminated &end) {
        EXPECT_EQ(end.status, 1);
    }
    EXPECT_EQ(fake::prints(), (std::vector<std::string>{usage_line, usage_format}));
}

// The kinds of the events, with each run of readings and waits for the clock folded into
// one "read_clock".
std::vector<std::string> folded_kinds()
{
    std::vector<std::string> result;
    for (std::string kind : kinds()) {
        if (kind == "wait")
            kind = "read_clock";
        if (result.empty() || kind != "read_clock" || result.back() != "read_clock")
            result.push_back(kind);
    }
    return result;
}

TEST(run_order, clear_clamp_banner_notice_commit_turn_start_time_interrupt_commit)
{
    struct order_case {
        const char *argument;
        std::vector<std::string> kinds;
        std::vector<std::string> texts;
    };
    const std::string reason = "AH = 86h: this BIOS has no watchdog service\n";
    const order_case cases[] = {
        {"10",
         {"run", "print", "print", "commit", "record_begin", "record", "read_clock", "record",
          "record_commit", "read_clock", "time_of_day", "print", "read_clock", "interrupt",
          "record", "print", "print", "record", "record_commit", "commit", "time_of_day",
          "print", "read_clock"},
         {banner, reboot_notice(10), "\nStart Time   12:00:00\n", refusal_line, reason}},
        {"300",
         {"run", "print", "print", "print", "commit", "record_begin", "record", "read_clock",
          "record", "record_commit", "read_clock", "time_of_day", "print", "read_clock",
          "interrupt", "record", "print", "print", "record", "record_commit", "commit",
          "time_of_day", "print", "read_clock"},
         {clamp_notice, banner, reboot_notice(255), "\nStart Time   12:00:00\n", refusal_line,
          reason}},
    };
    for (const order_case &c : cases) {
        fake::reset(11, 59, 59, 900);
        fake::current.answer.carry = 1;
        fake::current.answer.ax = 0x8601;
        EXPECT_EQ(fake::run({c.argument}), 3) << "a refused arming";
        std::vector<std::string> all = folded_kinds();
        all.resize(c.kinds.size());
        EXPECT_EQ(all, c.kinds) << c.argument;
        EXPECT_EQ(fake::current.events[0].text, "cls");
        std::vector<std::string> texts = fake::prints();
        texts.resize(c.texts.size());
        EXPECT_EQ(texts, c.texts) << c.argument;
        EXPECT_EQ(count_starting(kinds(), "run"), 1);
    }
}

// The count starts at the turn of a second, wherever in its second the run came to it: the
// start-time line shows the new second, and the start time is that second's. The run comes
// to the wait for the turn after the record's first commit, which reads the clock once.
TEST(run_order, the_count_starts_at_the_turn_of_a_second)
{
    const int arrivals_ms[] = {0, 1, 250, 500, 990, 998};
    for (int arrival : arrivals_ms) {
        SCOPED_TRACE(arrival);
        fake::reset(11, 59, 58, arrival);
        fake::current.step_ms = 1;
        // The record's reading comes 1 ms before the arrival.
        fake::current.now_ms -= 2;
        EXPECT_EQ(fake::run({"3"}), 2);
        std::vector<std::string> texts = folded_prints();
        EXPECT_EQ(texts[2], "\nStart Time   11:59:59\n");
        EXPECT_EQ(from(texts, "WDT FAILED")[0], "WDT FAILED   12:00:03\n");

        // Every reading before the start time lies in the second of the arrival; the start
        // time is the first reading of the next one, right before the interrupt.
        const int32_t arrival_second = static_cast<int32_t>(fake::at(11, 59, 58, 0) / 1000);
        std::vector<int32_t> waited;
        int32_t start = 0;
        bool started = false;
        size_t interrupt_at = 0;
        bool recorded = false;
        for (size_t i = 0; i < fake::current.events.size(); ++i) {
            const fake::event &e = fake::current.events[i];
            if (e.kind == "record_commit")
                recorded = true;
            if (e.kind == "print" && e.text.rfind("\nStart Time", 0) == 0)
                started = true;
            if (e.kind == "interrupt")
                interrupt_at = i;
            if (e.kind == "read_clock" && recorded && !started)
                waited.push_back(std::stoi(e.text));
            if (e.kind == "read_clock" && started && start == 0)
                start = std::stoi(e.text);
        }
        ASSERT_GE(waited.size(), 2u);
        for (size_t i = 0; i + 1 < waited.size(); ++i)
            EXPECT_EQ(waited[i], arrival_second);
        EXPECT_EQ(waited.back(), arrival_second + 1) << "the wait ends on the turn";
        EXPECT_EQ(start, arrival_second + 1);
        ASSERT_GT(interrupt_at, 0u);
        EXPECT_EQ(fake::current.events[interrupt_at - 1].kind, "read_clock");
    }
}

TEST(run_order, commits_before_the_turn_and_right_after_the_arming_not_between)
{
    for (unsigned carry : {0u, 1u}) {
        fake::reset(12, 0, 0, 500);
        fake::current.answer.carry = static_cast<uint16_t>(carry);
        fake::current.answer.ax = carry ? 0x0301 : 0;
        fake::run({"2"});
        const std::vector<fake::event> &events = fake::current.events;
        size_t first_commit = events.size();
        size_t second_commit = events.size();
        size_t start_line = events.size();
        size_t interrupt = events.size();
        size_t last_print_before_commit = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            const fake::event &e = events[i];
            if (e.kind == "commit" && first_commit == events.size())
                first_commit = i;
            else if (e.kind == "commit" && second_commit == events.size())
                second_commit = i;
            if (e.kind == "print" && e.text.rfind("\nStart Time", 0) == 0)
                start_line = i;
            if (e.kind == "interrupt")
                interrupt = i;
            if (e.kind == "print" && second_commit == events.size())
                last_print_before_commit = i;
        }
        ASSERT_LT(second_commit, events.size());
        EXPECT_EQ(events[first_commit - 1].text, reboot_notice(2)) << "commit after the notice";
        EXPECT_EQ(events[first_commit + 1].kind, "record_begin") << "then the record's start";
        EXPECT_LT(first_commit, start_line);
        EXPECT_LT(interrupt, second_commit);
        // After the refusal's two lines, before the first clock line.
        EXPECT_EQ(events[last_print_before_commit].text.rfind("Tickling", 0), std::string::npos);
        EXPECT_EQ(events[last_print_before_commit].text.rfind(carry ? "AH = 03h" : "\nStart", 0),
                  0u);
    }
}

TEST(run_order, start_time_is_the_reading_taken_right_before_the_interrupt)
{
    fake::reset(12, 0, 0, 985);
    // The record's reading at .990, the turn at 12:00:01; the start time is read at 12:00:01.
    fake::current.step_ms = 5;
    fake::run({"3"});
    std::vector<std::string> texts = folded_prints();
    EXPECT_EQ(texts[2], "\nStart Time   12:00:01\n");
    EXPECT_EQ(from(texts, "WDT FAILED")[0], "WDT FAILED   12:00:05\n");
}

TEST(arming, register_contract)
{
    struct arming_case {
        const char *argument;
        register_block answer;
        uint16_t expected_bx;
        bool failure_printed;
    };
    const arming_case cases[] = {
        {"10", {0x0000, 0, 0, 0, 0, 0, 0}, 0x000A, false},
        {"1", {0x0000, 0, 0, 0, 0, 0, 0}, 0x0001, false},
        {"300", {0x0000, 0, 0, 0, 0, 0, 0}, 0x00FF, false},
        {"255", {0x8600, 0xFFFF, 0, 0, 0, 0, 0}, 0x00FF, false}, // carry clear, AH non-zero
        {"10", {0x8600, 0x000A, 0, 0, 0, 0, 1}, 0x000A, true},
        {"1", {0xC301, 0, 0, 0, 0, 0, 1}, 0x0001, true},
    };
    for (const arming_case &c : cases) {
        fake::reset(12, 0, 0, 0);
        fake::current.step_ms = 200;
        fake::current.answer = c.answer;
        EXPECT_EQ(fake::run({c.argument}), c.failure_printed ? 3 : 2);
        ASSERT_EQ(fake::current.interrupts.size(), 1u) << "issued exactly once";
        EXPECT_EQ(fake::current.interrupts[0].number, 0x15);
        EXPECT_EQ(fake::current.interrupts[0].request.ax, 0xC301);
        EXPECT_EQ(fake::current.interrupts[0].request.bx, c.expected_bx);
        std::vector<std::string> texts = fake::prints();
        EXPECT_EQ(count_starting(texts, "\nINT 15"), c.failure_printed ? 1 : 0) << c.argument;
        EXPECT_EQ(count_starting(texts, "AH = "), c.failure_printed ? 1 : 0) << c.argument;
        if (c.failure_printed) {
            std::vector<std::string> after_start = from(texts, "\nStart Time");
            ASSERT_GE(after_start.size(), 3u);
            EXPECT_EQ(after_start[1], refusal_line) << "right after the start-time line";
            EXPECT_EQ(after_start[2].rfind("AH = ", 0), 0u) << "the reason right after it";
        }
    }
}

// The reason line after the refusal line: the code in AH, what it means, and what the
// platform adds; a code no platform of this program gives is shown as the BIOS's own.
TEST(arming, a_refusal_shows_its_reason_and_ends_with_status_three)
{
    struct reason_case {
        uint16_t ax;
        const char *detail;
        const char *line;
    };
    const reason_case cases[] = {
        {0x8601, "most PC BIOSes lack it",
         "AH = 86h: this BIOS has no watchdog service; most PC BIOSes lack it\n"},
        {0x0101, "/dev/watchdog: No such file or directory (ENOENT)",
         "AH = 01h: no watchdog device; /dev/watchdog: No such file or directory (ENOENT)\n"},
        {0x0301, "", "AH = 03h: the watchdog device is busy: another program holds it\n"},
        // Past 80 columns, the detail goes on a line of its own.
        {0x0601, "/dev/watchdog: the driver's range is 1 to 2046 s",
         "AH = 06h: the watchdog does not take this delay\n"
         "          /dev/watchdog: the driver's range is 1 to 2046 s\n"},
        {0x0B01, "", "AH = 0Bh: refused, but nowayout: the watchdog runs and will restart the "
                     "machine\n"},
        // Each part of the detail after "; " on a line of its own where it would pass 80.
        {0x0B01, "/dev/watchdog: the driver took 12 s for 11 s; nowayout: it runs on with its "
                 "own time-out (iTCO: twice it)",
         "AH = 0Bh: refused, but nowayout: the watchdog runs and will restart the machine\n"
         "          /dev/watchdog: the driver took 12 s for 11 s\n"
         "          nowayout: it runs on with its own time-out (iTCO: twice it)\n"},
        {0x0101, "/dev/wd: short; and more", "AH = 01h: no watchdog device; /dev/wd: short; and "
                                             "more\n"},
        {0x0A01, "/dev/watchdog: short", "AH = 0Ah: refused, and stopping the watchdog failed: it "
                                         "may restart the machine\n          /dev/watchdog: short\n"},
        {0x8001, "", "AH = 80h: the BIOS refused the watchdog request (a code of its own)\n"},
        {0x0001, "", "AH = 00h: the BIOS refused the watchdog request (a code of its own)\n"},
    };
    for (const reason_case &c : cases) {
        fake::reset(12, 0, 0, 0);
        fake::current.step_ms = 200;
        fake::current.answer = {c.ax, 0, 0, 0, 0, 0, 1};
        fake::current.detail = c.detail;
        EXPECT_EQ(fake::run({"5"}), 3);
        std::vector<std::string> after_start = from(fake::prints(), "\nStart Time");
        ASSERT_GE(after_start.size(), 3u);
        EXPECT_EQ(after_start[1], refusal_line);
        EXPECT_EQ(after_start[2], c.line);
        EXPECT_EQ(count_starting(fake::prints(), "WDT FAILED"), 1) << "the countdown runs";
    }
}

// 0 is refused before the BIOS, with the same line on every target: what a BIOS does with
// BX = 0 is not defined.
TEST(arming, a_delay_of_zero_is_never_sent)
{
    for (const char *argument : {"0", "abc", "-0", ""}) {
        fake::reset(12, 0, 0, 0);
        fake::current.step_ms = 200;
        fake::current.detail = "a platform's detail that must not show";
        EXPECT_EQ(fake::run({argument}), 3) << argument;
        EXPECT_TRUE(fake::current.interrupts.empty()) << argument;
        std::vector<std::string> after_start = from(fake::prints(), "\nStart Time");
        ASSERT_GE(after_start.size(), 3u);
        EXPECT_EQ(after_start[1], refusal_line);
        EXPECT_EQ(after_start[2], "AH = 06h: the watchdog does not take this delay; 0 s is never "
                                  "sent to it\n");
    }
}

TEST(countdown, ten_seconds_from_noon)
{
    fake::reset(11, 59, 59, 500);
    EXPECT_EQ(fake::run({"10"}), 2);
    std::vector<std::string> texts = from(folded_prints(), "Tickling");
    // Every second is shown as it comes, then the report carries the second that ended it.
    std::vector<std::string> expected;
    char line[64];
    for (int second = 0; second <= 10; ++second) {
        std::snprintf(line, sizeof line, "Tickling WDT 12:00:%02d\r", second);
        expected.push_back(line);
    }
    if (texts.size() > 11 && texts[11] == "Tickling WDT 12:00:11\r")
        expected.push_back(texts[11]);
    expected.push_back("WDT FAILED   12:00:11\n");
    expected.push_back("Waiting 5 more seconds:\n");
    for (int second = 11; second <= 17; ++second) {
        std::snprintf(line, sizeof line, "             12:00:%02d\r", second);
        expected.push_back(line);
    }
    if (texts.back() != expected.back())
        expected.pop_back();
    EXPECT_EQ(texts, expected);
    expect_last_waiting_line(fake::prints().back(), "12:00:16", "12:00:17");

    // The tickling phase ended on the first reading at 11 s, the waiting phase at 17 s.
    std::vector<long> elapsed = elapsed_readings();
    EXPECT_EQ(elapsed.back(), 17);
    long tickling_end = 0;
    for (size_t i = 1; i < elapsed.size() && tickling_end == 0; ++i)
        if (elapsed[i] == 11)
            tickling_end = static_cast<long>(i);
    ASSERT_NE(tickling_end, 0);
    EXPECT_EQ(elapsed[static_cast<size_t>(tickling_end) - 1], 10);
}

TEST(countdown, thresholds_at_the_ends_of_the_range)
{
    struct threshold_case {
        const char *argument;
        const char *report;
        const char *second_before_end;
        const char *end;
    };
    const threshold_case cases[] = {
        {"0", "WDT FAILED   12:00:01\n", "12:00:06", "12:00:07"},
        {"255", "WDT FAILED   12:04:16\n", "12:04:21", "12:04:22"},
        {"1000", "WDT FAILED   12:04:16\n", "12:04:21", "12:04:22"},
    };
    for (const threshold_case &c : cases) {
        fake::reset(11, 59, 59, 500);
        fake::current.step_ms = 50;
        EXPECT_EQ(fake::run({c.argument}), std::string(c.argument) == "0" ? 3 : 2);
        std::vector<std::string> texts = fake::prints();
        EXPECT_EQ(count_starting(texts, "WDT FAILED"), 1);
        EXPECT_EQ(from(texts, "WDT FAILED")[0], c.report) << c.argument;
        EXPECT_EQ(from(texts, "WDT FAILED")[1], "Waiting 5 more seconds:\n");
        expect_last_waiting_line(texts.back(), c.second_before_end, c.end);
    }
}

TEST(countdown, one_tickling_and_one_waiting_line_even_when_each_phase_ends_at_once)
{
    fake::reset(11, 59, 59, 995);
    fake::current.step_ms = 1;
    // Five readings wait for the turn to 12:00:00; the start time is read at 12:00:00;
    // the next reading is at 12:00:01 (elapsed 1), and the one after that far forward.
    fake::current.before_read = [](fake::state &s) {
        if (s.reads == 7)
            s.now_ms = fake::at(12, 0, 1, 500);
        if (s.reads == 8)
            s.now_ms += 3'600'000;
    };
    EXPECT_EQ(fake::run({"0"}), 3);
    std::vector<std::string> texts = from(fake::prints(), "Tickling");
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Tickling WDT 12:00:00\r");
    EXPECT_EQ(texts[1], "WDT FAILED   12:00:01\n");
    EXPECT_EQ(texts[2], "Waiting 5 more seconds:\n");
    EXPECT_EQ(texts[3], "             12:00:01\r");
    EXPECT_EQ(elapsed_readings(), (std::vector<long>{0, 1, 3601}));
}

TEST(countdown, a_reading_that_steps_over_the_second_still_ends_the_tickling_phase)
{
    fake::reset(11, 59, 59, 500);
    // A pass held up for 2.5 s just before the last second of the delay.
    fake::current.before_read = [](fake::state &s) {
        if (s.now_ms >= fake::at(12, 0, 10, 500) && s.now_ms < fake::at(12, 0, 10, 520))
            s.now_ms += 2500;
    };
    EXPECT_EQ(fake::run({"10"}), 2);
    std::vector<std::string> texts = fake::prints();
    EXPECT_EQ(count_starting(texts, "WDT FAILED"), 1);
    EXPECT_EQ(from(texts, "WDT FAILED")[0], "WDT FAILED   12:00:13\n");
    expect_last_waiting_line(texts.back(), "12:00:16", "12:00:17");
}

TEST(countdown, a_clock_falling_back_an_hour_lengthens_either_phase)
{
    struct fall_back_case {
        int at_second; // when, after noon, the readings fall back by an hour
        const char *report;
    };
    const fall_back_case cases[] = {
        {5, "WDT FAILED   13:00:11\n"},  // in the tickling phase
        {13, "WDT FAILED   12:00:11\n"}, // in the waiting phase
    };
    for (const fall_back_case &c : cases) {
        fake::reset(11, 59, 59, 500);
        fake::current.step_ms = 100;
        int64_t when = fake::at(12, 0, c.at_second, 0);
        fake::current.before_read = [when](fake::state &s) {
            if (s.now_ms >= when)
                s.read_shift = -3600;
        };
        EXPECT_EQ(fake::run({"10"}), 2);
        std::vector<std::string> texts = fake::prints();
        EXPECT_EQ(count_starting(texts, "WDT FAILED"), 1);
        EXPECT_EQ(from(texts, "WDT FAILED")[0], c.report) << c.at_second;
        expect_last_waiting_line(texts.back(), "13:00:16", "13:00:17");
    }
}

TEST(countdown, ends_on_time_across_the_wrap_of_the_32_bit_count)
{
    // 2038-01-19 03:14:05 UTC: the count wraps from 2147483647 to -2147483648 at 03:14:08.
    fake::current = fake::state{};
    fake::current.now_ms = 2'147'483'644LL * 1000 + 500;
    fake::current.step_ms = 50;
    EXPECT_EQ(fake::run({"5"}), 2);
    std::vector<std::string> texts = fake::prints();
    EXPECT_EQ(from(texts, "WDT FAILED")[0], "WDT FAILED   03:14:11\n");
    expect_last_waiting_line(texts.back(), "03:14:16", "03:14:17");
    EXPECT_EQ(elapsed_readings().back(), 12);
}

namespace {

std::string source_file(const std::string &name)
{
    std::ifstream file(std::string(KESPA_SOURCE_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Code -> meaning of every line that the pattern finds in the text.
std::map<int, std::string> documented(const std::string &text, const std::string &pattern)
{
    std::map<int, std::string> found;
    std::regex line(pattern);
    for (auto i = std::sregex_iterator(text.begin(), text.end(), line); i != std::sregex_iterator();
         ++i) {
        int code = std::stoi((*i)[1].str(), nullptr, 16);
        EXPECT_EQ(found.count(code), 0u) << "code " << (*i)[1] << " twice";
        found[code] = (*i)[2];
    }
    return found;
}

} // namespace

// The README and the man page describe exactly the reason lines the program shows.
TEST(arming, the_documents_show_each_refusal_code_as_the_program_does)
{
    std::map<int, std::string> shown;
    for (int code = 0; code < 256; ++code) {
        const char *meaning = refusal_meaning(static_cast<uint8_t>(code));
        if (meaning != nullptr)
            shown[code] = meaning;
    }
    ASSERT_EQ(shown.size(), 13u);
    std::string readme = source_file("README.md");
    std::string manual = source_file("packaging/kespa.1.in");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    EXPECT_EQ(documented(readme, "\n\\| `AH = ([0-9A-F]{2})h: ([^`]*)` \\|"), shown) << "README.md";
    EXPECT_EQ(documented(manual, "\n\\.B \"AH = ([0-9A-F]{2})h: ([^\";]*)\"\n"), shown)
        << "kespa.1.in";
}

TEST(countdown, waits_only_between_two_passes_of_a_phase)
{
    fake::reset(11, 59, 59, 250);
    fake::current.step_ms = 1;
    // A wait that sleeps to the next second of the clock, as the host's does: the count
    // starts at the turn to 12:00:00.
    fake::current.wait = [](fake::state &s) { s.now_ms = (s.now_ms / 1000 + 1) * 1000; };
    EXPECT_EQ(fake::run({"10"}), 2);

    // From the first pass on, one letter a call: the time of day, a print, a reading, a wait
    // (the record's writes are tested on their own).
    std::string calls;
    bool counting = false;
    for (const fake::event &e : fake::current.events) {
        counting = counting || e.kind == "interrupt";
        if (counting && e.kind != "interrupt" && e.kind.rfind("record", 0) != 0)
            calls += e.kind == "time_of_day" ? 't'
                     : e.kind == "print"     ? 'p'
                     : e.kind == "read_clock" ? 'r'
                     : e.kind == "wait"      ? 'w'
                     : e.kind == "commit"    ? 'c'
                                             : '?';
    }
    // After the commit that follows the arming, each phase starts with a pass at once, ends
    // on its last reading, and waits once between two passes; the report and the heading
    // come without a wait.
    std::string tickling = "tpr", waiting = "tpr";
    for (int pass = 1; pass < 12; ++pass)
        tickling += "wtpr";
    for (int pass = 1; pass < 7; ++pass)
        waiting += "wtpr";
    EXPECT_EQ(calls, "c" + tickling + "tpp" + waiting);

    // Every second shown once, the report on the first reading at 11 s, the end at 17 s.
    std::vector<std::string> expected;
    char line[64];
    for (int second = 0; second <= 11; ++second) {
        std::snprintf(line, sizeof line, "Tickling WDT 12:00:%02d\r", second);
        expected.push_back(line);
    }
    expected.push_back("WDT FAILED   12:00:11\n");
    expected.push_back("Waiting 5 more seconds:\n");
    for (int second = 11; second <= 17; ++second) {
        std::snprintf(line, sizeof line, "             12:00:%02d\r", second);
        expected.push_back(line);
    }
    EXPECT_EQ(from(fake::prints(), "Tickling"), expected);
}
