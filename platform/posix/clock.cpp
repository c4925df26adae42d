// The clock of a POSIX host. The watchdog counts real elapsed time, while the wall clock
// may be stepped meanwhile (NTP, an RTC read after boot): both readings follow the
// step-free CLOCK_MONOTONIC, anchored once per run to the wall clock by the program's first
// reading: the record's "begin" line, or the wait for the second's turn where no record is
// begun, both before the start-time line. The count and the times shown therefore agree
// with each other and with the watchdog whatever the wall clock does during the run, and
// both turn their second at the same moment.
#include <time.h>

#include "../portable/time_text.h"
#include "../services.h"
#include "clock.h"

namespace {

const long long nanoseconds_per_second = 1000000000;

bool anchored = false;
long long anchor_wall = 0;      // nanoseconds since 1970 at the anchor
long long anchor_monotonic = 0; // CLOCK_MONOTONIC nanoseconds at the anchor
long long latest_second = 0;    // the second of the latest reading

long long nanoseconds(const timespec &t)
{
    return static_cast<long long>(t.tv_sec) * nanoseconds_per_second + t.tv_nsec;
}

// Whole seconds since 1970: the wall clock of the anchor plus the real time since.
long long calendar_seconds()
{
    timespec monotonic = {};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    if (!anchored) {
        timespec wall = {};
        clock_gettime(CLOCK_REALTIME, &wall);
        anchor_wall = nanoseconds(wall);
        anchor_monotonic = nanoseconds(monotonic);
        anchored = true;
    }
    long long now = anchor_wall + (nanoseconds(monotonic) - anchor_monotonic);
    long long seconds = now / nanoseconds_per_second;
    latest_second = now < 0 && seconds * nanoseconds_per_second != now ? seconds - 1 : seconds;
    return latest_second;
}

// The countdown asks for the text in every pass, and may make several passes in a second
// (a clock that steps, a wake-up early): the local time is worked out once per second of
// the clock, which is most of the cost of a pass.
long long shown_second = -1;
char shown_text[9];

void local_text(long long seconds, char *out)
{
    time_t moment = static_cast<time_t>(seconds);
    struct tm local = {};
    if (localtime_r(&moment, &local) == nullptr)
        local = tm{};
    put_time_text(out, static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                  static_cast<uint8_t>(local.tm_sec));
}

} // namespace

bool next_second_of_clock(timespec *monotonic)
{
    if (!anchored)
        return false;
    long long due = anchor_monotonic + ((latest_second + 1) * nanoseconds_per_second - anchor_wall);
    monotonic->tv_sec = static_cast<time_t>(due / nanoseconds_per_second);
    monotonic->tv_nsec = static_cast<long>(due % nanoseconds_per_second);
    if (monotonic->tv_nsec < 0) {
        monotonic->tv_nsec += nanoseconds_per_second;
        --monotonic->tv_sec;
    }
    return true;
}

void read_clock(int32_t *destination)
{
    // Keeps the low 32 bits: the count wraps in 2038 instead of overflowing.
    *destination = static_cast<int32_t>(static_cast<uint32_t>(calendar_seconds()));
}

char *time_of_day_text(char *buffer)
{
    long long now = calendar_seconds();
    if (now != shown_second) {
        local_text(now, shown_text);
        shown_second = now;
    }
    for (int i = 0; i < 9; ++i)
        buffer[i] = shown_text[i];
    return buffer;
}

char *date_text(char *buffer)
{
    time_t moment = static_cast<time_t>(calendar_seconds());
    struct tm local = {};
    if (localtime_r(&moment, &local) == nullptr || strftime(buffer, 11, "%Y-%m-%d", &local) != 10)
        buffer[0] = '\0';
    return buffer;
}

char *time_of_day_text_after(int seconds, char *buffer)
{
    local_text(calendar_seconds() + seconds, buffer);
    return buffer;
}
