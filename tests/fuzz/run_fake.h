// The platform of fuzz_run, scripted on the shared fake (tests/fake_platform.h): a local DOS
// wall clock driven by the input, an environment and a command interpreter search that runs
// nothing, and a check of every call the run makes against the order and texts the run must
// have.
#ifndef KESPA_TESTS_FUZZ_RUN_FAKE_H
#define KESPA_TESTS_FUZZ_RUN_FAKE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "../../platform/portable/calendar.h"

struct clock_jump {
    long at_read;    // the clock reading before which the wall clock jumps
    int64_t seconds; // forward or back
};

struct run_script {
    std::vector<std::string> arguments; // the program's name first; empty: no list at all
    bool comspec_set, path_set, tz_set;
    std::string comspec, path, tz;
    unsigned interpreter_found; // the candidate that "exists"; past the last, none does
    size_t path_capacity;       // the buffer a candidate path is built in
    uint16_t carry;             // the arming's answer
    int64_t wall_ms;            // the local DOS clock at the start, ms since 1970-01-01 00:00
    int64_t step_ms;            // how far it moves at each reading of the clock or the time
    std::vector<clock_jump> jumps;
    bool wait_to_second;        // each wait moves the clock to its next second, as on Linux
};

enum class run_stage {
    usage_line, usage_format, usage_end, usage_ended,
    clear, clamp_notice, banner, reboot_notice, commit_before, record_read, turn_first_read,
    turn_read,
    start_text, start_line, start_read, arming, refusal, reason, commit_after, tick_text, tick_line, tick_read, failure_text, failure_line, waiting_heading,
    wait_text, wait_line, wait_read, finished,
};

struct run_check {
    run_stage stage;
    int delay;
    bool clamped;
    time_zone zone;
    std::string time_text; // what the last time_of_day_text gave
    int32_t start_count;
    int32_t turn_count;    // the first reading of the wait for the turn of a second
    bool refused;
    size_t next_jump;
    int clears;
    bool may_wait; // a reading of a phase that goes on was the last call
};

// Past this many readings the clock throws fake::runaway: a run that takes more passes than
// a fuzzer can wait for. Each reading has been checked on its own, so that is no finding.
constexpr long read_limit = 5000;

extern run_script script;
extern run_check check;

// Sets up the check for the script (the stages it must go through) and the shared fake's
// state for it.
void start_check(int magnitude);

[[noreturn]] void run_fault(const char *what);

#endif
