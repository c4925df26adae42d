// Benchmark-only LD_PRELOAD shim for the host kespa: counts what reaches standard output and
// notes when the watchdog device is first looked up (the interrupt request: the stat before
// the open) and the CPU time used by then, counts the readings of the clock after it (two in
// each pass of the countdown) and the commits of standard output, then writes the figures to
// the file that KESPA_BENCH_STATS names when the program ends through _exit. It changes
// nothing the program does: every call goes on to the real one.
// A commit is any call that asks the system to put standard output's file on the disk,
// through whichever descriptor or mapping: fsync, fdatasync, sync_file_range, msync, syncfs
// of its file system, sync, and a write to it opened with O_SYNC or O_DSYNC. A commit
// made by a raw system call or io_uring passes unseen.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace {

struct figures {
    unsigned long writes;
    unsigned long writes_before_request;
    unsigned long bytes;
    unsigned long bytes_before_request;
    long long request_monotonic_ns;
    long long request_realtime_ns;
    unsigned long clock_readings_after_request;
    unsigned long commits;
    long long request_cpu_ns;
};

figures seen;

long long now_ns(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void note_request(const char *path)
{
    const char *device = getenv("KESPA_WATCHDOG_DEVICE");
    if (device != nullptr && path != nullptr && strcmp(path, device) == 0 &&
        seen.request_monotonic_ns == 0) {
        seen.request_monotonic_ns = now_ns(CLOCK_MONOTONIC);
        seen.request_realtime_ns = now_ns(CLOCK_REALTIME);
        seen.request_cpu_ns = now_ns(CLOCK_PROCESS_CPUTIME_ID);
        seen.writes_before_request = seen.writes;
        seen.bytes_before_request = seen.bytes;
        // Written at once, for runs that are stopped before they end.
        const char *early = getenv("KESPA_BENCH_REQUEST_STATS");
        const char *exec_stamp = getenv("KESPA_BENCH_EXEC_NS");
        FILE *out = early != nullptr ? fopen(early, "w") : nullptr;
        if (out != nullptr) {
            fprintf(out, "{\"request_monotonic_ns\": %lld, \"exec_ns\": %s}\n",
                    seen.request_monotonic_ns, exec_stamp != nullptr ? exec_stamp : "0");
            fclose(out);
        }
    }
}

// Standard output's file, where it is on a disk: a pipe, a terminal or /dev/null has nothing
// to commit.
bool output_on_disk(struct stat *output)
{
    return fstat(1, output) == 0 && (S_ISREG(output->st_mode) || S_ISBLK(output->st_mode));
}

bool output_file(const struct stat &file)
{
    struct stat output;
    return output_on_disk(&output) && file.st_dev == output.st_dev && file.st_ino == output.st_ino;
}

bool is_output(int descriptor)
{
    struct stat file;
    return fstat(descriptor, &file) == 0 && output_file(file);
}

// Whether descriptor's file system holds standard output's file.
bool holds_output(int descriptor)
{
    struct stat file;
    struct stat output;
    return fstat(descriptor, &file) == 0 && output_on_disk(&output) && file.st_dev == output.st_dev;
}

// Whether the mapping at address is of standard output's file (/proc/self/maps: "start-end
// perms offset major:minor inode path").
bool maps_output(const void *address)
{
    FILE *maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return false;
    unsigned long at = reinterpret_cast<unsigned long>(address);
    unsigned long start, end, inode;
    unsigned major, minor;
    bool found = false;
    while (fscanf(maps, "%lx-%lx %*s %*s %x:%x %lu", &start, &end, &major, &minor, &inode) == 5) {
        if (at >= start && at < end) {
            struct stat file = {};
            file.st_dev = makedev(major, minor);
            file.st_ino = inode;
            found = output_file(file);
            break;
        }
        int c;
        while ((c = fgetc(maps)) != EOF && c != '\n') {
        }
    }
    fclose(maps);
    return found;
}

void note_commit(bool of_output)
{
    if (of_output)
        ++seen.commits;
}

// The mode follows the flags only where the call may create a file.
mode_t creation_mode(int flags, va_list rest)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
}

template <typename function>
function real(const char *name)
{
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    mode_t mode = creation_mode(flags, rest);
    va_end(rest);
    note_request(path);
    static auto next = real<int (*)(const char *, int, ...)>("open");
    return next(path, flags, mode);
}

