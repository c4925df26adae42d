#include "kespa.h"

namespace {

// The seconds since start_time, exact across the wrap of the 32-bit count.
int32_t second_of_run(int32_t current_time, int32_t start_time)
{
    return static_cast<int32_t>(static_cast<uint32_t>(current_time) -
                                static_cast<uint32_t>(start_time));
}

// Shows the clock on one line after label until a reading is end_seconds or more after
// start_time. Ends on the first such reading: a pass held up for a second or a clock set
// forward may step over the exact second. Between two passes the wait lets the machine
// idle until the clock can have changed; the first pass comes at once. Each second beyond
// *recorded goes to the record; a clock set back adds nothing until it has caught up.
int32_t show_clock_until(const char *label, int32_t end_seconds, int32_t start_time,
                         char *time_text, int32_t *recorded)
{
    int32_t current_time;
    for (;;) {
        console_print("%s%s\r", label, time_of_day_text(time_text));
        read_clock(&current_time);
        int32_t second = second_of_run(current_time, start_time);
        if (second > *recorded) {
            record_second("at", second, false);
            *recorded = second;
        }
        if (elapsed_seconds(current_time, start_time) < end_seconds)
            wait_for_clock();
        else
            return second;
    }
}

} // namespace

void run_countdown(int16_t delay_value, int32_t start_time, char *time_text)
{
    int32_t recorded = -1;
    int32_t second = show_clock_until("Tickling WDT ", delay_value + 1, start_time, time_text,
                                      &recorded);
    console_print("WDT FAILED   %s\n", time_of_day_text(time_text));
    record_second("failed", second, false);
    console_print("Waiting 5 more seconds:\n");
    second = show_clock_until("             ", delay_value + 7, start_time, time_text,
                              &recorded);
    record_second("end", second, true);
}
