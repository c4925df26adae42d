/*
 * Plays the watchdog's system calls from a script: the calls take their results from the shared
 * fake and record there what they were given. A test resets the fake, sets the script fields, runs
 * the code under test and then reads the record. One descriptor exists, valid from a successful
 * open to the close; outside that span, or for another number, the calls on it fail with EBADF.
 */
#include "fake_watchdog_system.h"

#include <errno.h>
#include <string.h>

#include "../../platform/posix/watchdog_system.h"

fake_watchdog fake;

namespace {

const int fake_descriptor = 42;
bool magic_seen = false;

int failing(int error)
{
    errno = error;
    return -1;
}

} // namespace

void reset_fake_watchdog()
{
    fake = fake_watchdog{};
    fake.character_device = 1;
    // Zero would make the driver take 0 s whatever is asked; -1 leaves the request as it is.
    fake.taken = -1;
    magic_seen = false;
}

int watchdog_system_open(const char *path)
{
    ++fake.opens;
    strncpy(fake.opened_path, path, sizeof fake.opened_path - 1);
    // Interruptions run out before open_error counts: 2 of them and EBUSY give EINTR, EINTR,
    // EBUSY.
    if (fake.open_interruptions > 0) {
        --fake.open_interruptions;
        return failing(EINTR);
    }
    if (fake.open_error != 0)
        return failing(fake.open_error);
    fake.open_now = true;
    fake.running = true;
    return fake_descriptor;
}

int watchdog_system_is_character_device(int descriptor)
{
    if (descriptor != fake_descriptor || !fake.open_now)
        return failing(EBADF);
    if (fake.character_device < 0)
        return failing(EIO);
    return fake.character_device;
}

int watchdog_system_set_timeout(int descriptor, int *seconds)
{
    if (descriptor != fake_descriptor || !fake.open_now)
        return failing(EBADF);
    // Calls past the eighth are counted but not stored.
    if (fake.set_calls < 8)
        fake.requested[fake.set_calls] = *seconds;
    ++fake.set_calls;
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

ssize_t watchdog_system_write(int descriptor, const char *data, size_t length)
{
    if (descriptor != fake_descriptor || !fake.open_now)
        return failing(EBADF);
    if (fake.write_interruptions > 0) {
        --fake.write_interruptions;
        return failing(EINTR);
    }
    for (size_t i = 0; i < length && fake.written_length < sizeof fake.written; ++i)
        fake.written[fake.written_length++] = data[i];
    // Decided anew by each write that gets through: a later one not ending in 'V' takes the stop
    // back.
    magic_seen = length > 0 && data[length - 1] == 'V';
    return static_cast<ssize_t>(length);
}

int watchdog_system_close(int descriptor)
{
    if (descriptor != fake_descriptor || !fake.open_now)
        return failing(EBADF);
    ++fake.closes;
    fake.open_now = false;
    // The kernel stops the watchdog on the close only after the magic 'V'.
    if (magic_seen)
        fake.running = false;
    return 0;
}
