// The built kespa while it waits: it holds no core busy, and the failure report still
// arrives right at the turn of its second. Its output is a pipe read at once, each read
// stamped with CLOCK_REALTIME, the clock the shown times come from; its CPU time is the
// kernel's (wait4). It never sees a watchdog device: the one it is given does not exist.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

double wall_now()
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double monotonic_now()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct watched_run {
    std::string output;
    double report_arrival = -1; // CLOCK_REALTIME when "WDT FAILED" had arrived
    double wall_seconds = 0;
    double cpu_seconds = 0;
    int status = -1;
    bool timed_out = false;
};

watched_run run_watched(const char *delay, double time_limit)
{
    watched_run run;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return run;
    double began = monotonic_now();
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], 1);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        const char *arguments[] = {KESPA_BINARY, delay, nullptr};
        const char *environment[] = {"PATH=/nonexistent", "TZ=UTC",
                                     "KESPA_WATCHDOG_DEVICE=/nonexistent/kespa-idle/watchdog",
                                     "KESPA_RECORD=/nonexistent/kespa-idle/last-run", nullptr};
        execve(KESPA_BINARY, const_cast<char **>(arguments), const_cast<char **>(environment));
        _exit(127);
    }
    close(pipe_ends[1]);
    for (;;) {
        double left = time_limit - (monotonic_now() - began);
        if (left <= 0) {
            run.timed_out = true;
            kill(child, SIGKILL);
            break;
        }
        pollfd readable = {pipe_ends[0], POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        char data[4096];
        ssize_t count = read(pipe_ends[0], data, sizeof data);
        double arrived = wall_now();
        if (count <= 0)
            break;
        run.output.append(data, static_cast<size_t>(count));
        if (run.report_arrival < 0 && run.output.find("WDT FAILED") != std::string::npos)
            run.report_arrival = arrived;
    }
    close(pipe_ends[0]);
    rusage usage = {};
    int status = 0;
    wait4(child, &status, 0, &usage);
    run.wall_seconds = monotonic_now() - began;
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Seconds since midnight of the "HH:MM:SS" after prefix in text, or -1.
int shown_second(const std::string &text, const std::string &prefix)
{
    size_t at = text.find(prefix);
    if (at == std::string::npos || at + prefix.size() + 8 > text.size())
        return -1;
    const char *t = text.c_str() + at + prefix.size();
    return ((t[0] - '0') * 10 + t[1] - '0') * 3600 + ((t[3] - '0') * 10 + t[4] - '0') * 60 +
           (t[6] - '0') * 10 + t[7] - '0';
}

} // namespace

TEST(countdown, sleeps_and_its_report_comes_at_the_turn_of_its_second)
{
    watched_run run = run_watched("2", 2 + 7 + 9);
    ASSERT_FALSE(run.timed_out) << "kespa 2 did not end within its 9 s and a margin";
    EXPECT_EQ(run.status, 3) << "the arming is refused: there is no such device";

    // A countdown of 9 s that spins takes as much CPU time; one that sleeps, a few ms
    // (the start-up's share of the bound).
    EXPECT_LE(run.cpu_seconds, 0.02 * run.wall_seconds)
        << run.cpu_seconds << " s of CPU time in " << run.wall_seconds << " s";

    // The report shows start + 3 and reaches the reader within 2 ms of that second's start.
    int start = shown_second(run.output, "Start Time   ");
    int failed = shown_second(run.output, "WDT FAILED   ");
    ASSERT_GE(start, 0) << run.output;
    ASSERT_GE(failed, 0) << run.output;
    EXPECT_EQ((failed - start + 86400) % 86400, 3);
    ASSERT_GT(run.report_arrival, 0);
    double second = static_cast<double>(static_cast<long long>(run.report_arrival) / 86400 * 86400 +
                                        failed);
    double late = run.report_arrival - second;
    std::printf("CPU %.4f s in %.3f s (%.2f %%); report %.3f ms after its second\n",
                run.cpu_seconds, run.wall_seconds, 100 * run.cpu_seconds / run.wall_seconds,
                late * 1e3);
    EXPECT_GE(late, 0) << "the report came before its second";
    EXPECT_LT(late, 0.002) << "the report came " << late * 1e3 << " ms after its second";
}
