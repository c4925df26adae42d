#include "kespa.h"

namespace {

// Shows the clock on one line after label until a reading is end_seconds or more after
// start_time. Ends on the first such reading: a pass held up for a second or a clock set
// forward may step over the exact second. Between two passes the wait lets the machine
// idle until the clock can have changed; the first pass comes at once.
void show_clock_until(const char *label, int32_t end_seconds, int32_t start_time,
                      char *time_text)
{
    int32_t current_time;
    for (;;) {
        console_print("%s%s\r", label, time_of_day_text(time_text));
        read_clock(&current_time);
        if (elapsed_seconds(current_time, start_time) < end_seconds)
            wait_for_clock();
        else
            return;
    }
}

} // namespace

void run_countdown(int16_t delay_value, int32_t start_time, char *time_text)
{
    show_clock_until("Tickling WDT ", delay_value + 1, start_time, time_text);
    console_print("WDT FAILED   %s\n", time_of_day_text(time_text));
    console_print("Waiting 5 more seconds:\n");
    show_clock_until("             ", delay_value + 7, start_time, time_text);
}
