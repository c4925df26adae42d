// The real program's start on Linux, as its command interpreter and /proc see it: a standard
// descriptor closed by whoever started it is open on /dev/null from the start on, so that
// nothing the program or the interpreter opens takes its number and gets the output; and
// the interpreter that clears the screen gets the default signal dispositions, not the ones
// the program set for itself. The device path never exists.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "process.h"

namespace {

struct started_run {
    std::string report;            // what the interpreter reported; "" if it never ran
    std::string descriptor_target; // where the closed descriptor of kespa leads meanwhile
    bool ended_early = false;      // kespa ended before the interpreter had reported
};

std::string link_of(const std::string &path)
{
    char target[256];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length < 0 ? "closed" : std::string(target, static_cast<size_t>(length));
}

// Runs kespa 5 with descriptor closed (-1: none), with every signal default and none
// blocked, until its interpreter has reported; then ends it.
started_run start_kespa(int closed)
{
    started_run run;
    std::string folder = make_temp_dir();
    std::string report_file = folder + "/report";
    std::string comspec = "COMSPEC=" REPORTING_INTERPRETER;
    std::string report_setting = "REPORTING_INTERPRETER_FILE=" + report_file;
    const char *environment[] = {comspec.c_str(), report_setting.c_str(),
                                 "KESPA_WATCHDOG_DEVICE=/nonexistent/watchdog",
                                 "KESPA_RECORD=/nonexistent/last-run", "PATH=/nonexistent",
                                 "TERM=dumb", nullptr};
    const char *arguments[] = {KESPA_BINARY, "5", nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The output goes nowhere the test reads; a closed descriptor stays closed.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (descriptor == closed)
            posix_spawn_file_actions_addclose(&actions, descriptor);
        else
            posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null",
                                             descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child;
    int error = posix_spawn(&child, KESPA_BINARY, &actions, &attributes,
                            const_cast<char **>(arguments), const_cast<char **>(environment));
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    EXPECT_EQ(error, 0) << "kespa did not start";
    if (error != 0)
        return run;

    // The screen is cleared first: the report comes within a second, 10 s is generous.
    int status = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        if (access(report_file.c_str(), F_OK) == 0)
            break;
        if (waitpid(child, &status, WNOHANG) == child) {
            run.ended_early = true;
            break;
        }
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (!run.ended_early) {
        if (closed >= 0)
            run.descriptor_target =
                link_of("/proc/" + std::to_string(child) + "/fd/" + std::to_string(closed));
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    run.report = read_file(report_file);
    std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    return run;
}

// The mask in a SigIgn: or SigBlk: line of the report.
unsigned long long signal_mask(const std::string &report, const std::string &field)
{
    size_t at = report.find(field + ":");
    if (at == std::string::npos)
        return ~0ull;
    return std::stoull(report.substr(at + field.size() + 1), nullptr, 16);
}

std::string descriptor_line(const std::string &report, int descriptor)
{
    std::istringstream lines(report);
    std::string line;
    std::string prefix = "fd" + std::to_string(descriptor) + " ";
    while (std::getline(lines, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    }
    return "missing";
}

class closed_descriptor : public ::testing::TestWithParam<int> {};

TEST_P(closed_descriptor, is_open_on_dev_null_for_the_program_and_its_interpreter)
{
    int closed = GetParam();
    started_run run = start_kespa(closed);
    ASSERT_FALSE(run.ended_early) << "kespa ended before its interpreter reported";
    ASSERT_NE(run.report, "") << "the interpreter never ran";
    EXPECT_EQ(run.descriptor_target, "/dev/null")
        << "descriptor " << closed << " of kespa during the countdown";
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        EXPECT_EQ(descriptor_line(run.report, descriptor), "/dev/null")
            << "the interpreter's descriptor " << descriptor << "\n"
            << run.report;
}

std::string standard_name(const ::testing::TestParamInfo<int> &info)
{
    const char *names[] = {"input", "output", "error"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(each, closed_descriptor, ::testing::Values(0, 1, 2), standard_name);

// kespa ignores SIGPIPE and SIGXFSZ so that a log it writes cannot end it; an interpreter
// that inherited that would write past a gone reader or the file size limit unnoticed.
TEST(interpreter, gets_every_signal_default_and_none_blocked)
{
    started_run run = start_kespa(-1);
    ASSERT_FALSE(run.ended_early) << "kespa ended before its interpreter reported";
    ASSERT_NE(run.report, "") << "the interpreter never ran";
    unsigned long long ignored = signal_mask(run.report, "SigIgn");
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE ignored\n" << run.report;
    EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << "SIGXFSZ ignored\n" << run.report;
    // Signals 1 to 31; those above are the C library's own.
    const unsigned long long standard = (1ull << 31) - 1;
    EXPECT_EQ(ignored & standard, 0u) << run.report;
    EXPECT_EQ(signal_mask(run.report, "SigBlk") & standard, 0u) << run.report;
}

} // namespace
