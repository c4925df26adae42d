#include "kespa.h"

void run_countdown(int16_t delay_value, int32_t start_time, char *time_text)
{
    int32_t current_time;

    // Ends on the first reading at delay_value + 1 or later: a pass held up for a second or
    // a clock set forward may step over the exact second. Between two passes the wait lets
    // the machine idle until the clock can have changed; the first pass of each phase
    // comes at once.
    for (;;) {
        console_print("Tickling WDT %s\r", time_of_day_text(time_text));
        read_clock(&current_time);
        if (elapsed_seconds(current_time, start_time) < delay_value + 1)
            wait_for_clock();
        else
            break;
    }

    console_print("WDT FAILED   %s\n", time_of_day_text(time_text));
    console_print("Waiting 5 more seconds:\n");

    for (;;) {
        console_print("             %s\r", time_of_day_text(time_text));
        read_clock(&current_time);
        if (elapsed_seconds(current_time, start_time) < delay_value + 7)
            wait_for_clock();
        else
            break;
    }
}
