// The one scripted stand-in for the six services and the interrupt, linked in place of the
// real ones, for the unit tests and the whole-run fuzz target: it records every call (or
// hands it to an observer that checks the run as it goes) and runs a simulated clock. What
// it answers can be scripted call by call.
#ifndef KESPA_TESTS_FAKE_PLATFORM_H
#define KESPA_TESTS_FAKE_PLATFORM_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../platform/services.h"

namespace fake {

struct event {
    std::string kind; // "print", "run", "read_clock", "time_of_day", "wait", "interrupt",
                      // "commit", "terminate", "record" (a line), "record_commit"
    std::string text;
};

struct interrupt_call {
    uint16_t number;
    register_block request;
};

// Thrown by terminate(), so that a test gets control back.
struct terminated {
    int status;
};

// Thrown when a run reads the clock more often than any sane countdown would.
struct runaway {};

// Thrown by read_clock at restart_ms.
struct restarted {};

// What the record's disk holds after a restart now: the record as of the latest commit
// known to be done (commits_lag), the header's when none is.
std::string record_on_disk();

struct state {
    std::vector<event> events;
    std::vector<interrupt_call> interrupts;
    int64_t now_ms = 0;   // the simulated wall clock, UTC milliseconds since 1970
    int64_t step_ms = 10; // how far the clock moves before each reading
    int32_t read_shift = 0; // added to what read_clock stores (a clock set back, a zone switch)
    std::function<void(state &)> before_read; // may move now_ms or read_shift
    register_block answer = {}; // what call_interrupt returns, carry included
    std::string detail;         // what refusal_detail returns
    long reads = 0;
    long read_limit = 5'000'000; // past it, read_clock throws runaway

    // Scripted answers, each in place of the default when set.
    std::function<int32_t(state &)> clock_count;       // read_clock: now_ms / 1000 + read_shift
    std::function<std::string(state &)> time_text;     // time_of_day_text: now_ms's UTC HH:MM:SS
    std::function<int(const char *command)> command;   // run_command: -1, nothing found
    std::function<register_block(uint16_t number, const register_block &request)>
        interrupt_answer;                              // call_interrupt: answer
    std::function<void(state &)> wait;                 // wait_for_clock: the clock stays

    // The run record: its text as on the disk, whether the medium takes writes, and what
    // the boot knows (read_boot_facts). Commits are on the disk at once unless
    // commits_lag holds them back: a commit is then known on the disk that many commits
    // later, as on a slow disk.
    bool record_exists = false;
    bool record_writable = true;
    // A begin that fails leaves this boot's mark (read_record then answers record_lost)
    // and says why in record_failure; a begin that works clears the mark.
    bool lost_mark = false;
    std::string failure = "FAKE:\\LASTRUN.TXT: the disk is write-protected";
    std::string record;
    std::vector<int32_t> commit_tags; // each commit's tag, in order
    std::vector<std::string> committed; // the record as each commit left it
    size_t commits_lag = 0;               // waiting commits are on the disk at once
    long last_waited = -1;                // the index of the latest waiting commit
    // When the clock reaches it, read_clock throws restarted: the watchdog's restart.
    int64_t restart_ms = -1;
    boot_facts boot = {};
    std::string watchdog = "BIOS INT 15h C3h";
    std::string armed_text;   // armed_watchdog_text
    int64_t stop_at_ms = -1;  // stop_asked from then on
    // Sees every event as it happens, before the call returns; with keep_events false the
    // events are not kept (a long run checked as it goes).
    std::function<void(const event &)> observe;
    bool keep_events = true;
};

extern state current;

// A fresh state whose clock stands at the given UTC time of 2026-12-22.
void reset(int hour, int minute, int second, int millisecond);

// Milliseconds since 1970 of the given UTC time on 2026-12-22.
int64_t at(int hour, int minute, int second, int millisecond);

// The printed messages, in order.
std::vector<std::string> prints();

// Runs the entry routine with the given arguments (the program's name is added in front);
// returns its result, or the status given to terminate.
int run(const std::vector<std::string> &arguments);

// Runs the entry routine with exactly this argument list (empty: a count of 0).
struct outcome {
    int status;
    bool terminated; // through terminate rather than a return
};
outcome run_list(std::vector<std::string> list);

} // namespace fake

#endif
