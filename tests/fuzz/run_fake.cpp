#include "run_fake.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../platform/portable/search_path.h"
#include "../../platform/services.h"
#include "../fake_platform.h"
#include "../messages.h"
#include "reference_calendar.h"

run_script script;
run_check check;

namespace {

using namespace messages;

const int64_t earliest_ms = wall_seconds(1980, 1, 1, 0, 0, 0) * 1000;
const int64_t latest_ms = wall_seconds(2107, 12, 31, 23, 59, 59) * 1000 + 999;

void require(bool condition, const char *what)
{
    if (!condition)
        run_fault(what);
}

// The wall clock is the shared fake's now_ms, kept within what DOS can hold.
void move_clock(int64_t milliseconds)
{
    int64_t moved = fake::current.now_ms + milliseconds;
    fake::current.now_ms = moved < earliest_ms ? earliest_ms : moved > latest_ms ? latest_ms : moved;
}

// text is prefix, the last time of day shown, and end: compared without building the line,
// as the countdown prints thousands of them.
bool timed_line(const char *text, const char *prefix, const char *end)
{
    size_t prefix_length = strlen(prefix);
    const std::string &t = check.time_text;
    return strncmp(text, prefix, prefix_length) == 0 &&
           strncmp(text + prefix_length, t.c_str(), t.size()) == 0 &&
           strcmp(text + prefix_length + t.size(), end) == 0;
}

bool same(const char *text, const char *wanted)
{
    return strcmp(text, wanted) == 0;
}

// KESPA_FUZZ_TRACE=1 shows a case's run: each message that differs from the one before.
void trace(const char *text)
{
    static const bool tracing = getenv("KESPA_FUZZ_TRACE") != nullptr;
    static std::string last;
    if (tracing && last != text) {
        last = text;
        fprintf(stderr, "[read %ld] ", fake::current.reads);
        for (const char *c = text; *c != '\0'; ++c)
            fprintf(stderr, *c == '\n' ? "\\n" : *c == '\r' ? "\\r" : "%c", *c);
        fprintf(stderr, "\n");
    }
}

// How a message stage's text is checked: as a whole, as a timed line (its prefix, the time
// of day last read, its end), as the reboot notice of the delay, or as a reason line.
enum class printed { whole, timed, reboot_notice, reason };

struct print_step {
    run_stage stage;
    printed form;
    const char *text; // the whole text, or a timed line's prefix
    const char *end;  // a timed line's end
    run_stage next;
    const char *fault;
};

const std::string refused_text = refusal(1);

const print_step print_steps[] = {
    {run_stage::usage_line, printed::whole, usage_line, nullptr, run_stage::usage_format,
     "the usage error's first line is wrong"},
    {run_stage::usage_format, printed::whole, usage_format, nullptr, run_stage::usage_end,
     "the usage error's second line is wrong"},
    {run_stage::clamp_notice, printed::whole, clamp_notice, nullptr, run_stage::banner,
     "the clamp notice is missing or wrong"},
    {run_stage::banner, printed::whole, banner, nullptr, run_stage::reboot_notice,
     "the banner is missing, wrong, or a clamp notice came unasked"},
    {run_stage::reboot_notice, printed::reboot_notice, nullptr, nullptr, run_stage::commit_before,
     "the reboot notice does not show the delay"},
    {run_stage::start_line, printed::timed, start_prefix, "\n", run_stage::start_read,
     "the start-time line is wrong"},
    {run_stage::refusal, printed::whole, refused_text.c_str(), nullptr, run_stage::reason,
     "the refused arming is not reported right"},
    {run_stage::reason, printed::reason, nullptr, nullptr, run_stage::commit_after,
     "the reason line is missing or wrong"},
    {run_stage::tick_line, printed::timed, tick_prefix, "\r", run_stage::tick_read,
     "the tickling line is wrong"},
    {run_stage::failure_line, printed::timed, failure_prefix, "\n", run_stage::waiting_heading,
     "the failure report is wrong or comes too early"},
    {run_stage::waiting_heading, printed::whole, waiting_heading, nullptr, run_stage::wait_text,
     "the waiting heading is wrong"},
    {run_stage::wait_line, printed::timed, wait_prefix, "\r", run_stage::wait_read,
     "the waiting line is wrong"},
};

// A refusal's reason: the code of a delay of 0 (refused without the interrupt) or of the
// BIOS's answer, then a text, one line.
bool reason_line(const char *text)
{
    size_t length = strlen(text);
    return strncmp(text, check.delay == 0 ? "AH = 06h: " : "AH = 86h: ", 10) == 0 &&
           length > 10 && text[length - 1] == '\n';
}

bool printed_as(const print_step &step, const char *text)
{
    switch (step.form) {
    case printed::whole: return same(text, step.text);
    case printed::timed: return timed_line(text, step.text, step.end);
    case printed::reboot_notice: return same(text, reboot_notice(check.delay).c_str());
    case printed::reason: return reason_line(text);
    }
    return false;
}

void on_print(const char *text)
{
    trace(text);
    for (const print_step &step : print_steps) {
        if (step.stage == check.stage) {
            require(printed_as(step, text), step.fault);
            check.stage = step.next;
            return;
        }
    }
    run_fault("a message where none belongs");
}

// The elapsed time as the run must see it: the difference of the two counts, wrapped into
// the signed 32-bit range.
int64_t elapsed_since_start(int32_t count)
{
    int64_t difference = (static_cast<int64_t>(count) - check.start_count) % 4294967296;
    if (difference >= 2147483648)
        difference -= 4294967296;
    if (difference < -2147483648)
        difference += 4294967296;
    return difference;
}

void on_read(int32_t count)
{
    switch (check.stage) {
    case run_stage::record_read:
        // The run record's start, before the wait for the turn.
        check.stage = run_stage::turn_first_read;
        return;
    case run_stage::turn_first_read:
        check.turn_count = count;
        check.stage = run_stage::turn_read;
        check.may_wait = true;
        return;
    case run_stage::turn_read:
        if (count != check.turn_count)
            check.stage = run_stage::start_text;
        check.may_wait = check.stage == run_stage::turn_read;
        return;
    case run_stage::start_read:
        check.start_count = count;
        // 0 is never sent: refused without the interrupt.
        check.refused = check.delay == 0 || script.carry != 0;
        check.stage = check.delay == 0 ? run_stage::refusal : run_stage::arming;
        return;
    case run_stage::tick_read:
        check.stage = elapsed_since_start(count) >= check.delay + 1 ? run_stage::failure_text
                                                                    : run_stage::tick_text;
        check.may_wait = check.stage == run_stage::tick_text;
        return;
    case run_stage::wait_read:
        check.stage = elapsed_since_start(count) >= check.delay + 7 ? run_stage::finished
                                                                    : run_stage::wait_text;
        check.may_wait = check.stage == run_stage::wait_text;
        return;
    default:
        run_fault("a clock reading where none belongs");
    }
}

void on_time_text()
{
    check.may_wait = false;
    switch (check.stage) {
    case run_stage::start_text: check.stage = run_stage::start_line; return;
    case run_stage::tick_text: check.stage = run_stage::tick_line; return;
    case run_stage::failure_text: check.stage = run_stage::failure_line; return;
    case run_stage::wait_text: check.stage = run_stage::wait_line; return;
    default: run_fault("a time of day read where none belongs");
    }
}

// The candidates the search must try after COMSPEC and "command.com": every entry of PATH
// that is not empty and whose path fits into the buffer, in order.
std::vector<std::string> path_candidates()
{
    std::vector<std::string> result;
    size_t begin = 0;
    while (begin <= script.path.size()) {
        size_t end = script.path.find(';', begin);
        if (end == std::string::npos)
            end = script.path.size();
        std::string entry = script.path.substr(begin, end - begin);
        begin = end + 1;
        if (entry.empty())
            continue;
        bool ends_in_separator = entry.back() == '\\' || entry.back() == '/';
        std::string candidate = entry + (ends_in_separator ? "" : "\\") + "command.com";
        if (candidate.size() + 1 <= script.path_capacity)
            result.push_back(candidate);
    }
    return result;
}

// Walks the search as the DOS target does, runs nothing, and checks each candidate path.
int search_interpreter()
{
    unsigned candidate = 0;
    if (script.comspec_set && candidate++ == script.interpreter_found)
        return 0;
    if (candidate++ == script.interpreter_found) // "command.com" as named
        return 0;
    if (!script.path_set)
        return -1;

    std::vector<std::string> expected = path_candidates();
    char *out = static_cast<char *>(malloc(script.path_capacity));
    const char *cursor = script.path.c_str();
    const char *end = cursor + script.path.size();
    size_t taken = 0;
    int code = -1;
    while (next_path_candidate(&cursor, ';', '\\', "command.com", out, script.path_capacity)) {
        require(cursor >= script.path.c_str() && cursor <= end, "the PATH cursor left the list");
        require(taken < expected.size(), "more PATH candidates than entries that fit");
        require(strnlen(out, script.path_capacity) < script.path_capacity &&
                    out == expected[taken],
                "a PATH candidate differs from its entry");
        ++taken;
        if (candidate++ == script.interpreter_found) {
            code = 0;
            break;
        }
    }
    require(code == 0 || taken == expected.size(), "the PATH walk ended early");
    free(out);
    return code;
}

// The shared fake's scripted answers: the checks of each call, and what it answers.
void on_event(const fake::event &e)
{
    if (e.kind == "print") {
        on_print(e.text.c_str());
    } else if (e.kind == "commit") {
        require(check.stage == run_stage::commit_before || check.stage == run_stage::commit_after,
                "a commit out of turn");
        check.stage = check.stage == run_stage::commit_before ? run_stage::record_read
                                                              : run_stage::tick_text;
    } else if (e.kind == "terminate") {
        require(check.stage == run_stage::usage_end && e.text == "1",
                "the run ended with a status other than the usage error's, or out of turn");
        check.stage = run_stage::usage_ended;
    }
}

int clear_screen(const char *command)
{
    require(check.stage == run_stage::clear, "the screen cleared out of turn");
    require(strcmp(command, "cls") == 0, "the command run is not cls");
    check.stage = check.clamped ? run_stage::clamp_notice : run_stage::banner;
    return search_interpreter();
}

civil_time wall_time()
{
    move_clock(0);
    return civil_from_seconds(floor_div(fake::current.now_ms, 1000));
}

// The jumps due before this reading; the step is the shared fake's.
void before_read(fake::state &s)
{
    while (check.next_jump < script.jumps.size() &&
           script.jumps[check.next_jump].at_read <= s.reads)
        move_clock(script.jumps[check.next_jump++].seconds * 1000);
}

int32_t clock_count(fake::state &)
{
    civil_time now = wall_time();
    int32_t count = local_to_calendar(static_cast<uint16_t>(now.year), static_cast<uint8_t>(now.month),
                                      static_cast<uint8_t>(now.day), static_cast<uint8_t>(now.hour),
                                      static_cast<uint8_t>(now.minute),
                                      static_cast<uint8_t>(now.second), &check.zone);
    on_read(count);
    return count;
}

std::string time_text(fake::state &)
{
    civil_time now = wall_time();
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(now.hour),
             static_cast<int>(now.minute), static_cast<int>(now.second));
    check.time_text = text;
    on_time_text();
    return text;
}

