// The Linux watchdog stand-in with its real system calls (watchdog_system.cpp), on the
// host's /dev/null. The C library's open, ioctl, write and close are wrapped at link time
// (-Wl,--wrap): the wrappers pass every call through and record, for the device's
// descriptor, the signal mask at the moment of the call. Only the watchdog ioctls, which
// /dev/null lacks, are answered by the wrapper as a watchdog driver would; sysfs paths are
// read from a scratch folder. No watchdog is ever opened.
#include <errno.h>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../platform/posix/watchdog.h"
#include "../platform/posix/watchdog_system.h"

namespace {

const char device_path[] = "/dev/null";
const char sysfs_prefix[] = "/sys/class/watchdog/";

struct device_call {
    std::string name; // "open", "support", "set", "keepalive", "write", "close"
    bool all_blocked; // every signal that can be blocked was blocked during the call
};

struct wrapped_device {
    int descriptor = -1;       // the device's descriptor while it is open
    int open_flags = 0;
    int open_error = 0;        // errno the open fails with; 0: the real open
    int set_error = 0;         // errno WDIOC_SETTIMEOUT fails with; 0: takes it
    std::string sysfs;         // the folder standing in for /sys/class/watchdog/
    std::vector<device_call> calls;
};
wrapped_device wrapped;

bool every_signal_blocked()
{
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    for (int number = 1; number < NSIG; ++number) {
        if (number == SIGKILL || number == SIGSTOP || (number > 31 && number < SIGRTMIN))
            continue; // cannot be blocked, or the C library's own
        if (sigismember(&now, number) != 1)
            return false;
    }
    return true;
}

void note_call(const char *name)
{
    wrapped.calls.push_back({name, every_signal_blocked()});
}

} // namespace

extern "C" {
int __real_open(const char *path, int flags, ...);
int __real_ioctl(int descriptor, unsigned long request, ...);
ssize_t __real_write(int descriptor, const void *data, size_t length);
int __real_close(int descriptor);

int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (strncmp(path, sysfs_prefix, sizeof sysfs_prefix - 1) == 0) {
        std::string moved = wrapped.sysfs + (path + sizeof sysfs_prefix - 1);
        return __real_open(moved.c_str(), flags, mode);
    }
    if (strcmp(path, device_path) != 0)
        return __real_open(path, flags, mode);
    note_call("open");
    wrapped.open_flags = flags;
    if (wrapped.open_error != 0) {
        errno = wrapped.open_error;
        return -1;
    }
    int descriptor = __real_open(path, flags, mode);
    wrapped.descriptor = descriptor;
    return descriptor;
}

int __wrap_ioctl(int descriptor, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (descriptor < 0 || descriptor != wrapped.descriptor)
        return __real_ioctl(descriptor, request, argument);
    if (fcntl(descriptor, F_GETFD) < 0)
        return -1; // not open: the kernel's EBADF
    switch (request) {
    case WDIOC_GETSUPPORT:
        note_call("support");
        memset(argument, 0, sizeof(watchdog_info));
        return 0;
    case WDIOC_SETTIMEOUT:
        note_call("set");
        if (wrapped.set_error != 0) {
            errno = wrapped.set_error;
            return -1;
        }
        return 0;
    case WDIOC_KEEPALIVE:
        note_call("keepalive");
        return 0;
    default:
        note_call("other ioctl");
        errno = ENOTTY;
        return -1;
    }
}

ssize_t __wrap_write(int descriptor, const void *data, size_t length)
{
    if (descriptor >= 0 && descriptor == wrapped.descriptor)
        note_call("write");
    return __real_write(descriptor, data, length);
}

int __wrap_close(int descriptor)
{
    if (descriptor >= 0 && descriptor == wrapped.descriptor) {
        note_call("close");
        wrapped.descriptor = -1;
    }
    return __real_close(descriptor);
}
}

namespace {

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// A sysfs folder watchdog<index> in the scratch folder.
void add_folder(int index, const std::string &dev, const std::string &nowayout,
                const std::string &max_timeout)
{
    std::string folder = wrapped.sysfs + "watchdog" + std::to_string(index) + "/";
    mkdir(folder.c_str(), 0755);
    write_file(folder + "dev", dev + "\n");
    write_file(folder + "min_timeout", "1\n");
    write_file(folder + "max_timeout", max_timeout + "\n");
    write_file(folder + "nowayout", nowayout + "\n");
}

std::string device_number_text()
{
    struct stat status;
    EXPECT_EQ(stat(device_path, &status), 0);
    return std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
}

struct system_layer : ::testing::Test {
    sigset_t before;
    void SetUp() override
    {
        char folder[] = "/tmp/kespa_sysfs_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        wrapped = wrapped_device{};
        wrapped.sysfs = std::string(folder) + "/";
        // A mask with one signal blocked, which every call must give back as it was.
        sigemptyset(&before);
        sigaddset(&before, SIGUSR2);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + wrapped.sysfs + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        sigset_t empty;
        sigemptyset(&empty);
        sigprocmask(SIG_SETMASK, &empty, nullptr);
    }

    void expect_mask_as_before()
    {
        sigset_t now;
        sigprocmask(SIG_BLOCK, nullptr, &now);
        for (int number = 1; number < NSIG; ++number) {
            if (number > 31 && number < SIGRTMIN)
                continue;
            EXPECT_EQ(sigismember(&now, number), sigismember(&before, number))
                << "signal " << number << " after the arming";
        }
    }

