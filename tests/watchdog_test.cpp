// The BIOS watchdog service stand-in on Linux, against a scripted device and sysfs.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "../platform/posix/watchdog.h"
#include "../platform/posix/watchdog_system.h"
#include "../platform/services.h"
#include "fake_watchdog_system.h"

namespace {

// Gives each test a fresh fake and no device setting. The variable belongs to the whole process,
// so it is also removed afterwards; otherwise a test that sets it would redirect the ones that run
// later.
struct watchdog_device : ::testing::Test {
    void SetUp() override
    {
        reset_fake_watchdog();
        unsetenv("KESPA_WATCHDOG_DEVICE");
    }
    void TearDown() override { unsetenv("KESPA_WATCHDOG_DEVICE"); }
};

// Every call on the device came while no signal could end the process, and the mask is
// given back afterwards.
void expect_signals_guarded()
{
    // The fake does the counting at the moment of each call; here the sum is read once the arming
    // or release is over.
    EXPECT_EQ(fake.unguarded_calls, 0) << "a device call while signals could end the process";
    EXPECT_FALSE(fake.blocked) << "the signals stayed blocked";
}

// Checks the whole trace of a successful arming, whose last two calls must be "set" and
// "keepalive". It allows exactly one keepalive, so a test that scripts interrupted keepalives has
// to count them itself.
void expect_armed_and_left_alone(uint16_t seconds)
{
    // Fatal, because back() on an empty vector is undefined; the ASSERT leaves this helper, not
    // the test that called it.
    ASSERT_FALSE(fake.requested.empty());
    EXPECT_EQ(fake.requested.back(), seconds);
    EXPECT_EQ(fake.written, "") << "a write or magic close after the arming";
    // One keepalive after the setting, the last call on the device: a BMC takes the new
    // time-out only then; any later ping would refresh the watchdog.
    ASSERT_GE(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls.back(), "keepalive");
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), std::string("keepalive")), 1);
    // The ASSERT_GE above keeps this index from wrapping below zero.
    EXPECT_EQ(fake.calls[fake.calls.size() - 2], "set");
    EXPECT_EQ(watchdog_refusal_detail(), std::string()) << "a cause after an arming";
    EXPECT_EQ(fake.descriptors.size(), 1u);
    EXPECT_GT(*fake.descriptors.begin(), 2) << "the device on a standard descriptor";
    EXPECT_TRUE(fake.running);
    expect_signals_guarded();
}

// The end state of a refusal after the open: exactly one 'V' got through, no descriptor is left,
// and the fake no longer runs. A second 'V' or a keepalive written as data would make the text
// differ.
void expect_stopped_and_closed()
{
    EXPECT_EQ(fake.written, "V");
    EXPECT_TRUE(fake.descriptors.empty());
    EXPECT_FALSE(fake.running) << "a refusal left the watchdog running";
    expect_signals_guarded();
}

// For refusals decided from stat and sysfs alone. Opening a watchdog already starts it, so a
// refusal that comes before the open needs no magic close and leaves nothing running.
void expect_never_opened()
{
    EXPECT_EQ(fake.opens, 0) << "opened, and so started, before the refusal";
    EXPECT_EQ(fake.written, "");
    EXPECT_FALSE(fake.running);
}

// A watchdog node as stat and sysfs show it: the node's device number and the folder of
// /sys/class/watchdog that describes it (-1: none).
struct sysfs_node {
    // The numbers that stat reports for the node; they need not equal the dev text of its folder,
    // as the legacy node 10,130 with "246:0" shows.
    unsigned major;
    unsigned minor;
    // The index N in watchdogN. With -1 no folder is added and the four texts below are not used.
    int folder;
    // The raw contents of the sysfs files, line ends included, so that the parsing of the text is
    // tested as well.
    const char *dev;
    const char *min_timeout;
    const char *max_timeout;
    const char *nowayout;
};

// i6300esb as sysfs shows it: the legacy node 10,130 and /dev/watchdog0 (246:0).
const sysfs_node i6300esb = {10, 130, 0, "246:0\n", "1\n", "2046\n", "0\n"};
// The same device with nowayout set: the magic close cannot stop it once it has been opened.
const sysfs_node i6300esb_nowayout = {10, 130, 0, "246:0\n", "1\n", "2046\n", "1\n"};

