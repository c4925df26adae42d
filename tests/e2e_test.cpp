// The built kespa, run as a user would run it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "messages.h"
#include "process.h"

namespace {

const std::string kespa = KESPA_BINARY;
const std::string interpreter = FAKE_INTERPRETER;
const std::string usage = std::string(messages::usage_line) + messages::usage_format;
using messages::seconds_between;
using messages::time_pattern;

std::string output_name(const testing::TestParamInfo<output_kind> &info)
{
    switch (info.param) {
    case output_kind::pipe: return "pipe";
    case output_kind::terminal: return "terminal";
    case output_kind::file: return "file";
    case output_kind::full_device: return "dev_full";
    case output_kind::closed: return "closed";
    case output_kind::reader_gone: return "reader_gone";
    }
    return "other";
}

struct logged_run {
    run_result result;
    std::string log;
};

logged_run run_kespa(const std::vector<std::string> &arguments, output_kind output,
                     std::vector<std::string> environment = {}, const std::string &stop_at = {})
{
    std::string dir = make_temp_dir();
    run_options options;
    options.arguments = arguments;
    options.output = output;
    options.stop_at = stop_at;
    options.environment = {"COMSPEC=" + interpreter, "FAKE_INTERPRETER_LOG=" + dir + "/log"};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    logged_run run;
    run.result = run_program(kespa, options);
    run.log = read_file(dir + "/log");
    std::filesystem::remove_all(dir);
    return run;
}

} // namespace

TEST(kespa, usage_error_without_clearing_the_screen)
{
    const std::vector<std::vector<std::string>> argument_lists = {{}, {"10", "20"}, {"", "", ""}};
    for (output_kind output : {output_kind::pipe, output_kind::terminal}) {
        for (const auto &arguments : argument_lists) {
            logged_run run = run_kespa(arguments, output);
            EXPECT_EQ(run.result.status, 1);
            EXPECT_EQ(run.result.head, usage);
            EXPECT_EQ(run.log, "") << "the interpreter must not run";
        }
    }
}

// Help and version answer at once, with status 0, and never open the watchdog device (the
// wrapped one logs every call) or clear the screen.
TEST(kespa, help_and_version_touch_nothing)
{
    for (const char *argument : {"--help", "-h", "/?", "-?", "--version"}) {
        std::string dir = make_temp_dir();
        run_options options;
        options.arguments = {argument};
        options.environment = {"COMSPEC=" + interpreter, "FAKE_INTERPRETER_LOG=" + dir + "/cls",
                               "KESPA_WATCHDOG_DEVICE=/dev/null",
                               "WRAPPED_DEVICE_LOG=" + dir + "/device",
                               "KESPA_RECORD=" + dir + "/record"};
        run_result run = run_program(WRAPPED_DEVICE_BINARY, options);
        EXPECT_EQ(run.status, 0) << argument;
        EXPECT_LT(run.seconds, 2) << argument;
        std::string first = std::string("kespa ") + KESPA_VERSION;
        EXPECT_EQ(run.folded.substr(0, first.size()), first) << argument;
        if (std::string(argument) == "--version")
            EXPECT_EQ(run.folded, first + "\n");
        else
            EXPECT_NE(run.folded.find("kespa --last shows the verdict"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir + "/device")) << argument << ": device touched";
        EXPECT_FALSE(std::filesystem::exists(dir + "/cls")) << argument << ": screen cleared";
        EXPECT_FALSE(std::filesystem::exists(dir + "/record")) << argument << ": record written";
        std::filesystem::remove_all(dir);
    }
}

namespace {

// What terminfo's own tool gives as the terminal's clear sequence.
std::string tput_clear(const std::string &terminal)
{
    // -x: the clear capability alone, without the scrollback's erase tput adds.
    std::string command = "tput -x -T" + terminal + " clear 2>/dev/null";
    std::string text;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[256];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, count);
    pclose(pipe);
    return text;
}

} // namespace

// Without COMSPEC the screen is cleared the terminal's own way, and only a terminal's: a
// command.com in the current folder and along PATH is never run (it would log its run).
TEST(kespa, the_terminal_is_cleared_as_terminfo_says_and_no_command_com_runs)
{
    const std::string xterm_clear = tput_clear("xterm");
    ASSERT_FALSE(xterm_clear.empty()) << "tput knows no xterm";
    struct clear_case {
        std::string term; // "" : no TERM at all
        output_kind output;
        std::string expected;
    };
    const clear_case cases[] = {
        {"xterm", output_kind::terminal, xterm_clear},
        {"dumb", output_kind::terminal, ""},
        {"no-such-terminal", output_kind::terminal, ""},
        {"", output_kind::terminal, ""},
        {"xterm", output_kind::pipe, ""},
    };
    for (const clear_case &c : cases) {
        SCOPED_TRACE(c.term + (c.output == output_kind::pipe ? " pipe" : " terminal"));
        std::string dir = make_temp_dir();
        std::filesystem::create_directories(dir + "/bin");
        std::filesystem::copy_file(interpreter, dir + "/command.com");
        std::filesystem::copy_file(interpreter, dir + "/bin/command.com");
        run_options options;
        options.arguments = {"3"};
        options.output = c.output;
        options.directory = dir;
        options.stop_at = "Tickling";
        options.environment = {"COMSPEC=", "PATH=" + dir + "/bin:.:/usr/bin:/bin",
                               "FAKE_INTERPRETER_LOG=" + dir + "/ran",
                               "KESPA_WATCHDOG_DEVICE=/nonexistent",
                               "KESPA_RECORD=" + dir + "/record"};
        if (!c.term.empty())
            options.environment.push_back("TERM=" + c.term);
        run_result run = run_program(kespa, options);
        EXPECT_FALSE(std::filesystem::exists(dir + "/ran")) << "a command.com ran";
        const std::string banner_start = "\nWatch";
        EXPECT_EQ(run.head.substr(0, c.expected.size() + banner_start.size()),
                  c.expected + banner_start)
            << testing::PrintToString(run.head.substr(0, 40));
        std::filesystem::remove_all(dir);
    }
}

