// The whole run of the watchdog test on the platform of run_fake.cpp.
//
// Input, in order: the argument count (0..4) and each argument after the name (a length
// byte and the bytes); a byte of flags for COMSPEC, PATH and TZ (then the text of each that
// is set) and for a wait that sleeps to the next second; the candidate interpreter that
// exists, the PATH buffer's size and the arming's carry; the local date and time at the
// start (year 1980..2107, month, day, hour, minute, second, milliseconds) and the clock's
// step per reading (1 ms to 64 s); then jumps of the clock, three bytes each: the readings
// until the jump and the signed seconds it moves by.
#include <stdint.h>
#include <stdlib.h>

#include "../fake_platform.h"
#include "fuzz_input.h"
#include "reference_calendar.h"
#include "run_fake.h"

namespace {

// The conversion rule read independently: the digits after the blanks and one sign, as a
// number that has "more than 65535" once it passes it; the sign does not count.
int reference_magnitude(const std::string &argument)
{
    size_t i = argument.find_first_not_of(" \t");
    if (i == std::string::npos)
        return 0;
    if (argument[i] == '-' || argument[i] == '+')
        ++i;
    size_t first = i;
    while (i < argument.size() && argument[i] >= '0' && argument[i] <= '9')
        ++i;
    std::string digits = argument.substr(first, i - first);
    digits.erase(0, digits.find_first_not_of('0'));
    if (digits.size() > 5 || (digits.size() == 5 && digits > "65535"))
        return 65535;
    return digits.empty() ? 0 : std::stoi(digits);
}

void read_script(fuzz_input *in)
{
    script = run_script{};
    unsigned count = take_byte(in) % 5;
    for (unsigned i = 0; i < count; ++i)
        script.arguments.push_back(i == 0 ? "KESPA" : take_text(in, 40));
    uint8_t flags = take_byte(in);
    script.comspec_set = flags & 1;
    script.path_set = flags & 2;
    script.tz_set = flags & 4;
    script.wait_to_second = flags & 8;
    if (script.comspec_set)
        script.comspec = take_text(in, 80);
    if (script.path_set)
        script.path = take_text(in, 200);
    if (script.tz_set)
        script.tz = take_text(in, 16);
    script.interpreter_found = take_byte(in);
    script.path_capacity = 1 + take_byte(in) % 160;
    script.carry = take_byte(in) & 1;

    int64_t year = 1980 + take_byte(in) % 128;
    int64_t month = 1 + take_byte(in) % 12;
    int64_t day = 1 + take_byte(in) % days_in_month(year, month);
    int64_t hour = take_byte(in) % 24, minute = take_byte(in) % 60, second = take_byte(in) % 60;
    script.wall_ms = wall_seconds(year, month, day, hour, minute, second) * 1000 +
                     take_u16(in) % 1000;
    const int64_t scales[] = {1, 10, 100, 1000};
    uint8_t step = take_byte(in);
    script.step_ms = (1 + step % 64) * scales[step / 64];

    long at_read = 0;
    while (in->at + 3 <= in->size && script.jumps.size() < 32) {
        at_read += take_byte(in);
        int64_t seconds = static_cast<int16_t>(take_u16(in));
        script.jumps.push_back({at_read, seconds});
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in = {data, size, 0};
    read_script(&in);
    bool one_argument = script.arguments.size() == 2;
    start_check(one_argument ? reference_magnitude(script.arguments[1]) : 0);

    try {
        fake::outcome end = fake::run_list(script.arguments);
        if (end.terminated) {
            if (one_argument || check.stage != run_stage::usage_ended)
                run_fault("the program ended out of turn");
        } else {
            if (!one_argument)
                run_fault("the usage error returned instead of ending the program");
            if (check.stage != run_stage::finished || end.status != (check.refused ? 3 : 2))
                run_fault("the run returned before the end of the waiting phase, or not with 2 "
                          "(armed) or 3 (refused)");
        }
    } catch (const fake::runaway &) {
    }
    // Nothing of this input outlives it: libFuzzer runs an input again to look for a leak
    // when its allocations are not all freed.
    script = run_script{};
    check = run_check{};
    fake::current = fake::state{};
    return 0;
}