// A fresh fake whose device is that node.
void set_up_node(const sysfs_node &node)
{
    // The reset comes first and wipes the script, so a test sets fields such as set_error or
    // nowayout after this call, not before it.
    reset_fake_watchdog();
    fake.major = node.major;
    fake.minor = node.minor;
    if (node.folder >= 0)
        add_sysfs_folder(node.folder, node.dev, node.min_timeout, node.max_timeout,
                         node.nowayout);
}

// The fake's requested list must hold a single entry: the delay is set once, as asked, without
// trying other values first.
TEST_F(watchdog_device, takes_the_exact_delay_and_keeps_the_device_open)
{
    const uint16_t delays[] = {1, 3, 10, 255};
    for (uint16_t seconds : delays) {
        set_up_node(i6300esb);
        EXPECT_EQ(arm_watchdog_device("/dev/watchdog", seconds), watchdog_armed);
        EXPECT_EQ(fake.requested.size(), 1u);
        EXPECT_EQ(fake.stat_path, "/dev/watchdog");
        expect_armed_and_left_alone(seconds);
    }
}

// A node and the delays its range lets through; the delays just outside them are refused
// before the open.
struct range_case {
    // The bounds are inclusive: for 1 to 60 the test tries 0, 1, 60 and 61, and expects the middle
    // two to arm.
    const char *name;
    sysfs_node node;
    uint16_t lowest;
    uint16_t highest;
};

TEST_F(watchdog_device, the_range_in_sysfs_decides_before_the_open)
{
    const range_case cases[] = {
        {"the legacy node's folder", {10, 130, 0, "246:0\n", "1\n", "60\n", "0\n"}, 1, 60},
        {"a range of 5 to 120", {246, 1, 1, "246:1\n", "5\n", "120\n", "0\n"}, 5, 120},
        {"nowayout, no line ends", {246, 1, 3, "246:1", "1", "30", "1"}, 1, 30},
        {"max_timeout 0: no range", {10, 130, 0, "246:0\n", "1\n", "0\n", "0\n"}, 1, 65535},
        {"an unreadable range", {10, 130, 0, "246:0\n", "1\n", "sixty\n", "0\n"}, 1, 65535},
        {"another device's folder", {246, 1, 0, "246:10\n", "1\n", "60\n", "0\n"}, 1, 65535},
        {"no folder at all (ib700)", {10, 130, -1, "", "", "", ""}, 1, 65535},
    };
    for (const range_case &c : cases) {
        for (unsigned seconds : {c.lowest - 1u, c.lowest + 0u, c.highest + 0u, c.highest + 1u}) {
            if (seconds > 0xFFFF)
                continue;
            SCOPED_TRACE(testing::Message() << c.name << ": " << seconds << " s");
            set_up_node(c.node);
            uint8_t code = arm_watchdog_device("/dev/watchdog1", static_cast<uint16_t>(seconds));
            if (seconds >= c.lowest && seconds <= c.highest) {
                EXPECT_EQ(code, watchdog_armed);
                expect_armed_and_left_alone(static_cast<uint16_t>(seconds));
            } else {
                EXPECT_EQ(code, refusal_delay_rejected);
                expect_never_opened();
            }
        }
    }
}

// One refusal that needs no open. The rows with a stat_error leave character_device true unless
// the file type is the point, so that a single cause decides the code.
struct before_open_case {
    const char *name;
    uint16_t seconds;
    int stat_error;
    bool character_device;
    bool folder; // sysfs has the device's folder (range 1..2046, nowayout)
    uint8_t code;
};