class whole_run : public testing::TestWithParam<output_kind> {};

TEST_P(whole_run, of_delay_zero)
{
    {
        logged_run run = run_kespa({"0"}, GetParam());
        EXPECT_EQ(run.result.status, 3) << "a refused arming";
        EXPECT_FALSE(run.result.timed_out);
        EXPECT_LT(run.result.seconds, 1 + 7 + 9) << "ends within the turn, delay + 7 s, a margin";
        EXPECT_EQ(run.log, interpreter + "\n/c\ncls\n--\n");

        const std::string t = time_pattern;
        std::regex whole("<cls>" + messages::refused_run_pattern(0, t));
        std::smatch match;
        ASSERT_TRUE(std::regex_match(run.result.folded, match, whole))
            << testing::PrintToString(run.result.folded);
        std::string start = match[1];
        std::string report = match[4];
        std::string last = match[6];
        EXPECT_GE(seconds_between(start, report), 1);
        EXPECT_LE(seconds_between(start, report), 2);
        EXPECT_GE(seconds_between(start, last), 6);
        EXPECT_LE(seconds_between(start, last), 8);
    }
}

INSTANTIATE_TEST_SUITE_P(kespa, whole_run, testing::Values(output_kind::pipe, output_kind::terminal),
                         output_name);

TEST(kespa, the_argument_as_the_screen_shows_it)
{
    struct argument_case {
        std::string argument;
        std::string screen; // up to the start-time line
    };
    const std::string notice = std::string(messages::reboot_prefix);
    const std::string banner = std::string(messages::banner);
    const std::string clamp = std::string(messages::clamp_notice);
    const argument_case cases[] = {
        {"300", "<cls>" + clamp + banner + notice + "255 seconds"},
        {"-32768", "<cls>" + clamp + banner + notice + "255 seconds"},
        {" \t-7x", "<cls>" + banner + notice + "07 seconds"},
        {"", "<cls>" + banner + notice + "00 seconds"},
        {"65535", "<cls>" + clamp + banner + notice + "255 seconds"},
        {"65536", "<cls>" + clamp + banner + notice + "255 seconds"},
        {"-4294967297", "<cls>" + clamp + banner + notice + "255 seconds"},
        {"255", "<cls>" + banner + notice + "255 seconds"},
        {"10 20", "<cls>" + banner + notice + "10 seconds"},
        {std::string(3000, '9'), "<cls>" + clamp + banner + notice + "255 seconds"},
    };
    for (const argument_case &c : cases) {
        logged_run run = run_kespa({c.argument}, output_kind::pipe, {}, "Tickling");
        std::string screen = run.result.folded.substr(0, run.result.folded.find("\nStart Time"));
        EXPECT_EQ(screen, c.screen) << c.argument.substr(0, 20);
        EXPECT_EQ(run.result.status, 1000 + SIGTERM);
    }
}

TEST(kespa, time_of_day_in_the_zone_of_tz)
{
    std::smatch match;
    std::regex start_line(std::string("Start Time   ") + time_pattern);
    logged_run utc = run_kespa({"5"}, output_kind::pipe, {"TZ=UTC"}, "Tickling");
    logged_run india = run_kespa({"5"}, output_kind::pipe, {"TZ=IST-5:30"}, "Tickling");
    ASSERT_TRUE(std::regex_search(utc.result.folded, match, start_line));
    std::string utc_start = match[1];
    ASSERT_TRUE(std::regex_search(india.result.folded, match, start_line));
    int offset = seconds_between(utc_start, match[1]);
    EXPECT_GE(offset, 5 * 3600 + 30 * 60);
    EXPECT_LE(offset, 5 * 3600 + 30 * 60 + 2);
}

class output_fault : public testing::TestWithParam<output_kind> {};

TEST_P(output_fault, does_not_stop_the_run)
{
    logged_run run = run_kespa({"0"}, GetParam());
    EXPECT_EQ(run.result.status, 3);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_LT(run.result.seconds, 1 + 7 + 9);
}

INSTANTIATE_TEST_SUITE_P(kespa, output_fault,
                         testing::Values(output_kind::closed, output_kind::full_device,
                                         output_kind::reader_gone),
                         output_name);

