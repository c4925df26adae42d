// The run record of a POSIX host: /var/lib/kespa/last-run, or the file KESPA_RECORD names.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../services.h"
#include "commit.h"
#include "watchdog.h"
#include "watchdog_sysfs.h"
#include "watchdog_system.h"

namespace {

const char record_folder[] = "/var/lib/kespa";
const char default_record[] = "/var/lib/kespa/last-run";
int record_descriptor = -1;

const char *record_path()
{
    const char *setting = getenv("KESPA_RECORD");
    return setting != nullptr && setting[0] != '\0' ? setting : default_record;
}

ssize_t write_all(int descriptor, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t written = write(descriptor, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return -1;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

// What sysfs tells of the device that the arming uses; never opens it.
bool facts_of_device(device_facts *facts)
{
    unsigned major_number = 0;
    unsigned minor_number = 0;
    *facts = device_facts{};
    if (watchdog_system_device_number(watchdog_device_path(), &major_number, &minor_number) != 1)
        return false;
    read_device_facts(major_number, minor_number, facts);
    return true;
}

} // namespace

bool begin_record()
{
    const char *path = record_path();
    if (path == default_record)
        mkdir(record_folder, 0755); // EEXIST when it is there
    // Not through a link someone else put there: the program runs as root.
    int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0)
        return false;
    record_descriptor = descriptor;
    return true;
}

void write_record(const char *data, size_t length)
{
    if (record_descriptor < 0)
        return;
    if (write_all(record_descriptor, data, length) != 0) {
        close(record_descriptor);
        record_descriptor = -1;
    }
}

void commit_record(int32_t tag, bool wait)
{
    if (record_descriptor < 0)
        return;
    if (wait)
        commit_at_once(commit_record_file, record_descriptor, tag);
    else
        ask_commit(commit_record_file, record_descriptor, tag);
}

int32_t record_committed_tag()
{
    return committed_tag(commit_record_file);
}

long read_record(char *buffer, size_t capacity)
{
    int descriptor = open(record_path(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    size_t used = 0;
    while (used < capacity) {
        ssize_t count = read(descriptor, buffer + used, capacity - used);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            close(descriptor);
            return -1;
        }
        if (count == 0)
            break;
        used += static_cast<size_t>(count);
    }
    close(descriptor);
    return static_cast<long>(used);
}

void mark_record_shown()
{
    int descriptor = open(record_path(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return;
    if (write_all(descriptor, "shown\n", 6) == 0)
        fdatasync(descriptor);
    close(descriptor);
}

const char *watchdog_name()
{
    static char name[64];
    device_facts facts;
    facts_of_device(&facts);
    if (facts.identity[0] != '\0')
        snprintf(name, sizeof name, "%s (%s)", watchdog_device_path(), facts.identity);
    else
        snprintf(name, sizeof name, "%s", watchdog_device_path());
    return name;
}

void read_boot_facts(boot_facts *facts)
{
    *facts = boot_facts{};
    timespec now = {};
    timespec since_boot = {};
    clock_gettime(CLOCK_REALTIME, &now);
    clock_gettime(CLOCK_BOOTTIME, &since_boot);
    // In nanoseconds: whole seconds taken apart would move the boot by one second between
    // two readings a moment apart.
    const long long second = 1000000000;
    long long boot = (static_cast<long long>(now.tv_sec) - since_boot.tv_sec) * second +
                     (now.tv_nsec - since_boot.tv_nsec);
    facts->first_second = static_cast<int32_t>(static_cast<uint32_t>(boot / second));
    facts->first_second_is_boot = true;
    if (watchdog_system_read_text("/proc/sys/kernel/random/boot_id", facts->boot_id,
                                  sizeof facts->boot_id) <= 0)
        facts->boot_id[0] = '\0';
    facts->boot_id[strcspn(facts->boot_id, "\n")] = '\0';
    device_facts device;
    facts->card_reset = -1;
    if (facts_of_device(&device) && device.boot_status_known)
        facts->card_reset = (device.boot_status & 0x20u) != 0 ? 1 : 0; // WDIOF_CARDRESET
}
