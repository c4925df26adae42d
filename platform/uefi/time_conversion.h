// The firmware's time (Runtime Services GetTime) to the calendar count.
#ifndef KESPA_PLATFORM_UEFI_TIME_CONVERSION_H
#define KESPA_PLATFORM_UEFI_TIME_CONVERSION_H

#include "../portable/calendar.h"
#include "efi.h"

// The zone the time is given in. TimeZone is the local time's offset east of UTC in
// minutes (local = UTC + TimeZone, as the EDK II shell shows it: 60 is UTC+01:00);
// unspecified (or out of its range), the time counts as UTC. In daylight time
// (efi_time_in_daylight) the local time is one more hour ahead. There is no daylight rule
// of our own: the count only jumps by an hour when the firmware's daylight flag changes.
time_zone zone_of_time(const efi_time &time);

// Seconds since 1970-01-01 00:00 UTC, 32 bits, through the shared calendar.
int32_t calendar_of_time(const efi_time &time);

#endif