TEST(kespa, odd_environments_change_nothing_but_the_clear)
{
    const std::string banner = std::string(messages::banner);
    struct environment_case {
        std::vector<std::string> environment;
        bool cleared;
    };
    const environment_case cases[] = {
        {{"COMSPEC=" + std::string(100000, 'c')}, false},
        {{"COMSPEC=", "PATH="}, false},
        {{"COMSPEC=/", "PATH=" + std::string(100000, ':')}, false},
        {{"COMSPEC=/nonexistent", "PATH=/nonexistent:" + std::string(5000, 'p')}, false},
        {{"TZ="}, true},
        {{"TZ=" + std::string(50000, 'Z')}, true},
        {{"TZ=\xff\xfe:,M99"}, true},
    };
    for (const environment_case &c : cases) {
        logged_run run = run_kespa({"3"}, output_kind::pipe, c.environment, "Tickling");
        std::string expected_start = (c.cleared ? "<cls>" : "") + banner;
        EXPECT_EQ(run.result.folded.substr(0, expected_start.size()), expected_start)
            << c.environment[0].substr(0, 24);
        EXPECT_NE(run.result.folded.find("\nStart Time   "), std::string::npos);
        EXPECT_EQ(run.result.status, 1000 + SIGTERM) << "still running when stopped";
    }
}

namespace {

// What a log of a whole failing run holds now that every clock line is written once: the
// header, each second of the tickling phase once and in order, the report, the heading and
// each second of the waiting phase once. Returns an empty text, or what is wrong.
std::string whole_run_problems(const std::string &log, int delay, bool cleared)
{
    const std::string t = time_pattern;
    std::regex whole(std::string(cleared ? "<cls>" : "") +
                     "\nWatch Dog Timer Tickle Test\n"
                     "\nSystem will REBOOT in 0" + std::to_string(delay) + " seconds\n"
                     "Start Time   " + t + "\n"
                     "\nINT 15 function C3 01 failed CF = 1\n" +
                     messages::reason_pattern +
                     "((?:Tickling WDT [0-9:]{8}\r)+)"
                     "WDT FAILED   " + t + "\n"
                     "Waiting 5 more seconds:\n"
                     "((?:             [0-9:]{8}\r)+)");
    std::smatch match;
    if (!std::regex_match(log, match, whole))
        return "not a whole run: " + testing::PrintToString(log.substr(0, 600));
    std::string start = match[1];
    std::string report = match[3];
    auto seconds_shown = [&](const std::string &lines) {
        std::vector<int> shown;
        std::regex line(time_pattern);
        for (auto i = std::sregex_iterator(lines.begin(), lines.end(), line);
             i != std::sregex_iterator(); ++i)
            shown.push_back(seconds_between(start, (*i)[1]));
        return shown;
    };
    std::vector<int> tickling = seconds_shown(match[2]);
    std::vector<int> waiting = seconds_shown(match[4]);
    int failed = seconds_between(start, report);
    std::string problems;
    auto each_second_once = [&](const std::vector<int> &shown, int first_at_most, int last_at_least,
                                const char *phase) {
        for (size_t i = 1; i < shown.size(); ++i) {
            if (shown[i] != shown[i - 1] + 1)
                problems += std::string(phase) + ": not each second once; ";
        }
        if (shown.front() > first_at_most || shown.back() < last_at_least)
            problems += std::string(phase) + " from " + std::to_string(shown.front()) + " to " +
                        std::to_string(shown.back()) + " s; ";
    };
    each_second_once(tickling, 1, failed - 1, "tickling");
    each_second_once(waiting, failed + 1, delay + 6, "waiting");
    if (failed < delay + 1 || failed > delay + 2)
        problems += "report at " + std::to_string(failed) + " s; ";
    return problems;
}

struct log_case {
    const char *name;
    output_kind output;
    int delay;
    double read_pause;
    double read_rate;
    bool nonblocking;
    size_t prefill;
    long file_size_limit;
};

std::string log_case_name(const testing::TestParamInfo<log_case> &info)
{
    return info.param.name;
}

void PrintTo(const log_case &c, std::ostream *out)
{
    *out << c.name;
}

class log_of_a_run : public testing::TestWithParam<log_case> {};

} // namespace

