// The wait between two readings: a sleep until the second of the latest reading is over,
// on the same step-free clock and anchor as the readings (clock.cpp). Only then can the
// next reading show another second, so the sleep delays no reading that could differ.
#include <errno.h>
#include <time.h>

#include "../services.h"
#include "clock.h"

void wait_for_clock()
{
    timespec due = {};
    if (!next_second_of_clock(&due))
        return;
    // A handled signal wakes the sleep early: sleep on to the same moment. Any other
    // failure returns at once, and the clock is read again: a spin, never a hang.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}
