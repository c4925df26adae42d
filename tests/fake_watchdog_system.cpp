/*
 * Simulates a watchdog device, its sysfs files and the signal mask behind the watchdog_system
 * calls, all in the shared variable fake. A test resets it, sets the script fields, and afterwards
 * reads the recorded calls and counters. Calls that take a descriptor first check it against the
 * open ones, then follow their scripted failures. The simulated watchdog starts at open, and
 * whether it stops at the last close depends on the last successful write.
 */
#include "fake_watchdog_system.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "../platform/posix/watchdog_system.h"

fake_watchdog fake;

namespace {

bool magic_seen = false;
// It differs from the default opened_as, so the set holds the original and its duplicate as two
// entries.
const int duplicate_descriptor = 43;

int failing(int error)
{
    errno = error;
    return -1;
}

// The call is noted before any check, so refused and failing calls also count as unguarded when
// signals are not blocked.
void note_device_call(const char *name)
{
    fake.calls.push_back(name);
    if (!fake.blocked)
        ++fake.unguarded_calls;
}

// Notes the call and says whether the descriptor is one on the device; errno is EBADF where
// it is not.
bool reaches_device(const char *name, int descriptor)
{
    note_device_call(name);
    if (fake.descriptors.count(descriptor) != 0)
        return true;
    errno = EBADF;
    return false;
}

// The script of one call: EINTR while interruptions are left, then the error (0: none). Says
// whether the call fails, with errno set.
bool scripted_failure(int &interruptions, int error)
{
    // With 2 interruptions and error EIO, the first two calls fail with EINTR and every later one
    // with EIO.
    if (interruptions > 0) {
        --interruptions;
        errno = EINTR;
        return true;
    }
    if (error == 0)
        return false;
    errno = error;
    return true;
}

} // namespace

void reset_fake_watchdog()
{
    fake = fake_watchdog{};
    // This flag lives outside the struct, so it needs its own reset or a magic write would carry
    // over into the next test.
    magic_seen = false;
}

void add_sysfs_folder(int index, const std::string &dev, const std::string &min_timeout,
                      const std::string &max_timeout, const std::string &nowayout)
{
    std::string folder = "/sys/class/watchdog/watchdog" + std::to_string(index) + "/";
    fake.sysfs[folder + "dev"] = dev;
    // An empty text leaves the file out, so reading it fails with ENOENT rather than giving an
    // empty attribute.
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
    // One byte is kept for the zero, so size must be at least 1; with size 4 the text "65535" is
    // read as "655" and 3 is returned.
    size_t length = std::min(found->second.size(), size - 1);
    memcpy(buffer, found->second.data(), length);
    buffer[length] = '\0';
    return static_cast<ssize_t>(length);
}

int watchdog_system_block_signals(sigset_t *saved)
{
    sigemptyset(saved);
    // SIGINT alone stands for the whole mask. Saving the state before blocking lets nested pairs
    // work: the inner restore leaves signals blocked, the outer one frees them.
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
    // A failed open is counted and its path kept, but it adds no descriptor and does not start the
    // watchdog.
    if (scripted_failure(fake.open_interruptions, fake.open_error))
        return -1;
    fake.descriptors.insert(fake.opened_as);
    if (fake.watchdog)
        fake.running = true;
    return fake.opened_as;
}

int watchdog_system_duplicate_above_standard(int descriptor)
{
    if (!reaches_device("duplicate", descriptor))
        return -1;
    if (fake.duplicate_error != 0)
        return failing(fake.duplicate_error);
    fake.descriptors.insert(duplicate_descriptor);
    return duplicate_descriptor;
}

int watchdog_system_get_support(int descriptor, char *identity, size_t size, unsigned *options)
{
    ++fake.support_calls;
    // The descriptor check short-circuits, so a call on a closed descriptor gives EBADF and uses
    // up no scripted interruption.
    if (!reaches_device("support", descriptor) ||
        scripted_failure(fake.support_interruptions, fake.watchdog ? 0 : ENOTTY))
        return -1;
    snprintf(identity, size, "%s", fake.identity.c_str());
    *options = fake.options;
    return 0;
}

int watchdog_system_set_timeout(int descriptor, int *seconds)
{
    if (!reaches_device("set", descriptor))
        return -1;
    // The value is noted before the script can fail the call, so each retry shows up with the
    // seconds it really passed.
    fake.requested.push_back(*seconds);
    if (scripted_failure(fake.set_interruptions, fake.set_error)) {
        // Only an interruption spoils the value; a caller that retries without setting it again is
        // seen asking for 12345.
        if (errno == EINTR)
            *seconds = 12345; // left behind by the interrupted call
        return -1;
    }
    if (fake.taken >= 0)
        *seconds = fake.taken;
    return 0;
}

int watchdog_system_keepalive(int descriptor)
{
    if (!reaches_device("keepalive", descriptor) ||
        scripted_failure(fake.keepalive_interruptions, fake.keepalive_error))
        return -1;
    return 0;
}

ssize_t watchdog_system_write(int descriptor, const char *data, size_t length)
{
    if (!reaches_device("write", descriptor) ||
        scripted_failure(fake.write_interruptions, fake.write_error))
        return -1;
    fake.written.append(data, length);
    // Each successful write decides anew, so a later write not ending in 'V' cancels the magic; a
    // failed one changes nothing.
    magic_seen = length > 0 && data[length - 1] == 'V';
    return static_cast<ssize_t>(length);
}

int watchdog_system_close(int descriptor)
{
    if (!reaches_device("close", descriptor))
        return -1;
    ++fake.closes;
    // The descriptor goes before close_error is looked at, so closing it again after a failed
    // close gives EBADF.
    fake.descriptors.erase(descriptor);
    // The kernel stops the watchdog when its last descriptor closes, only after the magic
    // 'V', and never when it is "nowayout".
    if (fake.descriptors.empty() && magic_seen && !fake.nowayout)
        fake.running = false;
    if (fake.close_error != 0)
        return failing(fake.close_error);
    return 0;
}