TEST_P(log_of_a_run, holds_each_second_once_and_ends_on_time)
{
    const log_case &c = GetParam();
    std::string dir = make_temp_dir();
    run_options options;
    options.arguments = {std::to_string(c.delay)};
    options.output = c.output;
    options.file = dir + "/log";
    // The interpreter shares the output; it does not wait for a full pipe.
    bool cleared = !c.nonblocking;
    options.environment = {"COMSPEC=" + (cleared ? interpreter : "/nonexistent")};
    // Under the file size limit the interpreter's own log would end it (SIGXFSZ, default
    // in the interpreter) before it prints.
    if (c.file_size_limit < 0)
        options.environment.push_back("FAKE_INTERPRETER_LOG=" + dir + "/ran");
    options.read_pause = c.read_pause;
    options.read_rate = c.read_rate;
    options.nonblocking = c.nonblocking;
    options.prefill = c.prefill;
    options.file_size_limit = c.file_size_limit;
    options.time_limit = 60;
    run_result result = run_program(kespa, options);
    std::string log = c.output == output_kind::file ? read_file(options.file) : result.raw;
    std::filesystem::remove_all(dir);

    EXPECT_EQ(result.status, 3);
    EXPECT_FALSE(result.timed_out);
    // The run ends at delay + 7 s after the turn of a second, at most a second after the
    // start; a slow reader gets the rest of a few hundred bytes within a second of that.
    EXPECT_LT(result.seconds, c.delay + 10) << "not on time";

    if (c.file_size_limit >= 0) {
        // The run is not ended by the limit; the file holds what fitted.
        EXPECT_EQ(log.size(), static_cast<size_t>(c.file_size_limit));
        EXPECT_EQ(log, std::string("<cls>\nWatch Dog Timer Tickle Test\n").substr(0, log.size()));
        return;
    }
    ASSERT_GE(log.size(), c.prefill);
    EXPECT_EQ(log.substr(0, c.prefill), std::string(c.prefill, 'p'));
    log.erase(0, c.prefill);
    EXPECT_EQ(whole_run_problems(log, c.delay, cleared), "");
    EXPECT_LT(log.size(), 700u) << "a few hundred bytes";

    if (c.read_rate > 0 && c.prefill == 0) {
        // What the reader saw, and when: the report about delay + 1 s after the start-time
        // line, although the reader takes in fewer than a thousand bytes a second.
        auto arrived = [&](const std::string &text) {
            size_t end = log.find(text);
            EXPECT_NE(end, std::string::npos) << text;
            end += text.size();
            for (const auto &[offset, moment] : result.arrivals) {
                if (offset >= end)
                    return moment;
            }
            return 1e9;
        };
        double shown_after = arrived("WDT FAILED") - arrived("Start Time");
        EXPECT_GE(shown_after, c.delay - 0.5);
        EXPECT_LE(shown_after, c.delay + 1.5) << "the failure report was shown late";
    }
}

INSTANTIATE_TEST_SUITE_P(
    kespa, log_of_a_run,
    testing::Values(log_case{"file", output_kind::file, 2, 0, 0, false, 0, -1},
                    // 960 bytes a second: a terminal on a 9600-baud serial line.
                    log_case{"slow_terminal", output_kind::terminal, 3, 0, 960, false, 0, -1},
                    log_case{"slow_pipe", output_kind::pipe, 1, 0, 960, false, 0, -1},
                    log_case{"pipe_read_after_12_s", output_kind::pipe, 1, 12, 0, false, 0, -1},
                    // A full non-blocking pipe, read again after 0.6 s: the first writes wait.
                    log_case{"full_nonblocking_pipe", output_kind::pipe, 1, 0.6, 0, true, 4096, -1},
                    log_case{"file_size_limit_0", output_kind::file, 1, 0, 0, false, 0, 0},
                    log_case{"file_size_limit_20", output_kind::file, 1, 0, 0, false, 0, 20}),
    log_case_name);

TEST(kespa, a_reader_that_never_reads_does_not_stop_the_countdown)
{
    run_options options;
    options.arguments = {"0"};
    options.nonblocking = true;
    options.prefill = 4096;
    options.read_pause = 20; // longer than the run, even on a busy machine (the bound below)
    options.time_limit = 30;
    options.environment = {"COMSPEC=/nonexistent"};
    run_result result = run_program(kespa, options);
    EXPECT_EQ(result.status, 3);
    // Each line waits a second at most for the pipe, so the run still ends about on time
    // (11.6 s alone; the bound leaves room for a busy machine), and no line waited for the
    // reader, which the pipe's content shows: nothing but what was there before.
    EXPECT_LT(result.seconds, 15);
    EXPECT_EQ(result.raw, std::string(4096, 'p'));
}

// The reason line as the screen shows it: within 80 columns, or the detail on a line of its
// own under the meaning.
std::string reason(const std::string &meaning, const std::string &detail)
{
    if (meaning.size() + 2 + detail.size() > 80)
        return meaning + "\n          " + detail;
    return meaning + "; " + detail;
}