// On 64-bit Linux open64 is open: glibc exports the one function under both names.
static_assert(sizeof(off_t) == 8 && sizeof(long) == 8, "open64 differs from open here");
int open64(const char *path, int flags, ...) __attribute__((alias("open")));

int openat(int directory, const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    mode_t mode = creation_mode(flags, rest);
    va_end(rest);
    note_request(path);
    static auto next = real<int (*)(int, const char *, int, ...)>("openat");
    return next(directory, path, flags, mode);
}

// The arming looks the device up (stat) before it opens it: the first of the two is the
// request.
int stat(const char *path, struct stat *status)
{
    note_request(path);
    static auto next = real<int (*)(const char *, struct stat *)>("stat");
    return next(path, status);
}

int stat64(const char *path, struct stat64 *status)
{
    note_request(path);
    static auto next = real<int (*)(const char *, struct stat64 *)>("stat64");
    return next(path, status);
}

ssize_t write(int descriptor, const void *data, size_t length)
{
    static auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
    ssize_t written = next(descriptor, data, length);
    // No clock reading here: it would slow every pass that it counts. The flags' system call
    // costs one a write, and the countdown writes once a second of its clock.
    if (descriptor == 1) {
        ++seen.writes;
        if (written > 0)
            seen.bytes += static_cast<unsigned long>(written);
    }
    int flags = fcntl(descriptor, F_GETFL);
    if (flags != -1 && (flags & (O_SYNC | O_DSYNC)) != 0)
        note_commit(is_output(descriptor));
    return written;
}

int clock_gettime(clockid_t clock, timespec *time)
{
    static auto next = real<int (*)(clockid_t, timespec *)>("clock_gettime");
    if (seen.request_monotonic_ns != 0)
        ++seen.clock_readings_after_request;
    return next(clock, time);
}

int fsync(int descriptor)
{
    static auto next = real<int (*)(int)>("fsync");
    note_commit(is_output(descriptor));
    return next(descriptor);
}

int fdatasync(int descriptor)
{
    static auto next = real<int (*)(int)>("fdatasync");
    note_commit(is_output(descriptor));
    return next(descriptor);
}

int sync_file_range(int descriptor, off64_t offset, off64_t length, unsigned int flags)
{
    static auto next = real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    note_commit((flags & SYNC_FILE_RANGE_WRITE) != 0 && is_output(descriptor));
    return next(descriptor, offset, length, flags);
}

int msync(void *address, size_t length, int flags)
{
    static auto next = real<int (*)(void *, size_t, int)>("msync");
    note_commit((flags & MS_SYNC) != 0 && maps_output(address));
    return next(address, length, flags);
}

int syncfs(int descriptor)
{
    static auto next = real<int (*)(int)>("syncfs");
    note_commit(holds_output(descriptor));
    return next(descriptor);
}

void sync()
{
    static auto next = real<void (*)()>("sync");
    note_commit(holds_output(1));
    next();
}

[[noreturn]] void _exit(int status)
{
    long long exit_ns = now_ns(CLOCK_MONOTONIC);
    long long exit_cpu_ns = now_ns(CLOCK_PROCESS_CPUTIME_ID);
    const char *target = getenv("KESPA_BENCH_STATS");
    if (target != nullptr) {
        FILE *out = fopen(target, "w");
        const char *exec_stamp = getenv("KESPA_BENCH_EXEC_NS");
        if (out != nullptr) {
            fprintf(out,
                    "{\"writes\": %lu, \"writes_before_request\": %lu, \"bytes\": %lu, "
                    "\"bytes_before_request\": %lu, \"exit_ns\": %lld, \"request_monotonic_ns\": %lld, "
                    "\"request_realtime_ns\": %lld, \"exec_ns\": %s, \"status\": %d, "
                    "\"clock_readings_after_request\": %lu, \"commits\": %lu, "
                    "\"request_cpu_ns\": %lld, \"exit_cpu_ns\": %lld}\n",
                    seen.writes, seen.writes_before_request, seen.bytes, seen.bytes_before_request, exit_ns,
                    seen.request_monotonic_ns, seen.request_realtime_ns,
                    exec_stamp != nullptr ? exec_stamp : "0", status,
                    seen.clock_readings_after_request, seen.commits, seen.request_cpu_ns,
                    exit_cpu_ns);
            fclose(out);
        }
    }
    static auto next = real<void (*)(int)>("_exit");
    next(status);
    __builtin_unreachable();
}
}
