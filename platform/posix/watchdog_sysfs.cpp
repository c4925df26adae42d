/*
 * Finds a watchdog's folder under /sys/class/watchdog by device number and turns its small text
 * attributes into device_facts, without opening the device node. read_device_facts has find_folder
 * settle the index first and gives up if there is none; after that, a missing or malformed
 * attribute does not stop the later ones from being read. The folder number it stores is what
 * watchdog_runs takes to read the state afresh, as nothing is kept between calls.
 */
#include "watchdog_sysfs.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "watchdog_system.h"

namespace {

// The misc device that the old single-watchdog interface uses: it belongs to watchdog0.
const unsigned legacy_major = 10;
const unsigned legacy_minor = 130;
const unsigned sysfs_folders_tried = 32;

// An empty attribute counts as unreadable, like a missing one. After false, text may hold nothing
// valid, since a failed open leaves it untouched.
bool read_attribute(unsigned index, const char *name, char *text, size_t size)
{
    char path[96];
    snprintf(path, sizeof path, "/sys/class/watchdog/watchdog%u/%s", index, name);
    return watchdog_system_read_text(path, text, size) > 0;
}

// The decimal number that starts the text, up to its line end.
bool parse_number(const char *text, unsigned *value)
{
    // Without this test an empty text would pass as 0.
    if (*text < '0' || *text > '9')
        return false;
    unsigned long number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        number = number * 10 + static_cast<unsigned>(*text - '0');
        if (number > 0xFFFFFFFFul)
            return false;
    }
    // "60" and a line end give 60; "60s" is refused, not cut to 60.
    if (*text != '\0' && *text != '\n')
        return false;
    *value = static_cast<unsigned>(number);
    return true;
}

// "0x8380": how the kernel writes the options.
bool parse_hex(const char *text, unsigned *value)
{
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    unsigned long number = 0;
    const char *at = text + 2;
    for (; *at != '\0' && *at != '\n'; ++at) {
        int digit = *at >= '0' && *at <= '9' ? *at - '0'
                    : *at >= 'a' && *at <= 'f' ? *at - 'a' + 10
                    : *at >= 'A' && *at <= 'F' ? *at - 'A' + 10
                                               : -1;
        // Tested before the digit goes in: 0xFFFFFFF * 16 + 15 is 0xFFFFFFFF, the largest value
        // that fits 32 bits, so a further digit is refused.
        if (digit < 0 || number > 0xFFFFFFFul)
            return false;
        number = number * 16 + static_cast<unsigned>(digit);
    }
    if (at == text + 2)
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
    size_t length = static_cast<size_t>(
        snprintf(wanted, sizeof wanted, "%u:%u", major_number, minor_number));
    // A gap in the numbering does not end the search, so watchdog1 is found without a watchdog0.
    for (unsigned candidate = 0; candidate < sysfs_folders_tried; ++candidate) {
        char text[24];
        if (!read_attribute(candidate, "dev", text, sizeof text))
            continue;
        // The byte after the match must end the text: otherwise "246:1" would also match "246:10".
        if (strncmp(text, wanted, length) == 0 && (text[length] == '\0' || text[length] == '\n')) {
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
    // Set before the early return, because the cleared 0 would name watchdog0.
    facts->folder = -1;
    unsigned index = 0;
    if (!find_folder(major_number, minor_number, &index))
        return;
    facts->folder = static_cast<int>(index);
    unsigned nowayout = 0;
    facts->nowayout = read_number(index, "nowayout", &nowayout) && nowayout != 0;
    // A max_timeout of 0 means the watchdog core checks no range.
    facts->range_known = read_number(index, "min_timeout", &facts->min_timeout) &&
                         read_number(index, "max_timeout", &facts->max_timeout) &&
                         facts->max_timeout != 0;
    if (read_attribute(index, "identity", facts->identity, sizeof facts->identity))
        facts->identity[strcspn(facts->identity, "\n")] = '\0';
    else
        facts->identity[0] = '\0';
    facts->boot_status_known = read_number(index, "bootstatus", &facts->boot_status);
    char options[24];
    facts->options_known = read_attribute(index, "options", options, sizeof options) &&
                           parse_hex(options, &facts->options);
}

// The sign is tested before the cast, so the -1 of a device without a folder gives false.
// "inactive" fails at its first letter.
bool watchdog_runs(int folder)
{
    char state[24];
    return folder >= 0 && read_attribute(static_cast<unsigned>(folder), "state", state, sizeof state) &&
           strncmp(state, "active", 6) == 0;
}
