#include "kespa.h"

// elapsed_seconds holds a whole number of seconds, which an int32_t holds exactly.
int32_t second_of_run(int32_t later, int32_t start_time)
{
    return static_cast<int32_t>(elapsed_seconds(later, start_time));
}

namespace {

// The time of day seconds after the one in text ("HH:MM:SS"), written back into text.
void add_seconds(char *text, int32_t seconds)
{
    int32_t of_day = ((text[0] - '0') * 10 + (text[1] - '0')) * 3600 +
                     ((text[3] - '0') * 10 + (text[4] - '0')) * 60 +
                     (text[6] - '0') * 10 + (text[7] - '0');
    of_day = ((of_day + seconds) % 86400 + 86400) % 86400;
    int32_t parts[3] = {of_day / 3600, of_day / 60 % 60, of_day % 60};
    for (int i = 0; i < 3; ++i) {
        text[i * 3] = static_cast<char>('0' + parts[i] / 10);
        text[i * 3 + 1] = static_cast<char>('0' + parts[i] % 10);
    }
}

// Where the countdown stands, which is what a stop asked now does to it.
enum countdown_state : uint8_t {
    counting_armed,   // before the failure report, armed: a stop is told, the count goes on
    counting_refused, // before the failure report, not armed: a stop ends the run at once
    stop_told,        // armed and stopped: the restart is still due, the run ends at the report
    reported,         // the failure report is out: a stop ends the run at once
    stopped,          // the run ends now
};

struct countdown {
    int16_t delay_value;
    int32_t start_time;
    char *time_text;
    countdown_state state;
    int32_t recorded; // the last second that went to the record
};

// A stop asked of an armed run before its failure report is told once: the restart is still
// due, at start + delay. Otherwise the run ends at once, with nothing to tell.
void take_stop(countdown *run)
{
    if (run->state == stop_told)
        return;
    if (run->state != counting_armed) {
        run->state = stopped;
        return;
    }
    run->state = stop_told;
    int32_t now;
    time_of_day_text(run->time_text);
    read_clock(&now);
    add_seconds(run->time_text, run->delay_value - second_of_run(now, run->start_time));
    console_print("\nStop asked: the watchdog stays armed until its restart is due at %s.\n",
                  run->time_text);
}

// Shows the clock on one line after label until a reading is end_seconds or more after
// start_time. Ends on the first such reading: a pass held up for a second or a clock set
// forward may step over the exact second. Between two passes the wait lets the machine
// idle until the clock can have changed; the first pass comes at once. Each second beyond
// the last recorded goes to the record; a clock set back adds nothing until it has caught
// up. A stop asked may end the phase at once (take_stop). Returns the second of the last
// reading.
int32_t show_clock_until(const char *label, int32_t end_seconds, countdown *run)
{
    int32_t current_time;
    for (;;) {
        console_print("%s%s\r", label, time_of_day_text(run->time_text));
        read_clock(&current_time);
        double elapsed = elapsed_seconds(current_time, run->start_time);
        int32_t second = static_cast<int32_t>(elapsed);
        if (second > run->recorded) {
            record_second("at", second, false);
            run->recorded = second;
        }
        if (stop_asked())
            take_stop(run);
        if (run->state == stopped || elapsed >= end_seconds)
            return second;
        wait_for_clock();
    }
}

} // namespace

void run_countdown(int16_t delay_value, int32_t start_time, char *time_text, bool armed)
{
    countdown run = {delay_value, start_time, time_text, armed ? counting_armed : counting_refused,
                     -1};
    int32_t second = show_clock_until("Tickling WDT ", delay_value + countdown_report_after, &run);
    if (run.state == stopped) {
        record_second("end", second, true);
        return;
    }
    console_print("WDT FAILED   %s\n", time_of_day_text(time_text));
    record_second("failed", second, false);
    if (run.state != stop_told) {
        run.state = reported;
        console_print("Waiting 5 more seconds:\n");
        second = show_clock_until("             ", delay_value + countdown_end_after, &run);
    }
    record_second("end", second, true);
}