// Once between two readings of the wait for the turn of a second, once between two passes
// of a phase, and nowhere else: never before a phase's first pass,
// after its last reading, or twice.
void wait_for_clock(fake::state &s)
{
    require(check.may_wait, "a wait where none belongs");
    check.may_wait = false;
    if (script.wait_to_second)
        s.now_ms = (floor_div(s.now_ms, 1000) + 1) * 1000;
    move_clock(0);
}

register_block arming_answer(uint16_t interrupt_number, const register_block &request)
{
    require(check.stage == run_stage::arming, "an interrupt out of turn, or a second one");
    require(interrupt_number == 0x15 && request.ax == 0xC301, "not the watchdog's request");
    require(request.bx == check.delay, "BX is not the delay");
    register_block result = request;
    result.carry = script.carry;
    if (script.carry != 0)
        result.ax = static_cast<uint16_t>(0x8600 | (request.ax & 0xFF));
    check.stage = script.carry != 0 ? run_stage::refusal : run_stage::commit_after;
    return result;
}

} // namespace

[[noreturn]] void run_fault(const char *what)
{
    fprintf(stderr, "fuzz_run: %s (stage %d, delay %d, reads %ld)\n", what,
            static_cast<int>(check.stage), check.delay, fake::current.reads);
    abort();
}

void start_check(int magnitude)
{
    check = run_check{};
    check.zone = zone_from_setting(script.tz_set ? script.tz.c_str() : nullptr);
    fake::current = fake::state{};
    fake::current.now_ms = script.wall_ms;
    fake::current.step_ms = script.step_ms;
    fake::current.read_limit = read_limit;
    fake::current.keep_events = false;
    fake::current.observe = on_event;
    fake::current.before_read = before_read;
    fake::current.clock_count = clock_count;
    fake::current.time_text = time_text;
    fake::current.command = clear_screen;
    fake::current.interrupt_answer = arming_answer;
    fake::current.wait = static_cast<void (*)(fake::state &)>(wait_for_clock);
    if (script.arguments.size() != 2) {
        check.stage = run_stage::usage_line;
        return;
    }
    check.stage = run_stage::clear;
    check.clamped = magnitude > 255;
    check.delay = check.clamped ? 255 : magnitude;
}

