// The clock of a POSIX host. Both readings come from CLOCK_REALTIME: the coarse clock
// behind time() turns its second a little later, and mixing the two would show the second
// before the one that ended a phase.
#include <time.h>

#include "../dos_services.h"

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
    int fields[3] = {local.tm_hour, local.tm_min, local.tm_sec};
    for (int i = 0; i < 3; ++i) {
        int value = fields[i] >= 0 && fields[i] <= 99 ? fields[i] : 0;
        out[i * 3] = static_cast<char>('0' + value / 10);
        out[i * 3 + 1] = static_cast<char>('0' + value % 10);
        out[i * 3 + 2] = i < 2 ? ':' : '\0';
    }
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
