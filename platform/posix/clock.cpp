// The clock of a POSIX host. Both readings come from CLOCK_REALTIME: the coarse clock
// behind time() turns its second a little later, and mixing the two would show the second
// before the one that ended a phase.
#include <time.h>

#include "../dos_services.h"
#include "../portable/time_text.h"

void read_clock(int32_t *destination)
{
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Keeps the low 32 bits: the count wraps in 2038 instead of overflowing.
    *destination = static_cast<int32_t>(static_cast<uint32_t>(now.tv_sec));
}

namespace {

// The countdown asks for the text many thousand times a second: the local time is worked
// out once per second of the clock, which is most of the cost of a pass.
time_t shown_second = -1;
char shown_text[9];

void local_text(time_t seconds, char *out)
{
    struct tm local = {};
    if (localtime_r(&seconds, &local) == nullptr)
        local = tm{};
    put_time_text(out, static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                  static_cast<uint8_t>(local.tm_sec));
}

} // namespace

char *time_of_day_text(char *buffer)
{
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != shown_second) {
        local_text(now.tv_sec, shown_text);
        shown_second = now.tv_sec;
    }
    for (int i = 0; i < 9; ++i)
        buffer[i] = shown_text[i];
    return buffer;
}