TEST_F(watchdog_device, what_is_known_before_the_open_is_refused_without_it)
{
    const before_open_case cases[] = {
        {"a delay of 0", 0, 0, true, true, refusal_delay_rejected},
        {"a delay of 0 without sysfs (ib700 fires at once)", 0, 0, true, false,
         refusal_delay_rejected},
        {"no such node", 3, ENOENT, true, false, refusal_no_device},
        {"no such folder", 3, ENOTDIR, true, true, refusal_no_device},
        {"no search permission", 3, EACCES, true, true, refusal_no_permission},
        {"a loop of links", 3, ELOOP, true, false, refusal_open_failed},
        {"a regular file or a FIFO", 3, 0, false, false, refusal_not_a_watchdog},
    };
    for (const before_open_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder)
            set_up_node(i6300esb_nowayout);
        else
            reset_fake_watchdog();
        fake.stat_error = c.stat_error;
        fake.character_device = c.character_device;
        EXPECT_EQ(arm_watchdog_device("/dev/watchdog", c.seconds), c.code);
        expect_never_opened();
    }
}

// One answer of the driver to the setting. With set_error 0 the time-out in taken decides: 7 asked
// and 8 taken gives watchdog_timeout_changed. With an error, the errno picks the code.
struct refused_setting {
    const char *name;
    uint16_t seconds;
    int set_error;
    int taken;
    uint8_t code;
};

const refused_setting refused_settings[] = {
    {"rounded up", 7, 0, 8, refusal_timeout_changed},
    {"clamped", 255, 0, 120, refusal_timeout_changed},
    {"out of range (ib700 31)", 31, EINVAL, -1, refusal_delay_rejected},
    {"taken as 0", 10, 0, 0, refusal_timeout_changed},
    {"fixed timeout", 10, EOPNOTSUPP, -1, refusal_timeout_fixed},
    {"no such ioctl", 10, ENOTTY, -1, refusal_timeout_fixed},
    {"device error", 10, EIO, -1, refusal_setting_failed},
};

TEST_F(watchdog_device, a_refused_setting_stops_the_watchdog_the_open_started)
{
    for (const refused_setting &c : refused_settings) {
        SCOPED_TRACE(c.name);
        // No sysfs folder is added, so no range is known and each of these delays gets past the
        // checks before the open to the driver.
        reset_fake_watchdog();
        fake.set_error = c.set_error;
        fake.taken = c.taken;
        EXPECT_EQ(arm_watchdog_device("/dev/watchdog", c.seconds), c.code);
        EXPECT_EQ(fake.requested.size(), 1u);
        expect_stopped_and_closed();
    }
}

TEST_F(watchdog_device, a_refusal_after_the_open_of_a_nowayout_device_says_it_runs)
{
    for (const refused_setting &c : refused_settings) {
        SCOPED_TRACE(c.name);
        set_up_node(i6300esb_nowayout);
        fake.nowayout = true;
        fake.set_error = c.set_error;
        fake.taken = c.taken;
        EXPECT_EQ(arm_watchdog_device("/dev/watchdog", c.seconds), refusal_cannot_stop);
        EXPECT_EQ(fake.written, "V") << "the magic close is tried all the same";
        EXPECT_TRUE(fake.descriptors.empty());
        expect_signals_guarded();
    }
}

TEST_F(watchdog_device, a_failed_magic_close_says_the_watchdog_may_run)
{
    // The error told is the first step's that failed; under nowayout the code says that it
    // runs, whatever failed besides.
    struct stop_fault {
        const char *name;
        int write_error;
        int close_error;
        const char *told;
    };
    const stop_fault cases[] = {{"the 'V' not written", EIO, 0, "(EIO)"},
                                {"the close failed", 0, EBADF, "(EBADF)"},
                                {"both", ENOSPC, EINTR, "(ENOSPC)"}};
    for (const stop_fault &c : cases) {
        for (bool nowayout : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (nowayout ? ", nowayout" : ""));
            set_up_node(nowayout ? i6300esb_nowayout : i6300esb);
            fake.nowayout = nowayout;
            fake.set_error = EINVAL;
            fake.write_error = c.write_error;
            fake.close_error = c.close_error;
            EXPECT_EQ(arm_watchdog_device("/dev/watchdog", 300),
                      nowayout ? refusal_cannot_stop : refusal_stop_failed);
            EXPECT_TRUE(fake.descriptors.empty()) << "the descriptor was left open";
            std::string detail = watchdog_refusal_detail();
            if (!nowayout) {
                EXPECT_NE(detail.find(std::string("the magic close failed: ")), std::string::npos)
                    << detail;
                EXPECT_EQ(detail.substr(detail.size() - strlen(c.told)), c.told) << detail;
            }
            expect_signals_guarded();
        }
    }
}