// Why an arming was refused, as the technician sees it: the reason line after the refusal
// line, for each cause the host can show without a watchdog.
TEST(kespa, a_refusal_shows_its_cause)
{
    std::string dir = make_temp_dir();
    std::string file = dir + "/plain";
    { std::ofstream(file) << "not a device"; }
    struct cause_case {
        const char *name;
        std::string device;
        std::string delay;
        std::string reason;
    };
    const cause_case cases[] = {
        {"empty setting", "", "5", reason("AH = 01h: no watchdog device", "KESPA_WATCHDOG_DEVICE is set, and empty")},
        {"missing path", dir + "/missing", "5",
         reason("AH = 01h: no watchdog device", dir + "/missing: No such file or directory (ENOENT)")},
        {"through a file", file + "/x", "5",
         reason("AH = 01h: no watchdog device", file + "/x: Not a directory (ENOTDIR)")},
        {"/dev/null", "/dev/null", "5",
         reason("AH = 05h: this is not a watchdog device",
                "/dev/null does not answer as a watchdog: Inappropriate ioctl for device (ENOTTY)")},
        {"regular file", file, "5",
         reason("AH = 05h: this is not a watchdog device", file + " is no character device")},
        {"folder", dir, "5", reason("AH = 05h: this is not a watchdog device", dir + " is no character device")},
        {"delay 0", "/dev/null", "0",
         reason("AH = 06h: the watchdog does not take this delay", "0 s is never sent to it")},
    };
    for (const cause_case &c : cases) {
        SCOPED_TRACE(c.name);
        logged_run run = run_kespa({c.delay}, output_kind::pipe,
                                   {"KESPA_WATCHDOG_DEVICE=" + c.device}, "Tickling");
        std::string expected = std::string(messages::refusal(1)) + c.reason + "\n";
        size_t at = run.result.folded.find(std::string(messages::refusal(1)));
        ASSERT_NE(at, std::string::npos) << run.result.folded;
        EXPECT_EQ(run.result.folded.substr(at, expected.size()), expected);
    }
    std::filesystem::remove_all(dir);
}

// The count starts at the turn of a second: the start-time line comes right after a second
// of the wall clock turned, and shows that second.
TEST(kespa, the_start_time_line_comes_at_the_turn_of_a_second)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        logged_run run = run_kespa({"5"}, output_kind::pipe, {"TZ=UTC"}, "Tickling");
        const std::string &raw = run.result.raw;
        size_t line = raw.find("Start Time   ");
        ASSERT_NE(line, std::string::npos) << raw;
        size_t end = raw.find("\n", line);
        ASSERT_NE(end, std::string::npos);
        double moment = -1;
        for (const auto &[offset, seconds] : run.result.arrivals) {
            if (offset >= end + 2) {
                moment = seconds;
                break;
            }
        }
        ASSERT_GE(moment, 0);
        double wall = run.result.start_wall + moment;
        double whole = std::floor(wall);
        // Generous: the test's own reading of the pipe comes after the write.
        EXPECT_LT(wall - whole, 0.1) << "the line came " << wall - whole << " s into its second";
        time_t second = static_cast<time_t>(whole);
        tm utc{};
        gmtime_r(&second, &utc);
        char shown[16];
        std::snprintf(shown, sizeof shown, "%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
        EXPECT_EQ(raw.substr(line + 13, 8), shown);
        EXPECT_LT(moment, 1.5) << "waited for more than the turn";
    }
}

