// The real program on Linux, where the world differs from DOS: the wall clock stepped
// during a run (libfaketime, real time left alone), and a terminal named as the watchdog
// device. No watchdog is reachable: the terminal is a pseudo-terminal this test made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "process.h"

namespace {

const std::string kespa = KESPA_BINARY;
const std::string libfaketime = LIBFAKETIME;
using messages::seconds_between;
using messages::time_pattern;

void write_offset(const std::string &file, const char *offset)
{
    std::ofstream(file + ".part") << offset << "\n";
    std::filesystem::rename(file + ".part", file);
}

struct clock_step {
    int at_milliseconds; // after the start of the run
    const char *offset;  // the wall clock's offset from real time from then on
};

void PrintTo(const clock_step &step, std::ostream *out)
{
    *out << step.offset << " s at " << step.at_milliseconds << " ms";
}

// kespa with its wall clock stepped as given; CLOCK_MONOTONIC is not faked.
run_result run_with_stepped_clock(int delay, const std::vector<clock_step> &steps,
                                  const std::string &stop_at)
{
    std::string dir = make_temp_dir();
    std::string offsets = dir + "/offset";
    write_offset(offsets, "+0");
    run_options options;
    options.arguments = {std::to_string(delay)};
    options.stop_at = stop_at;
    options.time_limit = delay + 20;
    options.environment = {"LD_PRELOAD=" + libfaketime, "FAKETIME_TIMESTAMP_FILE=" + offsets,
                           "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                           // the sanitizers' runtime accepts the preloaded library first
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    std::thread stepper([&] {
        auto start = std::chrono::steady_clock::now();
        for (const clock_step &step : steps) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(step.at_milliseconds));
            write_offset(offsets, step.offset);
        }
    });
    run_result result = run_program(kespa, options);
    stepper.join();
    std::filesystem::remove_all(dir);
    return result;
}

} // namespace

class stepped_clock : public testing::TestWithParam<std::vector<clock_step>> {};

TEST_P(stepped_clock, changes_neither_the_verdict_nor_its_times)
{
    ASSERT_TRUE(std::filesystem::exists(libfaketime)) << libfaketime << ": install libfaketime";
    const int delay = 5;
    // The failure report's real time, and the whole run, at once.
    auto report = std::async(std::launch::async,
                             [&] { return run_with_stepped_clock(delay, GetParam(), "WDT FAILED"); });
    run_result whole = run_with_stepped_clock(delay, GetParam(), "");
    run_result until_report = report.get();

    // The count starts at the turn of a second, up to a second after the program's start.
    EXPECT_GE(until_report.seconds, delay + 1 - 0.1);
    EXPECT_LE(until_report.seconds, delay + 2 + 0.5) << "the failure report came at the wrong time";
    EXPECT_EQ(whole.status, 3);
    EXPECT_FALSE(whole.timed_out);
    EXPECT_GE(whole.seconds, delay + 7 - 0.1);
    EXPECT_LE(whole.seconds, delay + 8 + 0.5) << "the run did not end at delay + 7 s";

    const std::string t = time_pattern;
    std::regex shape(messages::refused_run_pattern(5, t));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(whole.folded, match, shape))
        << testing::PrintToString(whole.folded);
    std::string start = match[1];
    EXPECT_EQ(seconds_between(start, match[4]), delay + 1)
        << "the failure report shows " << match[4] << " after a start at " << start;
    EXPECT_GE(seconds_between(start, match[6]), delay + 6);
    EXPECT_LE(seconds_between(start, match[6]), delay + 7);
    // The times shown count on from the start, second by second, through both steps.
    std::regex tickling("Tickling WDT " + t + "\r");
    int expected = 0;
    for (auto it = std::sregex_iterator(whole.folded.begin(), whole.folded.end(), tickling);
         it != std::sregex_iterator(); ++it) {
        int shown = seconds_between(start, (*it)[1]);
        EXPECT_TRUE(shown == expected || shown == expected + 1)
            << "the clock jumped from " << expected << " to " << shown << " s";
        expected = shown;
    }
}

INSTANTIATE_TEST_SUITE_P(
    linux_run, stepped_clock,
    testing::Values(std::vector<clock_step>{{1500, "+100"}, {3500, "-30"}},
                    std::vector<clock_step>{{1500, "-30"}}),
    [](const testing::TestParamInfo<std::vector<clock_step>> &info) {
        return info.param.size() == 2 ? std::string("forward_100_s_then_back_130_s")
                                      : std::string("back_30_s");
    });

TEST(linux_run, a_terminal_named_as_the_device_gets_nothing_written)
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    run_options options;
    options.arguments = {"3"};
    options.environment = {std::string("KESPA_WATCHDOG_DEVICE=") + name};
    options.stop_at = "Tickling";
    run_result result = run_program(kespa, options);
    EXPECT_NE(result.folded.find("\nINT 15 function C3 01 failed CF = 1\n"),
              std::string::npos)
        << "a terminal was taken for a watchdog";

    std::string received;
    pollfd ready = {master, POLLIN, 0};
    while (poll(&ready, 1, 200) > 0 && (ready.revents & POLLIN) != 0) {
        char buffer[64];
        ssize_t length = read(master, buffer, sizeof buffer);
        if (length <= 0)
            break;
        received.append(buffer, static_cast<size_t>(length));
    }
    EXPECT_EQ(received, "") << "kespa wrote into the terminal";
    close(slave);
    close(master);
}
