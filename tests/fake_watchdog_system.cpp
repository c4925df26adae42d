#include "fake_watchdog_system.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "../platform/posix/watchdog_system.h"

fake_watchdog fake;

namespace {

bool magic_seen = false;
const int duplicate_descriptor = 43;

int failing(int error)
{
    errno = error;
    return -1;
}

void note_device_call(const char *name)
{
    fake.calls.push_back(name);
    if (!fake.blocked)
        ++fake.unguarded_calls;
}

bool on_device(int descriptor)
{
    return fake.descriptors.count(descriptor) != 0;
}

} // namespace

void reset_fake_watchdog()
{
    fake = fake_watchdog{};
    magic_seen = false;
}

void add_sysfs_folder(int index, const std::string &dev, const std::string &min_timeout,
                      const std::string &max_timeout, const std::string &nowayout)
{
    std::string folder = "/sys/class/watchdog/watchdog" + std::to_string(index) + "/";
    fake.sysfs[folder + "dev"] = dev;
    if (!min_timeout.empty())
        fake.sysfs[folder + "min_timeout"] = min_timeout;
    if (!max_timeout.empty())
        fake.sysfs[folder + "max_timeout"] = max_timeout;
    if (!nowayout.empty())
        fake.sysfs[folder + "nowayout"] = nowayout;
}

int watchdog_system_device_number(const char *path, unsigned *major, unsigned *minor)
{
    ++fake.stats;
    fake.stat_path = path;
    if (fake.stat_error != 0)
        return failing(fake.stat_error);
    if (!fake.character_device)
        return 0;
    *major = fake.major;
    *minor = fake.minor;
    return 1;
}

ssize_t watchdog_system_read_text(const char *path, char *buffer, size_t size)
{
    auto found = fake.sysfs.find(path);
    if (found == fake.sysfs.end())
        return failing(ENOENT);
    size_t length = std::min(found->second.size(), size - 1);
    memcpy(buffer, found->second.data(), length);
    buffer[length] = '\0';
    return static_cast<ssize_t>(length);
}

int watchdog_system_block_signals(sigset_t *saved)
{
    sigemptyset(saved);
    if (fake.blocked)
        sigaddset(saved, SIGINT);
    fake.blocked = true;
    return 0;
}

int watchdog_system_restore_signals(const sigset_t *saved)
{
    ++fake.restores;
    fake.blocked = sigismember(saved, SIGINT) == 1;
    return 0;
}

int watchdog_system_open(const char *path)
{
    note_device_call("open");
    ++fake.opens;
    fake.opened_path = path;
    if (fake.open_interruptions > 0) {
        --fake.open_interruptions;
        return failing(EINTR);
    }
    if (fake.open_error != 0)
        return failing(fake.open_error);
    fake.descriptors.insert(fake.opened_as);
    if (fake.watchdog)
        fake.running = true;
    return fake.opened_as;
}

int watchdog_system_duplicate_above_standard(int descriptor)
{
    note_device_call("duplicate");
    if (!on_device(descriptor))
        return failing(EBADF);
    if (fake.duplicate_error != 0)
        return failing(fake.duplicate_error);
    fake.descriptors.insert(duplicate_descriptor);
    return duplicate_descriptor;
}

int watchdog_system_get_support(int descriptor)
{
    note_device_call("support");
    ++fake.support_calls;
    if (!on_device(descriptor))
        return failing(EBADF);
    if (fake.support_interruptions > 0) {
        --fake.support_interruptions;
        return failing(EINTR);
    }
    return fake.watchdog ? 0 : failing(ENOTTY);
}

int watchdog_system_set_timeout(int descriptor, int *seconds)
{
    note_device_call("set");
    if (!on_device(descriptor))
        return failing(EBADF);
    fake.requested.push_back(*seconds);
    if (fake.set_interruptions > 0) {
        --fake.set_interruptions;
        *seconds = 12345; // left behind by the interrupted call
        return failing(EINTR);
    }
    if (fake.set_error != 0)
        return failing(fake.set_error);
    if (fake.taken >= 0)
        *seconds = fake.taken;
    return 0;
}

int watchdog_system_keepalive(int descriptor)
{
    note_device_call("keepalive");
    if (!on_device(descriptor))
        return failing(EBADF);
    if (fake.keepalive_interruptions > 0) {
        --fake.keepalive_interruptions;
        return failing(EINTR);
    }
    if (fake.keepalive_error != 0)
        return failing(fake.keepalive_error);
    return 0;
}

ssize_t watchdog_system_write(int descriptor, const char *data, size_t length)
{
    note_device_call("write");
    if (!on_device(descriptor))
        return failing(EBADF);
    if (fake.write_interruptions > 0) {
        --fake.write_interruptions;
        return failing(EINTR);
    }
    if (fake.write_error != 0)
        return failing(fake.write_error);
    fake.written.append(data, length);
    magic_seen = length > 0 && data[length - 1] == 'V';
    return static_cast<ssize_t>(length);
}

int watchdog_system_close(int descriptor)
{
    note_device_call("close");
    if (!on_device(descriptor))
        return failing(EBADF);
    ++fake.closes;
    fake.descriptors.erase(descriptor);
    // The kernel stops the watchdog when its last descriptor closes, only after the magic
    // 'V', and never when it is "nowayout".
    if (fake.descriptors.empty() && magic_seen && !fake.nowayout)
        fake.running = false;
    if (fake.close_error != 0)
        return failing(fake.close_error);
    return 0;
}
