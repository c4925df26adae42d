#include "watchdog_sysfs.h"

#include <stddef.h>

#include "watchdog_system.h"

namespace {

// The misc device that the old single-watchdog interface uses: it belongs to watchdog0.
const unsigned legacy_major = 10;
const unsigned legacy_minor = 130;
const unsigned sysfs_folders_tried = 32;

char *put_text(char *out, char *end, const char *text)
{
    while (*text != '\0' && out < end)
        *out++ = *text++;
    return out;
}

char *put_number(char *out, char *end, unsigned value)
{
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && out < end)
        *out++ = digits[--count];
    return out;
}

// "/sys/class/watchdog/watchdog<index>/<name>"
void attribute_path(char *path, size_t size, unsigned index, const char *name)
{
    char *end = path + size - 1;
    char *out = put_text(path, end, "/sys/class/watchdog/watchdog");
    out = put_number(out, end, index);
    out = put_text(out, end, "/");
    out = put_text(out, end, name);
    *out = '\0';
}

bool read_attribute(unsigned index, const char *name, char *text, size_t size)
{
    char path[96];
    attribute_path(path, sizeof path, index, name);
    return watchdog_system_read_text(path, text, size) > 0;
}

// The decimal number that starts the text, up to its line end.
bool parse_number(const char *text, unsigned *value)
{
    if (*text < '0' || *text > '9')
        return false;
    unsigned long number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        number = number * 10 + static_cast<unsigned>(*text - '0');
        if (number > 0xFFFFFFFFul)
            return false;
    }
    if (*text != '\0' && *text != '\n')
        return false;
    *value = static_cast<unsigned>(number);
    return true;
}

bool read_number(unsigned index, const char *name, unsigned *value)
{
    char text[24];
    return read_attribute(index, name, text, sizeof text) && parse_number(text, value);
}

// The sysfs folder whose "dev" is the node's device number ("246:0").
bool find_folder(unsigned major_number, unsigned minor_number, unsigned *index)
{
    if (major_number == legacy_major && minor_number == legacy_minor) {
        *index = 0;
        char text[24];
        return read_attribute(0, "dev", text, sizeof text);
    }
    char wanted[24];
    char *out = put_number(wanted, wanted + sizeof wanted - 2, major_number);
    *out++ = ':';
    out = put_number(out, wanted + sizeof wanted - 1, minor_number);
    *out = '\0';
    for (unsigned candidate = 0; candidate < sysfs_folders_tried; ++candidate) {
        char text[24];
        if (!read_attribute(candidate, "dev", text, sizeof text))
            continue;
        int i = 0;
        while (wanted[i] != '\0' && text[i] == wanted[i])
            ++i;
        if (wanted[i] == '\0' && (text[i] == '\0' || text[i] == '\n')) {
            *index = candidate;
            return true;
        }
    }
    return false;
}

} // namespace

void read_device_facts(unsigned major_number, unsigned minor_number, device_facts *facts)
{
    *facts = device_facts{};
    unsigned index = 0;
    if (!find_folder(major_number, minor_number, &index))
        return;
    unsigned nowayout = 0;
    facts->nowayout = read_number(index, "nowayout", &nowayout) && nowayout != 0;
    // A max_timeout of 0 means the watchdog core checks no range.
    facts->range_known = read_number(index, "min_timeout", &facts->min_timeout) &&
                         read_number(index, "max_timeout", &facts->max_timeout) &&
                         facts->max_timeout != 0;
}
