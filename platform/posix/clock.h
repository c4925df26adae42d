// What the wait between two readings needs of the host's clock (clock.cpp).
#ifndef KESPA_PLATFORM_POSIX_CLOCK_H
#define KESPA_PLATFORM_POSIX_CLOCK_H

#include <time.h>

// The CLOCK_MONOTONIC moment at which the count of the latest reading turns to the next
// second, on the anchor the readings use. False before the first reading.
bool next_second_of_clock(timespec *monotonic);

// The local time of day seconds after now, "HH:MM:SS" and a zero byte, into buffer.
char *time_of_day_text_after(int seconds, char *buffer);

#endif
