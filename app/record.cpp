#include "kespa.h"

char *decimal_text(int32_t value, char *buffer)
{
    char digits[12];
    size_t count = 0;
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0)
        magnitude = 0u - magnitude;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    size_t at = 0;
    if (value < 0)
        buffer[at++] = '-';
    while (count > 0)
        buffer[at++] = digits[--count];
    buffer[at] = '\0';
    return buffer;
}

namespace {

// The texts of a line's numbers and the boot facts, kept here rather than in the callers'
// frames: on DOS a variable off the stack takes fewer bytes to reach.
char number[12];
char second_number[12];
char date[11];
boot_facts boot;

int32_t calendar_now()
{
    int32_t now;
    read_clock(&now);
    return now;
}

} // namespace

void record_run_begin(int16_t delay_value)
{
    if (!begin_record()) {
        // On the line the reboot notice leaves open, ended by the start-time line's "\n".
        const char *failure = record_failure();
        console_print("\nNo record of this run: %s",
                      failure[0] != '\0' ? failure : "the record cannot be written");
        return;
    }
    boot = {};
    read_boot_facts(&boot);
    record_print("kespa-record %d\ndelay %d\nwatchdog %s\n", record_format, delay_value,
                 watchdog_name());
    if (boot.boot_id[0] != '\0')
        record_print("boot %s\n", boot.boot_id);
    record_print("begin %s\n", decimal_text(calendar_now(), number));
    // Waits: a restart right after the arming must find the delay on the disk.
    commit_record(record_tag_begin, true);
}

void record_arming(bool armed, uint8_t code, const char *detail)
{
    if (!armed) {
        record_print("refused %2.2X %s\n", code, detail);
        return;
    }
    // A target that knows its boot (Linux) learns at the arming whether the driver tells its
    // own restarts; the begin's facts stand elsewhere.
    if (boot.first_second_is_boot) {
        boot = {};
        read_boot_facts(&boot);
    }
    record_print("armed%s\n", boot.reports_card_reset ? " cardreset" : "");
}

void record_start(int32_t start_time, const char *time_text)
{
    record_print("start %s %sT%s\n", decimal_text(start_time, number), date_text(date),
                 time_text);
    commit_record(record_tag_start, false);
}

void record_second(const char *word, int32_t second, bool wait)
{
    record_print("%s %s %s\n", word, decimal_text(second, number),
                 decimal_text(record_committed_tag(), second_number));
    commit_record(second, wait);
}
