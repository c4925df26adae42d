/*
 * Turns firmware time into the calendar count by way of a zone that counts seconds west of UTC.
 */
#include "time_conversion.h"

time_zone zone_of_time(const efi_time &time)
{
    time_zone zone = {0, false};
    // 60 minutes east gives -3600, and -7200 with the daylight flag.
    if (time.time_zone >= -1440 && time.time_zone <= 1440)
        zone.standard_offset = -static_cast<int32_t>(time.time_zone) * 60;
    if ((time.daylight & efi_time_in_daylight) != 0)
        zone.standard_offset -= 3600;
    return zone;
}

int32_t calendar_of_time(const efi_time &time)
{
    time_zone zone = zone_of_time(time);
    return local_to_calendar(time.year, time.month, time.day, time.hour, time.minute,
                             time.second, &zone);
}