TEST_F(watchdog_device, what_does_not_answer_as_a_watchdog_is_closed_untouched)
{
    // /dev/tty, /dev/null, a serial port: a character device without the watchdog ioctls.
    fake.major = 5;
    fake.minor = 0;
    fake.watchdog = false;
    EXPECT_EQ(arm_watchdog_device("/dev/tty", 3), refusal_not_a_watchdog);
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(fake.written, "") << "something written into what is no watchdog";
    EXPECT_TRUE(fake.requested.empty());
    EXPECT_TRUE(fake.descriptors.empty());
    expect_signals_guarded();
}

TEST_F(watchdog_device, the_device_never_stays_on_a_standard_descriptor)
{
    for (int standard : {0, 1, 2}) {
        SCOPED_TRACE(standard);
        reset_fake_watchdog();
        fake.opened_as = standard;
        EXPECT_EQ(arm_watchdog_device("/dev/watchdog", 4), watchdog_armed);
        EXPECT_EQ(fake.descriptors.count(standard), 0u) << "left on the standard descriptor";
        expect_armed_and_left_alone(4);
    }

    // No descriptor above 2 to be had: refused, and a watchdog is stopped first.
    reset_fake_watchdog();
    fake.opened_as = 1;
    fake.duplicate_error = EMFILE;
    EXPECT_EQ(arm_watchdog_device("/dev/watchdog", 4), refusal_open_failed);
    EXPECT_TRUE(fake.requested.empty());
    expect_stopped_and_closed();

    reset_fake_watchdog();
    fake.opened_as = 1;
    fake.duplicate_error = EMFILE;
    fake.watchdog = false;
    EXPECT_EQ(arm_watchdog_device("/dev/tty", 4), refusal_not_a_watchdog);
    EXPECT_EQ(fake.written, "");
    EXPECT_TRUE(fake.descriptors.empty());
}

// Pairs the errno of the open with the refusal code; the interrupt test further down uses it as
// well.
struct refused_open {
    int open_error;
    uint8_t code;
};

TEST_F(watchdog_device, a_failed_open_is_refused_without_touching_the_device)
{
    const refused_open cases[] = {
        {ENOENT, refusal_no_device},     {ENODEV, refusal_no_device},
        {ENXIO, refusal_no_device},      {EACCES, refusal_no_permission},
        {EPERM, refusal_no_permission},  {EBUSY, refusal_device_busy},
        {EMFILE, refusal_open_failed},
    };
    for (const refused_open &c : cases) {
        SCOPED_TRACE(strerror(c.open_error));
        reset_fake_watchdog();
        fake.open_error = c.open_error;
        EXPECT_EQ(arm_watchdog_device("/dev/watchdog", 3), c.code);
        EXPECT_TRUE(fake.requested.empty());
        EXPECT_EQ(fake.written, "");
        EXPECT_EQ(fake.closes, 0);
        expect_signals_guarded();
    }
}

// The arming must put back the mask it found instead of unblocking outright. Here the signals are
// blocked beforehand, so they are still blocked after the one restore.
TEST_F(watchdog_device, signals_blocked_before_stay_blocked)
{
    sigset_t saved;
    watchdog_system_block_signals(&saved); // the fake's mask: blocked from here
    EXPECT_EQ(arm_watchdog_device("/dev/watchdog", 3), watchdog_armed);
    EXPECT_TRUE(fake.blocked);
    EXPECT_EQ(fake.restores, 1);
}

TEST_F(watchdog_device, interrupted_calls_are_repeated_with_the_same_request)
{
    fake.open_interruptions = 2;
    fake.support_interruptions = 2;
    fake.set_interruptions = 2;
    EXPECT_EQ(arm_watchdog_device("/dev/watchdog", 5), watchdog_armed);
    EXPECT_EQ(fake.opens, 3);
    EXPECT_EQ(fake.support_calls, 3);
    EXPECT_EQ(fake.requested, (std::vector<int>{5, 5, 5}));
    expect_armed_and_left_alone(5);

    reset_fake_watchdog();
    fake.set_error = EINVAL;
    fake.write_interruptions = 2;
    EXPECT_EQ(arm_watchdog_device("/dev/watchdog", 200), refusal_delay_rejected);
    expect_stopped_and_closed();
}