// A log and the record on a disk whose every commit takes 1.5 s: the countdown never waits
// for a commit, so the log still holds each second once and the report at delay + 1 s, the
// record holds the run to its end, and the run ends on time (the end waits for the last
// commits).
TEST(kespa, a_slow_disk_holds_up_neither_the_count_nor_the_countdown)
{
    std::string dir = make_temp_dir();
    run_options options;
    options.arguments = {"3"};
    options.output = output_kind::file;
    options.file = dir + "/log";
    options.environment = {"COMSPEC=/nonexistent", "KESPA_RECORD=" + dir + "/record",
                           "KESPA_TEST_COMMIT_LOG=" + dir + "/commits"};
    options.time_limit = 40;
    run_result result = run_program(SLOW_COMMIT_BINARY, options);
    std::string log = read_file(options.file);
    std::string record = read_file(dir + "/record");
    // What each commit put on the "disk", in the order they ended: the last of each file
    // holds all of it, committed before the program ended.
    std::map<std::string, long long> on_disk;
    {
        std::ifstream commits(dir + "/commits");
        std::string file;
        long long size = 0;
        while (commits >> file >> size)
            on_disk[file] = size;
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(on_disk["log"], static_cast<long long>(log.size())) << "the log's end lost";
    EXPECT_EQ(on_disk["record"], static_cast<long long>(record.size())) << "the record's end lost";
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(whole_run_problems(log, 3, false), "");
    EXPECT_NE(record.find("\nrefused 01 "), std::string::npos) << record;
    EXPECT_NE(record.find("\nend 10 "), std::string::npos) << record;
    // The record's commit before the turn, the turn, 3 + 7 s, and at the end the record's
    // commit and the log's last one or two.
    EXPECT_LT(result.seconds, 1.5 + 1 + 3 + 7 + 3 * 1.5 + 1);
}

namespace {

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// kespa --last on the record named, and the verdict line it printed.
struct told {
    int status;
    std::string line;
    std::string raw;
    double seconds;
};

told last_run(const std::string &record)
{
    run_options options;
    options.arguments = {"--last"};
    options.environment = {"COMSPEC=/nonexistent", "KESPA_RECORD=" + record};
    options.time_limit = 5;
    run_result result = run_program(kespa, options);
    size_t at = result.raw.find("kespa-verdict ");
    std::string line = at == std::string::npos
                           ? ""
                           : result.raw.substr(at, result.raw.find('\n', at) - at);
    return {result.status, line, result.raw, result.seconds};
}

} // namespace

// A run on this machine, and kespa --last after it: the record is where KESPA_RECORD says,
// the verdict of a run that ended is its end's, and a run that did not end and was followed
// by no restart (the same boot) gets none. kespa --last never clears the screen or opens the
// watchdog device.
TEST(kespa, the_last_run_is_told_from_its_record)
{
    std::string dir = make_temp_dir();
    std::string record = dir + "/last-run";
    run_options options;
    options.arguments = {"1"};
    options.environment = {"COMSPEC=" + interpreter, "FAKE_INTERPRETER_LOG=" + dir + "/cls",
                           "KESPA_RECORD=" + record};
    options.time_limit = 20;
    run_result run = run_program(kespa, options);
    EXPECT_EQ(run.status, 3);
    std::string text = file_text(record);
    EXPECT_EQ(text.rfind("kespa-record 1\ndelay 1\nwatchdog /nonexistent/watchdog\nboot ", 0), 0u)
        << text;
    EXPECT_NE(text.find("\nrefused 01 /nonexistent/watchdog: No such file or directory"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nend 8 "), std::string::npos) << text;
    std::filesystem::remove(dir + "/cls");

    told refused = last_run(record);
    EXPECT_EQ(refused.status, 3) << refused.raw;
    EXPECT_EQ(refused.line.rfind("kespa-verdict refused delay=1 start=", 0), 0u) << refused.raw;
    EXPECT_NE(refused.line.find(" reason=01"), std::string::npos) << refused.raw;
    EXPECT_NE(refused.raw.find("REFUSED: the watchdog was not armed.\n" +
                               reason("AH = 01h: no watchdog device",
                                      "/nonexistent/watchdog: No such file or directory (ENOENT)")),
              std::string::npos)
        << refused.raw;
    EXPECT_FALSE(std::filesystem::exists(dir + "/cls")) << "--last cleared the screen";

    // The same run cut before its end, in this boot: no restart came.
    std::string cut = text.substr(0, text.find("\nat 2 ") + 1);
    cut.replace(cut.find("\nrefused"), cut.find('\n', cut.find("\nrefused") + 1) -
                                           cut.find("\nrefused"), "\narmed");
    std::ofstream(record, std::ios::binary | std::ios::trunc) << cut;
    told same_boot = last_run(record);
    EXPECT_EQ(same_boot.status, 5) << cut;
    EXPECT_NE(same_boot.line.find(" why=not-restarted"), std::string::npos) << same_boot.raw;

    // The same record from another boot, before this one: the restart came.
    std::string other = cut;
    size_t boot = other.find("\nboot ") + 6;
    other.replace(boot, other.find('\n', boot) - boot, "another-boot");
    std::ofstream(record, std::ios::binary | std::ios::trunc) << other;
    told passed = last_run(record);
    EXPECT_EQ(passed.status, 0) << other;
    EXPECT_EQ(passed.line.rfind("kespa-verdict passed delay=1 ", 0), 0u) << passed.raw;

    std::filesystem::remove_all(dir);
}

// A record that cannot be kept (no such folder, a link, a FIFO or a folder in its place, a
// full disk): the run says where and why on the line before the start time, writes nothing
// through the link and runs on; --last then answers within a second, and never with an
// older record (this boot's mark), until a run keeps the record again.
TEST(kespa, a_record_that_cannot_be_kept_is_told_and_no_older_record_answers)
{
    std::string dir = make_temp_dir();
    const std::string older = "kespa-record 1\ndelay 1\nbegin 1\narmed\nstart 1 2026-12-22T12:00:00\n"
                              "at 0 -1\nat 1 0\n";
    std::ofstream(dir + "/precious") << older;
    std::filesystem::create_symlink(dir + "/precious", dir + "/link");
    mkfifo((dir + "/fifo").c_str(), 0644);
    std::filesystem::create_directory(dir + "/folder");
    std::ofstream(dir + "/full") << older;
    struct place_case {
        const char *name;
        std::string record;
        const char *why; // what the run says of it
        long file_size_limit;
        const char *verdict; // --last after the run
    };
    const place_case cases[] = {
        {"no such folder", dir + "/missing/last-run", "its folder does not exist", -1, "lost"},
        {"a link", dir + "/link", "it is a symbolic link, which a record is never written through",
         -1, "lost"},
        {"a FIFO", dir + "/fifo", "it is not a regular file", -1, "lost"},
        {"a folder", dir + "/folder", "it is not a regular file", -1, "lost"},
        // The file size limit holds for the mark too: the emptied record answers.
        {"a full disk", dir + "/full", "the disk is full", 0, "no-record"},
    };
    for (const place_case &c : cases) {
        SCOPED_TRACE(c.name);
        told before = last_run(c.record);
        EXPECT_LT(before.seconds, 1.0) << before.raw;
        run_options options;
        options.arguments = {"0"};
        options.environment = {"COMSPEC=/nonexistent", "KESPA_RECORD=" + c.record};
        options.file_size_limit = c.file_size_limit;
        run_result run = run_program(kespa, options);
        EXPECT_EQ(run.status, 3);
        std::string said = "seconds\nNo record of this run: " + c.record + ": " + c.why +
                           "\nStart Time   ";
        EXPECT_NE(run.folded.find(said), std::string::npos) << run.folded;
        EXPECT_EQ(file_text(dir + "/precious"), older);
        told none = last_run(c.record);
        EXPECT_LT(none.raw.size(), 4096u);
        EXPECT_EQ(none.status, 5) << none.raw;
        EXPECT_EQ(none.line, std::string("kespa-verdict none why=") + c.verdict) << none.raw;
        if (std::string(c.verdict) == "lost")
            EXPECT_NE(none.raw.find(c.record + ": " + c.why), std::string::npos) << none.raw;
    }
    // The full disk has room again: the run keeps its record, and it answers.
    run_options options;
    options.arguments = {"0"};
    options.environment = {"COMSPEC=/nonexistent", "KESPA_RECORD=" + dir + "/full"};
    EXPECT_EQ(run_program(kespa, options).status, 3);
    told kept = last_run(dir + "/full");
    EXPECT_EQ(kept.status, 3) << kept.raw;
    std::filesystem::remove_all(dir);
    // This boot's marks of these records, each a file whose first line is its record.
    std::error_code error;
    std::vector<std::filesystem::path> marks;
    for (const auto &mark : std::filesystem::directory_iterator("/run/kespa", error)) {
        if (file_text(mark.path().string()).rfind(dir + "/", 0) == 0)
            marks.push_back(mark.path());
    }
    for (const auto &mark : marks)
        std::filesystem::remove(mark, error);
}

// Two runs at once on one record: the second never truncates nor writes the counting run's
// record, says so, and the first run's record is whole.
TEST(kespa, a_second_run_leaves_a_counting_runs_record_alone)
{
    std::string dir = make_temp_dir();
    std::string record = dir + "/last-run";
    run_options first;
    first.arguments = {"2"};
    first.environment = {"COMSPEC=/nonexistent", "KESPA_RECORD=" + record};
    pid_t counting = fork();
    if (counting == 0) {
        run_program(kespa, first);
        _exit(0);
    }
    // Once the first run's start is on the record.
    for (int i = 0; i < 100 && file_text(record).find("\nstart ") == std::string::npos; ++i)
        usleep(50'000);
    run_options second = first;
    second.arguments = {"1"};
    run_result run = run_program(kespa, second);
    EXPECT_NE(run.folded.find("No record of this run: " + record +
                              ": another kespa run is counting and keeps it\n"),
              std::string::npos)
        << run.folded;
    int status = 0;
    waitpid(counting, &status, 0);
    std::string text = file_text(record);
    EXPECT_EQ(text.rfind("kespa-record 1\ndelay 2\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nend 9 "), std::string::npos) << text;
    EXPECT_EQ(text.find("delay 1"), std::string::npos) << text;
    told verdict = last_run(record);
    EXPECT_EQ(verdict.line.rfind("kespa-verdict refused delay=2 ", 0), 0u) << verdict.raw;
    std::filesystem::remove_all(dir);
}

namespace {

const std::string wrapped_kespa = WRAPPED_DEVICE_BINARY;

// One call on the wrapped device: when, and what.
struct device_call {
    double at;
    std::string what;
};

std::vector<device_call> device_calls(const std::string &path)
{
    std::vector<device_call> calls;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t blank = line.find(' ');
        calls.push_back({std::stod(line.substr(0, blank)), line.substr(blank + 1)});
    }
    return calls;
}

std::string call_names(const std::vector<device_call> &calls)
{
    std::string names;
    for (const device_call &call : calls)
        names += (names.empty() ? "" : ", ") + call.what;
    return names;
}

} // namespace

// An armed run that the watchdog did not end: the screen names the device, the device is
// never refreshed, and only the end stops it with the magic close, so that no restart
// comes later at a time no one was told.
TEST(kespa, an_armed_run_that_fails_stops_the_watchdog_at_its_end)
{
    std::string dir = make_temp_dir();
    run_options options;
    options.arguments = {"1"};
    options.environment = {"COMSPEC=/nonexistent", "KESPA_WATCHDOG_DEVICE=/dev/null",
                           "WRAPPED_DEVICE_LOG=" + dir + "/device", "KESPA_RECORD=" + dir + "/rec"};
    run_result run = run_program(wrapped_kespa, options);
    std::vector<device_call> calls = device_calls(dir + "/device");
    std::string record = file_text(dir + "/rec");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.folded.find("\n/dev/null: Wrapped WDT, armed for 1 s\nTickling WDT "),
              std::string::npos)
        << run.folded;
    EXPECT_NE(run.folded.find("Waiting 5 more seconds:"), std::string::npos);
    ASSERT_EQ(call_names(calls), "open, support, set 1, keepalive, write V, close");
    EXPECT_GE(calls[4].at - calls[3].at, 7 - 0.2) << "stopped before the end";
    EXPECT_NE(record.find("\narmed\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\nend 8 "), std::string::npos) << record;
}

// The same run, the device's close failing: the last line says the watchdog may restart the
// machine, and when (a second, the delay, after the close); a driver that reports its own
// restarts is on record as such.
TEST(kespa, a_failed_run_whose_magic_close_fails_says_when_the_restart_may_come)
{
    std::string dir = make_temp_dir();
    run_options options;
    options.arguments = {"1"};
    options.environment = {"COMSPEC=/nonexistent", "KESPA_WATCHDOG_DEVICE=/dev/null",
                           "WRAPPED_DEVICE_LOG=" + dir + "/device", "KESPA_RECORD=" + dir + "/rec",
                           "WRAPPED_DEVICE_CLOSE_FAILS=1", "WRAPPED_DEVICE_OPTIONS=81a0"};
    run_result run = run_program(wrapped_kespa, options);
    std::string record = file_text(dir + "/rec");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(run.status, 2);
    std::smatch match;
    std::regex last("Start Time   " + std::string(time_pattern) + "[^]*\nWaiting 5 more "
                    "seconds:\n[^]*\nThe watchdog could not be stopped: it may restart "
                    "the machine at " + time_pattern + "\\.\n$");
    ASSERT_TRUE(std::regex_search(run.folded, match, last)) << run.folded;
    int due = seconds_between(match[1], match[2]);
    EXPECT_GE(due, 8);
    EXPECT_LE(due, 10);
    EXPECT_NE(record.find("\narmed cardreset\n"), std::string::npos) << record;
}

// A signal that would end kespa during the countdown of an armed run: the screen says when
// the restart comes, the device stays open until the second it is due, and the run then
// ends as a failed one, with the failure report and the magic close.
TEST(kespa, a_stop_signal_keeps_the_watchdog_armed_until_its_second)
{
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(number));
        std::string dir = make_temp_dir();
        run_options options;
        options.arguments = {"3"};
        options.environment = {"COMSPEC=/nonexistent", "KESPA_WATCHDOG_DEVICE=/dev/null",
                               "WRAPPED_DEVICE_LOG=" + dir + "/device"};
        options.stop_at = "Tickling WDT ";
        options.stop_signal = number;
        run_result run = run_program(wrapped_kespa, options);
        std::vector<device_call> calls = device_calls(dir + "/device");
        std::filesystem::remove_all(dir);
        EXPECT_EQ(run.status, 2) << run.folded;
        std::smatch match;
        std::regex told("Start Time   " + std::string(time_pattern) +
                        "[^]*\nStop asked: the watchdog stays armed until its restart is due "
                        "at " + time_pattern + "\\.\n[^]*WDT FAILED   " + time_pattern +
                        "\n$");
        ASSERT_TRUE(std::regex_search(run.folded, match, told)) << run.folded;
        EXPECT_EQ(seconds_between(match[1], match[2]), 3) << "the restart's time";
        EXPECT_EQ(seconds_between(match[1], match[3]), 4) << "the end: the failure report";
        ASSERT_EQ(call_names(calls), "open, support, set 3, keepalive, write V, close");
        EXPECT_GE(calls[4].at - calls[3].at, 3 + 0.5) << "closed before the restart's second";
        EXPECT_LT(calls[4].at - calls[3].at, 4 + 1.5);
    }
}

