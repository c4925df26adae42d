// A scripted stand-in for the platform services and the interrupt, linked in place of the
// real ones: it records every call and runs a simulated clock.
#ifndef KESPA_TESTS_FAKE_PLATFORM_H
#define KESPA_TESTS_FAKE_PLATFORM_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../app/interrupt.h"

namespace fake {

struct event {
    std::string kind; // "print", "run", "read_clock", "time_of_day", "interrupt", "terminate"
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

struct state {
    std::vector<event> events;
    std::vector<interrupt_call> interrupts;
    int64_t now_ms = 0;   // the simulated wall clock, UTC milliseconds since 1970
    int64_t step_ms = 10; // how far the clock moves before each reading
    int32_t read_shift = 0; // added to what read_clock stores (a clock set back, a zone switch)
    std::function<void(state &)> before_read; // may move now_ms or read_shift
    register_block answer = {}; // what call_interrupt returns, carry included
    long reads = 0;
    long read_limit = 5'000'000;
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

} // namespace fake

#endif
