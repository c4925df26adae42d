#include "fake_platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "../app/kespa.h"
#include "../platform/dos_services.h"
#include "../platform/portable/format.h"

namespace fake {

state current;

int64_t at(int hour, int minute, int second, int millisecond)
{
    const int64_t day_2026_12_22 = 1'797'897'600; // seconds, 2026-12-22 00:00:00 UTC
    return (day_2026_12_22 + hour * 3600 + minute * 60 + second) * 1000 + millisecond;
}

void reset(int hour, int minute, int second, int millisecond)
{
    current = state{};
    current.now_ms = at(hour, minute, second, millisecond);
}

std::vector<std::string> prints()
{
    std::vector<std::string> texts;
    for (const event &e : current.events)
        if (e.kind == "print")
            texts.push_back(e.text);
    return texts;
}

int run(const std::vector<std::string> &arguments)
{
    std::vector<std::string> storage = {"KESPA"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char *> pointers;
    for (std::string &s : storage)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    try {
        return kespa_main(static_cast<int>(storage.size()), pointers.data());
    } catch (const terminated &end) {
        return end.status;
    }
}

} // namespace fake

using fake::current;

int console_print(const char *format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    size_t count = format_message(text, sizeof text, format, arguments);
    va_end(arguments);
    current.events.push_back({"print", text});
    return static_cast<int>(count);
}

int run_command(const char *command)
{
    current.events.push_back({"run", command});
    return -1;
}

void read_clock(int32_t *destination)
{
    if (++current.reads > current.read_limit)
        throw fake::runaway{};
    current.now_ms += current.step_ms;
    if (current.before_read)
        current.before_read(current);
    int64_t seconds = current.now_ms / 1000 + current.read_shift;
    *destination = static_cast<int32_t>(static_cast<uint32_t>(seconds));
    current.events.push_back({"read_clock", std::to_string(*destination)});
}

char *time_of_day_text(char *buffer)
{
    // 10 bytes, as the caller's buffer has.
    current.now_ms += current.step_ms;
    int64_t of_day = (current.now_ms / 1000) % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(of_day / 3600 % 24),
                  static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
    std::memcpy(buffer, text, 9);
    current.events.push_back({"time_of_day", buffer});
    return buffer;
}

void terminate(int status)
{
    current.events.push_back({"terminate", std::to_string(status)});
    throw fake::terminated{status};
}

void call_interrupt(uint16_t interrupt_number, const register_block *request,
                    register_block *result)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02X %04X %04X", interrupt_number, request->ax,
                  request->bx);
    current.events.push_back({"interrupt", text});
    current.interrupts.push_back({interrupt_number, *request});
    *result = current.answer;
}
