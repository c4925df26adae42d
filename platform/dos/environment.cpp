#include "dos.h"

namespace {

// DOS keeps the environment below 32 KiB; no scan goes further, whatever the block holds.
constexpr uint16_t environment_limit = 0x8000;

uint16_t environment_segment()
{
    return *reinterpret_cast<const volatile uint16_t *>(0x2C);
}

uint16_t skip_string(uint16_t segment, uint16_t at)
{
    while (at < environment_limit && far_byte(segment, at) != 0)
        ++at;
    return static_cast<uint16_t>(at + 1);
}

// Copies the zero-terminated string at segment:at into out; returns false when cut.
bool copy_string(uint16_t segment, uint16_t at, char *out, size_t capacity)
{
    size_t used = 0;
    while (at < environment_limit && far_byte(segment, at) != 0) {
        if (used + 1 >= capacity) {
            out[used] = '\0';
            return false;
        }
        out[used++] = static_cast<char>(far_byte(segment, at++));
    }
    out[used] = '\0';
    return at < environment_limit;
}

// True when the entry at segment:at is "name=..."; *value is then the offset of its value.
bool entry_is(uint16_t segment, uint16_t at, const char *name, uint16_t *value)
{
    while (*name != '\0') {
        if (at >= environment_limit || far_byte(segment, at) != static_cast<uint8_t>(*name))
            return false;
        ++at;
        ++name;
    }
    if (at >= environment_limit || far_byte(segment, at) != '=')
        return false;
    *value = static_cast<uint16_t>(at + 1);
    return true;
}

} // namespace

bool environment_value(const char *name, char *out, size_t capacity, bool *whole)
{
    uint16_t segment = environment_segment();
    if (segment == 0 || capacity == 0)
        return false;
    uint16_t at = 0;
    while (at < environment_limit && far_byte(segment, at) != 0) {
        uint16_t value;
        if (entry_is(segment, at, name, &value)) {
            *whole = copy_string(segment, value, out, capacity);
            return true;
        }
        at = skip_string(segment, at);
    }
    return false;
}

bool program_path(char *out, size_t capacity)
{
    uint16_t segment = environment_segment();
    if (segment == 0 || capacity == 0)
        return false;
    register_block version = dos_call(0x3000);
    if ((version.ax & 0xFF) < 3)
        return false;
    uint16_t at = 0;
    while (at < environment_limit && far_byte(segment, at) != 0)
        at = skip_string(segment, at);
    // After the closing zero byte: a count of strings that follow (1), then the path.
    if (at + 3u >= environment_limit)
        return false;
    uint16_t strings = static_cast<uint16_t>(far_byte(segment, static_cast<uint16_t>(at + 1)) |
                                             far_byte(segment, static_cast<uint16_t>(at + 2)) << 8);
    if (strings == 0)
        return false;
    uint16_t path = static_cast<uint16_t>(at + 3);
    return far_byte(segment, path) != 0 && copy_string(segment, path, out, capacity);
}