TEST_F(watchdog_device, the_setting_names_the_device_and_empty_means_none)
{
    EXPECT_STREQ(watchdog_device_path(), "/dev/watchdog");
    setenv("KESPA_WATCHDOG_DEVICE", "/dev/watchdog1", 1);
    EXPECT_STREQ(watchdog_device_path(), "/dev/watchdog1");
    setenv("KESPA_WATCHDOG_DEVICE", "", 1);
    EXPECT_STREQ(watchdog_device_path(), "");
    EXPECT_EQ(arm_watchdog_device("", 3), refusal_no_device);
    EXPECT_EQ(fake.stats, 0);
    EXPECT_EQ(fake.opens, 0);
}

// Puts the function into ax and the delay into bx. The other registers get distinct values, so
// that a register cleared, overwritten or swapped by the service is seen.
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

// Compares what the service must hand back untouched; ax and the carry hold the answer and are
// checked by the callers.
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
    // A value the service does not give, so the 0 expected below must have been written by the
    // call.
    result.carry = 7;
    call_interrupt(0x15, &request, &result);
    EXPECT_EQ(result.carry, 0);
    // On success ax comes back as it was sent; a refusal replaces AH with its code.
    EXPECT_EQ(result.ax, 0xC301);
    expect_registers_kept(request, result);
    EXPECT_EQ(fake.opened_path, "/dev/watchdog1");
    expect_armed_and_left_alone(10);
}

TEST_F(watchdog_device, a_refusal_sets_the_carry_and_its_code_in_ah)
{
    const refused_open cases[] = {{ENOENT, refusal_no_device}, {EBUSY, refusal_device_busy}};
    for (const refused_open &c : cases) {
        reset_fake_watchdog();
        fake.open_error = c.open_error;
        register_block request = request_of(0xC301, 3);
        register_block result = {};
        call_interrupt(0x15, &request, &result);
        EXPECT_EQ(result.carry, 1);
        EXPECT_EQ(result.ax, (c.code << 8) | 0x01);
        expect_registers_kept(request, result);
        EXPECT_EQ(fake.opened_path, "/dev/watchdog");
    }

    reset_fake_watchdog();
    setenv("KESPA_WATCHDOG_DEVICE", "", 1);
    register_block request = request_of(0xC301, 3);
    register_block result = {};
    call_interrupt(0x15, &request, &result);
    EXPECT_EQ(result.carry, 1);
    EXPECT_EQ(result.ax, (refusal_no_device << 8) | 0x01);
    EXPECT_EQ(fake.opens, 0) << "an empty setting fell back to a device";
}

TEST_F(watchdog_device, every_other_request_is_answered_as_by_a_bios_without_it)
{
    struct other_request {
        uint16_t interrupt_number;
        uint16_t ax;
    };
    // The rows differ from the arming request in AL, in AH or in the interrupt number. 0x0115 has
    // the low byte 15h and is thus the disable request once more.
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
        // AH is 0x86 and AL is kept: 0xC300 gives 0x8600, and 0xC401 gives 0x8601.
        EXPECT_EQ(result.ax, 0x8600 | (c.ax & 0xFF));
        expect_registers_kept(request, result);
        EXPECT_EQ(fake.stats, 0);
        EXPECT_EQ(fake.opens, 0);
    }
}

TEST_F(watchdog_device, only_the_low_byte_names_the_interrupt)
{
    register_block request = request_of(0xC301, 4);
    register_block result = {};
    // The high byte 02h is dropped, which leaves 15h; the delay of 4 s from bx is armed as usual.
    call_interrupt(0x0215, &request, &result);
    EXPECT_EQ(result.carry, 0);
    expect_armed_and_left_alone(4);
}

} // namespace

