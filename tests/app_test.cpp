// The watchdog test's logic, run against the scripted platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../app/kespa.h"
#include "fake_platform.h"
#include "messages.h"

namespace {

using namespace messages;

const std::string failure_line = refusal(1);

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

// Every calendar time read, less the first one (the start time).
std::vector<long> elapsed_readings()
{
    std::vector<long> result;
    long start = 0;
    bool first = true;
    for (const fake::event &e : fake::current.events) {
        if (e.kind != "read_clock")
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
    {"-32767", 32767}, {"65535", 1},      {"65536", 0},      {"-65536", 0},
    {"70000", 4464},   {"99999999999999999999", 1},
    {"123456789012345678901234567890", 2770},
    {"\xff" "10", 0},  {"\xd9\xa3", 0},   {"5\xff", 5},      {"-0", 0},
};

} // namespace

TEST(conversion, leading_digits_wrapped_to_sixteen_bits_and_made_positive)
{
    for (const conversion_case &c : conversion_cases)
        EXPECT_EQ(delay_magnitude(c.argument), c.magnitude) << "argument \"" << c.argument << '"';

    EXPECT_EQ(delay_magnitude(std::string(4000, '3').c_str()), 21845u);
    std::string long_negative = "-";
    for (int i = 0; i < 1500; ++i)
        long_negative += "12";
    EXPECT_EQ(delay_magnitude((long_negative + "7").c_str()), 25823u);
}

TEST(conversion, drives_clamp_notice_reboot_notice_and_request)
{
    for (const conversion_case &c : conversion_cases) {
        fake::reset(12, 0, 0, 250);
        fake::current.step_ms = 250;
        EXPECT_EQ(fake::run({c.argument}), 2);
        unsigned delay = c.magnitude > 255 ? 255 : c.magnitude;
        std::vector<std::string> texts = fake::prints();
        ASSERT_GE(texts.size(), 3u);
        bool clamped = texts[0] == clamp_notice;
        EXPECT_EQ(clamped, c.magnitude > 255) << c.argument;
        EXPECT_EQ(texts[clamped ? 1 : 0], banner);
        EXPECT_EQ(texts[clamped ? 2 : 1], reboot_notice(static_cast<int>(delay))) << c.argument;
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

TEST(run_order, clear_clamp_banner_notice_start_time_then_clock_and_interrupt)
{
    struct order_case {
        const char *argument;
        std::vector<std::string> kinds;
        std::vector<std::string> texts;
    };
    const order_case cases[] = {
        {"10",
         {"run", "print", "print", "time_of_day", "print", "read_clock", "interrupt", "print",
          "time_of_day", "print", "read_clock"},
         {banner, reboot_notice(10), "\nStart Time   12:00:00\n", failure_line}},
        {"300",
         {"run", "print", "print", "print", "time_of_day", "print", "read_clock", "interrupt",
          "print", "time_of_day", "print", "read_clock"},
         {clamp_notice, banner, reboot_notice(255), "\nStart Time   12:00:00\n", failure_line}},
    };
    for (const order_case &c : cases) {
        fake::reset(12, 0, 0, 100);
        fake::current.answer.carry = 1;
        fake::run({c.argument});
        std::vector<std::string> all = kinds();
        all.resize(c.kinds.size());
        EXPECT_EQ(all, c.kinds) << c.argument;
        EXPECT_EQ(fake::current.events[0].text, "cls");
        std::vector<std::string> texts = fake::prints();
        texts.resize(c.texts.size());
        EXPECT_EQ(texts, c.texts) << c.argument;
        EXPECT_EQ(count_starting(kinds(), "run"), 1);
    }
}

TEST(run_order, start_time_is_the_reading_taken_right_before_the_interrupt)
{
    fake::reset(12, 0, 0, 990);
    fake::current.step_ms = 5; // the start time is read in the next second, 12:00:01
    fake::run({"3"});
    // The first reading is the start time: the failure comes at 3 + 1 seconds after it.
    std::vector<std::string> texts = folded_prints();
    EXPECT_EQ(texts[2], "\nStart Time   12:00:00\n");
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
        {"0", {0x0000, 0, 0, 0, 0, 0, 0}, 0x0000, false},
        {"300", {0x0000, 0, 0, 0, 0, 0, 0}, 0x00FF, false},
        {"255", {0x8600, 0xFFFF, 0, 0, 0, 0, 0}, 0x00FF, false}, // carry clear, AH non-zero
        {"10", {0x8600, 0x000A, 0, 0, 0, 0, 1}, 0x000A, true},
        {"0", {0xC301, 0, 0, 0, 0, 0, 1}, 0x0000, true},
    };
    for (const arming_case &c : cases) {
        fake::reset(12, 0, 0, 0);
        fake::current.step_ms = 200;
        fake::current.answer = c.answer;
        EXPECT_EQ(fake::run({c.argument}), 2);
        ASSERT_EQ(fake::current.interrupts.size(), 1u) << "issued exactly once";
        EXPECT_EQ(fake::current.interrupts[0].number, 0x15);
        EXPECT_EQ(fake::current.interrupts[0].request.ax, 0xC301);
        EXPECT_EQ(fake::current.interrupts[0].request.bx, c.expected_bx);
        std::vector<std::string> texts = fake::prints();
        EXPECT_EQ(count_starting(texts, "\nINT 15"), c.failure_printed ? 1 : 0) << c.argument;
        if (c.failure_printed) {
            std::vector<std::string> after_start = from(texts, "\nStart Time");
            ASSERT_GE(after_start.size(), 2u);
            EXPECT_EQ(after_start[1], failure_line) << "right after the start-time line";
        }
    }
}

TEST(countdown, ten_seconds_from_noon)
{
    fake::reset(12, 0, 0, 250);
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
        fake::reset(12, 0, 0, 0);
        fake::current.step_ms = 50;
        EXPECT_EQ(fake::run({c.argument}), 2);
        std::vector<std::string> texts = fake::prints();
        EXPECT_EQ(count_starting(texts, "WDT FAILED"), 1);
        EXPECT_EQ(from(texts, "WDT FAILED")[0], c.report) << c.argument;
        EXPECT_EQ(from(texts, "WDT FAILED")[1], "Waiting 5 more seconds:\n");
        expect_last_waiting_line(texts.back(), c.second_before_end, c.end);
    }
}

TEST(countdown, one_tickling_and_one_waiting_line_even_when_each_phase_ends_at_once)
{
    fake::reset(12, 0, 0, 995);
    fake::current.step_ms = 1;
    // The start time is read at 12:00:00; the next reading is at 12:00:01 (elapsed 1),
    // and the one after that is set far forward.
    fake::current.before_read = [](fake::state &s) {
        if (s.reads == 2)
            s.now_ms = fake::at(12, 0, 1, 500);
        if (s.reads == 3)
            s.now_ms += 3'600'000;
    };
    EXPECT_EQ(fake::run({"0"}), 2);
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
    fake::reset(12, 0, 0, 250);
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
        fake::reset(12, 0, 0, 250);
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
    fake::current.now_ms = 2'147'483'645LL * 1000 + 100;
    fake::current.step_ms = 50;
    EXPECT_EQ(fake::run({"5"}), 2);
    std::vector<std::string> texts = fake::prints();
    EXPECT_EQ(from(texts, "WDT FAILED")[0], "WDT FAILED   03:14:11\n");
    expect_last_waiting_line(texts.back(), "03:14:16", "03:14:17");
    EXPECT_EQ(elapsed_readings().back(), 12);
}

TEST(countdown, waits_only_between_two_passes_of_a_phase)
{
    fake::reset(12, 0, 0, 250);
    fake::current.step_ms = 1;
    // A wait that sleeps to the next second of the clock, as the host's does.
    fake::current.wait = [](fake::state &s) { s.now_ms = (s.now_ms / 1000 + 1) * 1000; };
    EXPECT_EQ(fake::run({"10"}), 2);

    // From the first pass on, one letter a call: the time of day, a print, a reading, a wait.
    std::string calls;
    bool counting = false;
    for (const fake::event &e : fake::current.events) {
        counting = counting || e.kind == "interrupt";
        if (counting && e.kind != "interrupt")
            calls += e.kind == "time_of_day" ? 't'
                     : e.kind == "print"     ? 'p'
                     : e.kind == "read_clock" ? 'r'
                     : e.kind == "wait"      ? 'w'
                                             : '?';
    }
    // Each phase starts with a pass at once, ends on its last reading, and waits once
    // between two passes; the report and the heading come without a wait.
    std::string tickling = "tpr", waiting = "tpr";
    for (int pass = 1; pass < 12; ++pass)
        tickling += "wtpr";
    for (int pass = 1; pass < 7; ++pass)
        waiting += "wtpr";
    EXPECT_EQ(calls, tickling + "tpp" + waiting);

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
