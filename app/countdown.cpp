#include "kespa.h"

#include "../platform/dos_services.h"

void run_countdown(int16_t delay_value, int32_t start_time, char *time_text)
{
    int32_t current_time;

    // Ends on the first reading at delay_value + 1 or later: a pass held up for a second or
    // a clock set forward may step over the exact second.
    do {
        console_print("Tickling WDT %s\r", time_of_day_text(time_text));
        read_clock(&current_time);
    } while (elapsed_seconds(current_time, start_time) < delay_value + 1);

    console_print("WDT FAILED   %s\n", time_of_day_text(time_text));
    console_print("Waiting 5 more seconds:\n");

    do {
        console_print("             %s\r", time_of_day_text(time_text));
        read_clock(&current_time);
    } while (elapsed_seconds(current_time, start_time) < delay_value + 7);
}