TEST_F(watchdog_device, the_keepalive_that_starts_the_delay)
{
    struct keepalive_case {
        const char *name;
        int error;
        int interruptions;
        uint8_t code;
    };
    const keepalive_case cases[] = {
        {"taken", 0, 0, watchdog_armed},
        {"interrupted, then taken", 0, 2, watchdog_armed},
        {"no such ioctl: the setting pinged", EOPNOTSUPP, 0, watchdog_armed},
        {"unknown to the driver", ENOTTY, 0, watchdog_armed},
        {"failed", EIO, 0, refusal_setting_failed},
    };
    for (const keepalive_case &c : cases) {
        SCOPED_TRACE(c.name);
        set_up_node(i6300esb);
        fake.keepalive_error = c.error;
        fake.keepalive_interruptions = c.interruptions;
        EXPECT_EQ(arm_watchdog_device("/dev/watchdog", 6), c.code);
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), std::string("keepalive")),
                  1 + c.interruptions);
        if (c.code == watchdog_armed) {
            EXPECT_TRUE(fake.running);
            EXPECT_EQ(fake.calls.back(), "keepalive");
        } else {
            expect_stopped_and_closed();
            EXPECT_EQ(watchdog_refusal_detail(),
                      std::string("/dev/watchdog: the keepalive that starts the delay failed: "
                                  "Input/output error (EIO)"));
        }
    }
}

// What the reason line gets from the stand-in, for each cause.
TEST_F(watchdog_device, each_refusal_says_its_cause)
{
    struct cause_case {
        const char *name;
        std::function<void()> script;
        uint16_t seconds;
        uint8_t code;
        const char *detail;
    };
    const cause_case cases[] = {
        {"missing", [] { fake.stat_error = ENOENT; }, 5, refusal_no_device,
         "/dev/watchdog: No such file or directory (ENOENT)"},
        {"no permission", [] { fake.open_error = EACCES; }, 5, refusal_no_permission,
         "/dev/watchdog: Permission denied (EACCES)"},
        {"busy", [] { fake.open_error = EBUSY; }, 5, refusal_device_busy,
         "/dev/watchdog: Device or resource busy (EBUSY)"},
        {"no character device", [] { fake.character_device = false; }, 5,
         refusal_not_a_watchdog, "/dev/watchdog is no character device"},
        {"no watchdog", [] { fake.watchdog = false; }, 5, refusal_not_a_watchdog,
         "/dev/watchdog does not answer as a watchdog: Inappropriate ioctl for device (ENOTTY)"},
        {"0", [] {}, 0, refusal_delay_rejected, "/dev/watchdog: 0 s is no time-out"},
        {"out of the range in sysfs", [] { set_up_node(i6300esb); }, 2047,
         refusal_delay_rejected, "/dev/watchdog: the driver's range is 1 to 2046 s"},
        {"refused by the driver", [] { fake.set_error = EINVAL; }, 31, refusal_delay_rejected,
         "/dev/watchdog: the driver refused 31 s: Invalid argument (EINVAL)"},
        {"fixed", [] { fake.set_error = EOPNOTSUPP; }, 5, refusal_timeout_fixed,
         "/dev/watchdog: the driver refused 5 s: Operation not supported (EOPNOTSUPP)"},
        {"rounded", [] { fake.taken = 12; }, 11, refusal_timeout_changed,
         "/dev/watchdog: the driver took 12 s for 11 s"},
        {"nowayout",
         [] {
             set_up_node(i6300esb_nowayout);
             fake.nowayout = true;
             fake.taken = 12;
         },
         11, refusal_cannot_stop,
         "/dev/watchdog: the driver took 12 s for 11 s; nowayout: it runs on with its own "
         "time-out (iTCO: twice it)"},
        {"stop failed",
         [] {
             fake.set_error = EINVAL;
             fake.write_error = EIO;
         },
         31, refusal_stop_failed,
         "/dev/watchdog: the driver refused 31 s: Invalid argument (EINVAL); the magic close "
         "failed: Input/output error (EIO)"},
    };
    for (const cause_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_fake_watchdog();
        c.script();
        EXPECT_EQ(arm_watchdog_device("/dev/watchdog", c.seconds), c.code);
        EXPECT_EQ(watchdog_refusal_detail(), std::string(c.detail));
        // Through the interrupt as the logic sees it.
        reset_fake_watchdog();
        c.script();
        register_block request = {0xC301, c.seconds, 0, 0, 0, 0, 0};
        register_block result = {};
        call_interrupt(0x15, &request, &result);
        EXPECT_EQ(result.carry, 1);
        EXPECT_EQ(result.ax >> 8, c.code);
        EXPECT_EQ(refusal_detail(), std::string(c.detail));
    }
    setenv("KESPA_WATCHDOG_DEVICE", "", 1);
    register_block request = {0xC301, 5, 0, 0, 0, 0, 0};
    register_block result = {};
    call_interrupt(0x15, &request, &result);
    EXPECT_EQ(refusal_detail(), std::string("KESPA_WATCHDOG_DEVICE is set, and empty"));
    // Another request says nothing of the watchdog.
    request.ax = 0xC300;
    call_interrupt(0x15, &request, &result);
    EXPECT_EQ(result.carry, 1);
    EXPECT_EQ(refusal_detail(), std::string());
}