    std::string call_names()
    {
        std::string names;
        for (const device_call &call : wrapped.calls)
            names += (names.empty() ? "" : " ") + call.name;
        return names;
    }

    void expect_every_call_guarded()
    {
        for (const device_call &call : wrapped.calls)
            EXPECT_TRUE(call.all_blocked) << call.name << " while a signal could end the process";
    }
};

TEST_F(system_layer, blocking_blocks_every_signal_and_restoring_gives_the_mask_back)
{
    sigset_t saved;
    ASSERT_EQ(watchdog_system_block_signals(&saved), 0);
    EXPECT_TRUE(every_signal_blocked());
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGRTMIN})
        EXPECT_EQ(sigismember(&saved, number), number == SIGUSR2) << "saved mask, " << number;
    ASSERT_EQ(watchdog_system_restore_signals(&saved), 0);
    expect_mask_as_before();
}

// A refused setting on a device that can be stopped and on one that cannot: the open, the
// setting and the magic close all run with every signal blocked, and the mask comes back.
TEST_F(system_layer, a_refused_arming_runs_with_every_signal_blocked)
{
    wrapped.set_error = EINVAL;
    EXPECT_EQ(arm_watchdog_device(device_path, 5), refusal_delay_rejected);
    EXPECT_EQ(call_names(), "open support set write close");
    expect_every_call_guarded();
    expect_mask_as_before();
    EXPECT_EQ(wrapped.open_flags & O_ACCMODE, O_WRONLY);
    EXPECT_NE(wrapped.open_flags & O_NONBLOCK, 0) << "a FIFO named by mistake would hang";
    EXPECT_NE(wrapped.open_flags & O_CLOEXEC, 0) << "the interpreter would inherit the device";
    EXPECT_EQ(wrapped.descriptor, -1) << "left open after the refusal";
}

TEST_F(system_layer, an_arming_runs_with_every_signal_blocked_and_keeps_the_device)
{
    EXPECT_EQ(arm_watchdog_device(device_path, 5), watchdog_armed);
    EXPECT_EQ(call_names(), "open support set keepalive");
    expect_every_call_guarded();
    expect_mask_as_before();
    ASSERT_GT(wrapped.descriptor, 2);
    EXPECT_EQ(fcntl(wrapped.descriptor, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    __real_close(wrapped.descriptor);
}

// A machine with two watchdogs (a chipset's and a BMC's): the nowayout and the range of the
// device's own folder decide, whichever folder comes first.
TEST_F(system_layer, the_second_watchdogs_nowayout_is_read_from_its_own_folder)
{
    struct two_watchdogs {
        const char *name;
        const char *first_nowayout;
        const char *second_nowayout;
        uint8_t code;
        bool says_it_runs;
    };
    const two_watchdogs cases[] = {
        {"the device's own nowayout set", "0", "1", refusal_cannot_stop, true},
        {"only the other one's set", "1", "0", refusal_delay_rejected, false},
    };
    for (const two_watchdogs &c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = "rm -rf '" + wrapped.sysfs + "'*";
        ASSERT_EQ(system(command.c_str()), 0);
        add_folder(0, "246:0", c.first_nowayout, "30");
        add_folder(1, device_number_text(), c.second_nowayout, "2046");
        wrapped.calls.clear();
        wrapped.set_error = EINVAL;
        EXPECT_EQ(arm_watchdog_device(device_path, 5), c.code);
        EXPECT_EQ(std::string(watchdog_refusal_detail()).find("nowayout: it runs on") !=
                      std::string::npos,
                  c.says_it_runs)
            << watchdog_refusal_detail();
        EXPECT_EQ(call_names(), "open support set write close");
    }
    // The range too: 60 s, beyond the first one's 30, is opened and set; 2047 s, beyond the
    // device's own 2046, is refused before the open.
    wrapped.calls.clear();
    EXPECT_EQ(arm_watchdog_device(device_path, 60), refusal_delay_rejected);
    EXPECT_EQ(call_names(), "open support set write close");
    wrapped.calls.clear();
    EXPECT_EQ(arm_watchdog_device(device_path, 2047), refusal_delay_rejected);
    EXPECT_EQ(call_names(), "");
}

// The errnos of a failed open and the refusal each gives, the device never touched after.
TEST_F(system_layer, a_failed_open_gives_the_code_of_its_errno)
{
    struct failed_open {
        int error;
        uint8_t code;
    };
    const failed_open cases[] = {
        {EROFS, refusal_no_permission}, // the device node on a read-only file system
        {EACCES, refusal_no_permission}, {EPERM, refusal_no_permission},
        {ENOTDIR, refusal_no_device},    {ENXIO, refusal_no_device},
        {ENODEV, refusal_no_device},     {EBUSY, refusal_device_busy},
        {EMFILE, refusal_open_failed},
    };
    for (const failed_open &c : cases) {
        SCOPED_TRACE(strerrorname_np(c.error));
        wrapped.calls.clear();
        wrapped.open_error = c.error;
        EXPECT_EQ(arm_watchdog_device(device_path, 5), c.code);
        EXPECT_EQ(call_names(), "open");
        std::string expected = std::string(device_path) + ": " + strerror(c.error) + " (" +
                               strerrorname_np(c.error) + ")";
        EXPECT_EQ(watchdog_refusal_detail(), expected);
        expect_mask_as_before();
    }
}

} // namespace
