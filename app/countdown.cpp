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

struct countdown {
    int16_t delay_value;
    int32_t start_time;
    char *time_text;
    bool armed;
    bool failed;      // the failure report is out: the restart's time has passed
    int32_t recorded; // the last second that went to the record
    bool stop_told;
};

// A stop asked of an armed run before its failure report is told once: the restart is still
// due, at start + delay. After the report the run ends at once, with nothing to tell.
void tell_stop(countdown *run)
{
    run->stop_told = true;
    if (!run->armed || run->failed)
        return;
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
// up. A stop asked ends the phase at once where stop_ends (the watchdog is not armed, or
// its time has passed). Returns the second of the last reading.
int32_t show_clock_until(const char *label, int32_t end_seconds, bool stop_ends, countdown *run)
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
        if (stop_asked() && !run->stop_told)
            tell_stop(run);
        if (run->stop_told && stop_ends)
            return second;
        if (elapsed < end_seconds)
            wait_for_clock();
        else
            return second;
    }
}

} // namespace

void run_countdown(int16_t delay_value, int32_t start_time, char *time_text, bool armed)
{
    countdown run = {delay_value, start_time, time_text, armed, false, -1, false};
    int32_t second = show_clock_until("Tickling WDT ", delay_value + countdown_report_after, !armed, &run);
    if (run.stop_told && !armed) {
        record_second("end", second, true);
        return;
    }
    console_print("WDT FAILED   %s\n", time_of_day_text(time_text));
    record_second("failed", second, false);
    run.failed = true;
    if (!run.stop_told) {
        console_print("Waiting 5 more seconds:\n");
        second = show_clock_until("             ", delay_value + countdown_end_after, true, &run);
    }
    record_second("end", second, true);
}
