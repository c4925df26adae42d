#include "kespa.h"

uint16_t delay_magnitude(const char *argument)
{
    const char *cursor = argument;
    while (*cursor == ' ' || *cursor == '\t')
        ++cursor;
    if (*cursor == '-' || *cursor == '+')
        ++cursor;
    // Held at the largest 16-bit value once past it: a long delay must never wrap round to
    // a short one (65535 was a 1-second watchdog), and anything above 255 takes the clamp.
    uint16_t number = 0;
    while (*cursor >= '0' && *cursor <= '9') {
        uint32_t next = number * 10u + static_cast<unsigned>(*cursor - '0');
        number = next > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(next);
        ++cursor;
    }
    return number;
}

int kespa_main(int argument_count, char **argument_list)
{
    if (argument_count != 2) {
        console_print("\nCommand Line Error: \n");
        console_print("Format: KESPA <secs>  i.e KESPA 10");
        terminate(1);
    }

    if (asks_for_help(argument_list[1]))
        return show_help();
    if (asks_for_version(argument_list[1]))
        return show_version();
    if (asks_for_verdict(argument_list[1]))
        return show_verdict();

    uint16_t magnitude = delay_magnitude(argument_list[1]);
    run_command("cls");

    int16_t delay_value;
    if (magnitude > 255) {
        console_print("\nDelay Value greater than 255, truncating to 255 seconds.\n");
        delay_value = 255;
    } else {
        delay_value = static_cast<int16_t>(magnitude);
    }

    console_print("\nWatch Dog Timer Tickle Test\n");
    console_print("\nSystem will REBOOT in %2.2d seconds", delay_value);
    // The count must start when the watchdog is armed: whatever is slow comes before the
    // start time. A commit may take seconds (a floppy, a USB stick), and the count starts
    // at the turn of a second, so that the failure report comes a whole second after a
    // working watchdog's restart.
    commit_console();
    record_run_begin(delay_value);
    wait_for_second_turn();

    char time_text[10];
    console_print("\nStart Time   %s\n", time_of_day_text(time_text));

    int32_t start_time = 0;
    register_block request = {};
    register_block result = {};
    bool armed = arm_watchdog(delay_value, &start_time, &request, &result);
    record_start(start_time, time_text);
    const char *armed_text = armed_watchdog_text();
    if (armed && armed_text[0] != '\0')
        console_print("%s\n", armed_text);
    // A log on this machine must hold the start time before the restart comes.
    commit_console();
    run_countdown(delay_value, start_time, time_text, armed);

    // Still running after the whole countdown: the watchdog did not restart the machine,
    // or could not be armed at all.
    return armed ? 2 : 3;
}
