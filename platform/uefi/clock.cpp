// The clock from Runtime Services GetTime, through the shared calendar.
#include "../portable/time_text.h"
#include "../services.h"
#include "time_conversion.h"
#include "uefi.h"

namespace {

// The last time read, kept when the firmware fails a call.
efi_time last_time = {1970, 1, 1, 0, 0, 0, 0, 0, efi_unspecified_timezone, 0, 0};

const efi_time &current_time()
{
    // Read into a local so that a failed call cannot disturb last_time; until a first call
    // succeeds, callers get 1970-01-01 00:00:00.
    efi_time time;
    if (!efi_failed(uefi_system->runtime_services->get_time(&time, nullptr)))
        last_time = time;
    return last_time;
}

} // namespace

void read_clock(int32_t *destination)
{
    *destination = calendar_of_time(current_time());
}

char *time_of_day_text(char *buffer)
{
    const efi_time &time = current_time();
    put_time_text(buffer, time.hour, time.minute, time.second);
    return buffer;
}

// The buffer needs 11 bytes: ten characters and the ending null.
char *date_text(char *buffer)
{
    const efi_time &time = current_time();
    unsigned year = time.year % 10000u;
    // Each field is below 100 and prints as two digits: 7 March 2024 gives 20, 24, 3, 7, hence
    // "2024-03-07".
    const unsigned fields[] = {year / 100u, year % 100u, time.month, time.day};
    char *out = buffer;
    for (size_t i = 0; i < 4; ++i) {
        // Fields 0 and 1 are halves of one year, so no dash separates them.
        if (i >= 2)
            *out++ = '-';
        *out++ = static_cast<char>('0' + fields[i] / 10u % 10u);
        *out++ = static_cast<char>('0' + fields[i] % 10u);
    }
    *out = '\0';
    return buffer;
}
