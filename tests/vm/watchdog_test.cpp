// The BIOS watchdog service stand-in on Linux, against a scripted device.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "../../app/interrupt.h"
#include "../../platform/posix/watchdog.h"
#include "fake_watchdog_system.h"

namespace {

// The device path comes from the environment, which outlives a test, so it is cleared on both
// sides: a value from the shell or from an earlier test would change which device is opened.
struct watchdog_device : ::testing::Test {
    void SetUp() override
    {
        reset_fake_watchdog();
        unsetenv("KESPA_WATCHDOG_DEVICE");
    }
    void TearDown() override { unsetenv("KESPA_WATCHDOG_DEVICE"); }
};

// The state after a successful arming: the last time-out asked for is the delay, nothing was
// written and the descriptor is still open, so the watchdog counts on undisturbed.
void expect_armed_and_left_alone(uint16_t seconds)
{
    // Without a call there is no entry to read; -1 then takes its place, which no uint16_t delay
    // equals.
    EXPECT_EQ(fake.set_calls >= 1 ? fake.requested[fake.set_calls - 1] : -1, seconds);
    EXPECT_EQ(fake.written_length, 0u) << "a keepalive or magic close after the arming";
    EXPECT_EQ(fake.closes, 0);
    EXPECT_TRUE(fake.open_now);
    EXPECT_TRUE(fake.running);
}

// The fake clears running on a close only if the last write ended in 'V', so this holds only when
// the write came first and the close second.
void expect_stopped_and_closed()
{
    EXPECT_EQ(std::string(fake.written, fake.written_length), "V");
    EXPECT_EQ(fake.closes, 1);
    EXPECT_FALSE(fake.open_now);
    EXPECT_FALSE(fake.running) << "a refusal left the watchdog running";
}

TEST_F(watchdog_device, takes_the_exact_delay_and_keeps_the_device_open)
{
    const uint16_t delays[] = {1, 3, 10, 255};
    for (uint16_t seconds : delays) {
        // The loop arms several times in one test; without the reset set_calls would be 2 on the
        // second round.
        reset_fake_watchdog();
        EXPECT_EQ(arm_watchdog_device("/dev/watchdog", seconds), watchdog_armed);
        EXPECT_EQ(fake.set_calls, 1);
        expect_armed_and_left_alone(seconds);
    }
}

struct refused_setting {
    const char *name;
    uint16_t seconds;
    int set_error;
    // What the driver writes back in place of the request, used only when set_error is 0; -1 keeps
    // the request.
    int taken;
    uint8_t code;
};

// A setting is refused either because the call fails or because it succeeds with an unusable
// time-out. For "rounded up" 7 goes in, the fake writes back 8, and the difference gives
// watchdog_timeout_changed. A 0 taken as 0 matches the request and is still rejected.
TEST_F(watchdog_device, a_refused_setting_stops_the_watchdog_the_open_started)
{
    const refused_setting cases[] = {
        {"rounded up", 7, 0, 8, watchdog_timeout_changed},
        {"clamped", 255, 0, 120, watchdog_timeout_changed},
        {"zero rejected", 0, EINVAL, -1, watchdog_timeout_rejected},
        {"out of range", 255, EINVAL, -1, watchdog_timeout_rejected},
        {"zero taken as none", 0, 0, 0, watchdog_timeout_rejected},
        {"fixed timeout", 10, EOPNOTSUPP, -1, watchdog_timeout_fixed},
        {"no such ioctl", 10, ENOTTY, -1, watchdog_timeout_fixed},
        {"device error", 10, EIO, -1, watchdog_setting_failed},
    };
    for (const refused_setting &c : cases) {
        SCOPED_TRACE(c.name);
        reset_fake_watchdog();
        fake.set_error = c.set_error;
        fake.taken = c.taken;
        EXPECT_EQ(arm_watchdog_device("/dev/watchdog", c.seconds), c.code);
        EXPECT_EQ(fake.set_calls, 1);
        expect_stopped_and_closed();
    }
}

struct refused_open {
    int open_error;
    uint8_t code;
};

// A failed open yields no descriptor, so there is nothing to set, write to or close.
TEST_F(watchdog_device, a_failed_open_is_refused_without_touching_the_device)
{
    const refused_open cases[] = {
        {ENOENT, watchdog_no_device},     {ENODEV, watchdog_no_device},
        {ENXIO, watchdog_no_device},      {EACCES, watchdog_no_permission},
        {EPERM, watchdog_no_permission},  {EBUSY, watchdog_device_busy},
        {EMFILE, watchdog_open_failed},
    };
    for (const refused_open &c : cases) {
        SCOPED_TRACE(strerror(c.open_error));
        reset_fake_watchdog();
        fake.open_error = c.open_error;
        EXPECT_EQ(arm_watchdog_device("/dev/watchdog", 3), c.code);
        EXPECT_EQ(fake.set_calls, 0);
        EXPECT_EQ(fake.written_length, 0u);
        EXPECT_EQ(fake.closes, 0);
    }
}

// A 'V' written into a regular file would change its contents, so such a file is just closed. When
// the check itself fails, the 'V' goes out before the close.
TEST_F(watchdog_device, no_magic_byte_goes_into_what_is_no_character_device)
{
    fake.character_device = 0;
    EXPECT_EQ(arm_watchdog_device("/tmp/a-regular-file", 3), watchdog_not_a_device);
    EXPECT_EQ(fake.set_calls, 0);
    EXPECT_EQ(fake.written_length, 0u);
    EXPECT_EQ(fake.closes, 1);

    // Unknown: it may be a watchdog that the open started.
    reset_fake_watchdog();
    fake.character_device = -1;
    EXPECT_EQ(arm_watchdog_device("/dev/watchdog", 3), watchdog_open_failed);
    EXPECT_EQ(fake.set_calls, 0);
    expect_stopped_and_closed();
}

TEST_F(watchdog_device, interrupted_calls_are_repeated_with_the_same_request)
{
    // Two interruptions and the call that gets through make 3. The fake leaves 12345 in the
    // seconds at each interrupted setting, so three requests of 5 show that the value is loaded
    // afresh before every try.
    fake.open_interruptions = 2;
    fake.set_interruptions = 2;
    EXPECT_EQ(arm_watchdog_device("/dev/watchdog", 5), watchdog_armed);
    EXPECT_EQ(fake.opens, 3);
    EXPECT_EQ(fake.set_calls, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fake.requested[i], 5);
    expect_armed_and_left_alone(5);

    reset_fake_watchdog();
    fake.set_error = EINVAL;
    // The magic close has to outlast EINTR too: giving up at the first one would leave the
    // watchdog running.
    fake.write_interruptions = 2;
    EXPECT_EQ(arm_watchdog_device("/dev/watchdog", 0), watchdog_timeout_rejected);
    expect_stopped_and_closed();
}

// An unset variable gives the default path; an empty one stays empty and is refused before any
// open.
TEST_F(watchdog_device, the_setting_names_the_device_and_empty_means_none)
{
    EXPECT_STREQ(watchdog_device_path(), "/dev/watchdog");
    setenv("KESPA_WATCHDOG_DEVICE", "/dev/watchdog1", 1);
    EXPECT_STREQ(watchdog_device_path(), "/dev/watchdog1");
    setenv("KESPA_WATCHDOG_DEVICE", "", 1);
    EXPECT_STREQ(watchdog_device_path(), "");
    EXPECT_EQ(arm_watchdog_device("", 3), watchdog_no_device);
    EXPECT_EQ(fake.opens, 0);
}

// The registers that carry no part of the request get distinct values, so that one cleared or
// swapped shows up.
register_block request_of(uint16_t ax, uint16_t bx)
{
    register_block request = {};
    request.ax = ax;
    request.bx = bx;
    request.cx = 0x1111;
    request.dx = 0x2222;
    request.si = 0x3333;
    request.di = 0x4444;
    return request;
}

// ax and the carry are left out, as they hold the answer.
void expect_registers_kept(const register_block &request, const register_block &result)
{
    EXPECT_EQ(result.bx, request.bx);
    EXPECT_EQ(result.cx, request.cx);
    EXPECT_EQ(result.dx, request.dx);
    EXPECT_EQ(result.si, request.si);
    EXPECT_EQ(result.di, request.di);
}

TEST_F(watchdog_device, interrupt_15h_c301h_arms_the_device_in_the_setting)
{
    setenv("KESPA_WATCHDOG_DEVICE", "/dev/watchdog1", 1);
    register_block request = request_of(0xC301, 10);
    request.carry = 1; // never read
    register_block result = {};
    // Neither 0 nor 1, so that a carry left unwritten is noticed.
    result.carry = 7;
    call_interrupt(0x15, &request, &result);
    EXPECT_EQ(result.carry, 0);
    EXPECT_EQ(result.ax, 0xC301);
    expect_registers_kept(request, result);
    EXPECT_STREQ(fake.opened_path, "/dev/watchdog1");
    expect_armed_and_left_alone(10);
}

TEST_F(watchdog_device, a_refusal_sets_the_carry_and_its_code_in_ah)
{
    const refused_open cases[] = {{ENOENT, watchdog_no_device}, {EBUSY, watchdog_device_busy}};
    for (const refused_open &c : cases) {
        reset_fake_watchdog();
        fake.open_error = c.open_error;
        register_block request = request_of(0xC301, 3);
        register_block result = {};
        call_interrupt(0x15, &request, &result);
        EXPECT_EQ(result.carry, 1);
        // The code goes into AH, and AL keeps the request's 0x01.
        EXPECT_EQ(result.ax, (c.code << 8) | 0x01);
        expect_registers_kept(request, result);
        EXPECT_STREQ(fake.opened_path, "/dev/watchdog");
    }

    reset_fake_watchdog();
    // The fresh fake would let an open succeed, so falling back to the default path would show in
    // opens.
    setenv("KESPA_WATCHDOG_DEVICE", "", 1);
    register_block request = request_of(0xC301, 3);
    register_block result = {};
    call_interrupt(0x15, &request, &result);
    EXPECT_EQ(result.carry, 1);
    EXPECT_EQ(result.ax, (watchdog_no_device << 8) | 0x01);
    EXPECT_EQ(fake.opens, 0) << "an empty setting fell back to a device";
}

TEST_F(watchdog_device, every_other_request_is_answered_as_by_a_bios_without_it)
{
    struct other_request {
        uint16_t interrupt_number;
        uint16_t ax;
    };
    const other_request cases[] = {
        {0x15, 0xC300}, // disable: never reaches the device
        {0x15, 0xC302}, {0x15, 0xC401}, {0x15, 0x0001}, {0x16, 0xC301}, {0x14, 0xC301},
        {0x0115, 0xC300},
    };
    for (const other_request &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.interrupt_number << " " << c.ax);
        reset_fake_watchdog();
        register_block request = request_of(c.ax, 3);
        register_block result = {};
        call_interrupt(c.interrupt_number, &request, &result);
        EXPECT_EQ(result.carry, 1);
        // AH becomes 0x86 and AL stays: 0xC302 gives 0x8602, 0xC401 gives 0x8601.
        EXPECT_EQ(result.ax, 0x8600 | (c.ax & 0xFF));
        expect_registers_kept(request, result);
        EXPECT_EQ(fake.opens, 0);
    }
}

// 0x0215 & 0xFF is 0x15, so this request arms the device just as interrupt 15h does.
TEST_F(watchdog_device, only_the_low_byte_names_the_interrupt)
{
    register_block request = request_of(0xC301, 4);
    register_block result = {};
    call_interrupt(0x0215, &request, &result);
    EXPECT_EQ(result.carry, 0);
    expect_armed_and_left_alone(4);
}

} // namespace