// The end of a run that the watchdog did not end: the magic close stops it, with every
// signal held off; what cannot be stopped is told as running on.
TEST_F(watchdog_device, the_end_of_an_armed_run_stops_the_watchdog_or_says_it_runs)
{
    struct end_case {
        const char *name;
        const sysfs_node &node;
        bool nowayout;
        int write_error;
        int close_error;
        const char *state; // sysfs "state" after the close, or nullptr
        release_outcome outcome;
        bool runs;         // the fake watchdog still runs
    };
    const end_case cases[] = {
        {"stops", i6300esb, false, 0, 0, "inactive\n", release_outcome::stopped, false},
        {"nowayout in sysfs", i6300esb_nowayout, true, 0, 0, nullptr, release_outcome::runs_on,
         true},
        {"nowayout sysfs does not show, still active", i6300esb, true, 0, 0, "active\n",
         release_outcome::runs_on, true},
        {"the 'V' not written", i6300esb, false, EIO, 0, nullptr, release_outcome::may_run_on,
         true},
        {"the close failed", i6300esb, false, 0, EIO, nullptr, release_outcome::may_run_on,
         false},
    };
    for (const end_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The armed device is remembered beyond a single test. Releasing it before set_up_node
        // lets the reset wipe whatever the release recorded in the fake.
        release_armed_watchdog(); // what an earlier test left armed
        set_up_node(c.node);
        fake.nowayout = c.nowayout;
        ASSERT_EQ(arm_watchdog_device("/dev/watchdog", 10), watchdog_armed);
        EXPECT_EQ(std::string(armed_watchdog_text()), "/dev/watchdog: Fake WDT, armed for 10 s");
        // Set after the arming, so that just the release meets these errors.
        fake.write_error = c.write_error;
        fake.close_error = c.close_error;
        // Both nodes in the table use folder 0. In the row where sysfs shows nowayout as 0, the
        // text "active" is the one sign that the watchdog did not stop.
        if (c.state != nullptr)
            fake.sysfs["/sys/class/watchdog/watchdog0/state"] = c.state;
        // Drops the record of the arming, so the checks below see the calls of the release alone.
        fake.calls.clear();
        fake.unguarded_calls = 0;
        EXPECT_EQ(release_armed_watchdog(), c.outcome);
        EXPECT_EQ(fake.written, c.write_error == 0 ? "V" : "");
        // The attempt is looked up in the calls, because a failed write leaves written empty.
        EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), "write"), fake.calls.end());
        EXPECT_TRUE(fake.descriptors.empty());
        EXPECT_EQ(fake.running, c.runs);
        EXPECT_EQ(fake.unguarded_calls, 0) << "a signal could have ended it midway";
        // The device is forgotten after one release whatever its outcome, so a second one touches
        // nothing and the text is empty.
        EXPECT_EQ(release_armed_watchdog(), release_outcome::none) << "released twice";
        EXPECT_EQ(std::string(armed_watchdog_text()), "");
    }
}