// Every line the Linux program writes ends in LF alone, in a pipe and in a log file alike:
// a lab's parser gets no CR in a line's last field. The clock lines alone end in a lone CR.
TEST(kespa, every_line_ends_in_lf_alone_but_the_clock_lines)
{
    const std::regex clock_line("(Tickling WDT |             )[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
    for (output_kind output : {output_kind::pipe, output_kind::file}) {
        std::string dir = make_temp_dir();
        // Whether the output ends with a whole line: the usage's last line and a run's last
        // clock line have none.
        const std::vector<std::pair<std::vector<std::string>, bool>> invocations = {
            {{}, false},          {{"--help"}, true}, {{"--version"}, true},
            {{"--last"}, true},   {{"0"}, false},     {{"--last"}, true}};
        for (const auto &[arguments, whole_line] : invocations) {
            std::string shown = arguments.empty() ? "(none)" : arguments[0];
            SCOPED_TRACE(shown + (output == output_kind::file ? " to a file" : " to a pipe"));
            run_options options;
            options.arguments = arguments;
            options.output = output;
            options.file = dir + "/log";
            options.environment = {"COMSPEC=" + interpreter,
                                   "FAKE_INTERPRETER_LOG=" + dir + "/cls",
                                   "KESPA_RECORD=" + dir + "/record"};
            run_result run = run_program(kespa, options);
            std::string text = output == output_kind::file ? read_file(dir + "/log") : run.raw;
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.find("\r\n"), std::string::npos);
            size_t line = 0;
            for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', line)) {
                std::string before = text.substr(line, at - line);
                before = before.substr(before.find_last_of('\n') + 1);
                EXPECT_TRUE(std::regex_match(before, clock_line)) << "a CR after \"" << before << "\"";
                line = at + 1;
            }
            if (whole_line)
                EXPECT_EQ(text.back(), '\n');
        }
        std::string verdict = read_file(dir + "/record");
        EXPECT_NE(verdict.find("refused"), std::string::npos) << "the run left its record";
        std::filesystem::remove_all(dir);
    }
}
