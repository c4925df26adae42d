// The run record of a POSIX host: /var/lib/kespa/last-run, or the file KESPA_RECORD names.
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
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

// The lines not yet in the file. A write to a file can wait for the file system's journal
// for seconds while a commit is under way: the countdown only adds here, and the commit
// (write_pending_record, mostly on the commit thread) writes them out before it syncs.
pthread_mutex_t pending_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t writing_lock = PTHREAD_MUTEX_INITIALIZER;
char pending[8192];
size_t pending_used = 0;
size_t pending_written = 0;
bool record_failed = false;

const char *record_path()
{
    const char *setting = getenv("KESPA_RECORD");
    return setting != nullptr && setting[0] != '\0' ? setting : default_record;
}

// Why the record could not be begun ("" before any failure): set by begin_record, or read
// back from this boot's mark by read_record.
char failure[320] = "";

void set_failure(const char *path, const char *why)
{
    snprintf(failure, sizeof failure, "%s: %s", path, why);
}

const char *open_failure(int error)
{
    switch (error) {
    case EROFS:
        return "the file system is read-only";
    case EACCES:
    case EPERM:
        return "no permission to write it";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "the disk is full";
    case ELOOP:
        return "it is a symbolic link, which a record is never written through";
    case EISDIR:
    case ENXIO:
        return "it is not a regular file";
    case ENOENT:
    case ENOTDIR:
        return "its folder does not exist";
    default:
        return strerror(error);
    }
}

// The mark of this boot (/run is a tmpfs: gone at the next boot), one a record path, so
// that another path's run neither sets nor clears it: "<path>\n<failure>\n".
const char mark_folder[] = "/run/kespa";

void mark_path(const char *path, char *out, size_t size)
{
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const char *at = path; *at != '\0'; ++at)
        hash = (hash ^ static_cast<unsigned char>(*at)) * 1099511628211ull;
    snprintf(out, size, "%s/lost-%016llx", mark_folder, static_cast<unsigned long long>(hash));
}

void leave_mark(const char *path)
{
    char mark[64];
    mark_path(path, mark, sizeof mark);
    mkdir(mark_folder, 0755);
    int descriptor = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0)
        return;
    // A mark that could not be written whole (a file size limit) is no mark.
    if (dprintf(descriptor, "%s\n%s\n", path, failure) < 0)
        unlink(mark);
    close(descriptor);
}

void clear_mark(const char *path)
{
    char mark[64];
    mark_path(path, mark, sizeof mark);
    unlink(mark);
}

// Opens path as a record may be opened: never through a link, never waiting on a FIFO or a
// device, a regular file only. -1 with errno set otherwise (EISDIR for what is not a file).
int open_regular(const char *path, int flags)
{
    int descriptor =
        open(path, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (descriptor < 0)
        return -1;
    struct stat status = {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        errno = EISDIR;
        return -1;
    }
    return descriptor;
}

// Reads at most capacity bytes of a regular file; -1 when it cannot be read.
long read_regular(const char *path, char *buffer, size_t capacity)
{
    int descriptor = open_regular(path, O_RDONLY);
    if (descriptor < 0)
        return -1;
    size_t used = 0;
    while (used < capacity) {
        ssize_t count = TEMP_FAILURE_RETRY(read(descriptor, buffer + used, capacity - used));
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

// Whether this boot's mark says the latest run could not begin path's record; its failure
// is then record_failure's.
bool marked_lost(const char *path)
{
    char mark[64];
    char text[sizeof failure + 4096];
    mark_path(path, mark, sizeof mark);
    long length = read_regular(mark, text, sizeof text - 1);
    if (length <= 0)
        return false;
    text[length] = '\0';
    size_t path_length = strlen(path);
    if (strncmp(text, path, path_length) != 0 || text[path_length] != '\n')
        return false;
    const char *why = text + path_length + 1;
    snprintf(failure, sizeof failure, "%.*s", static_cast<int>(strcspn(why, "\n")), why);
    return true;
}

ssize_t write_all(int descriptor, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t written = TEMP_FAILURE_RETRY(write(descriptor, data, length));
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
    int folder_error = 0;
    if (path == default_record && mkdir(record_folder, 0755) != 0 && errno != EEXIST)
        folder_error = errno; // a read-only /var/lib: why the folder is missing
    // Not through a link someone else put there: the program runs as root. Not truncated
    // before the lock is held: a run still counting keeps its record.
    int descriptor = open_regular(path, O_WRONLY | O_CREAT);
    if (descriptor < 0) {
        set_failure(path, open_failure(errno == ENOENT && folder_error != 0 ? folder_error
                                                                             : errno));
        leave_mark(path);
        return false;
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // That run's record answers for it; this run leaves no mark.
        set_failure(path, errno == EWOULDBLOCK ? "another kespa run is counting and keeps it"
                                                : strerror(errno));
        close(descriptor);
        return false;
    }
    // A full disk takes the empty file, then no line: the blocks of a whole record are asked
    // for now (where the file system can reserve them), and one byte is written and taken
    // back (a quota, a file size limit).
    if (ftruncate(descriptor, 0) != 0 ||
        (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, sizeof pending) != 0 &&
         (errno == ENOSPC || errno == EDQUOT)) ||
        TEMP_FAILURE_RETRY(pwrite(descriptor, "\n", 1, 0)) != 1 || ftruncate(descriptor, 0) != 0) {
        set_failure(path, open_failure(errno));
        close(descriptor);
        leave_mark(path);
        return false;
    }
    clear_mark(path);
    record_descriptor = descriptor;
    return true;
}

const char *record_failure()
{
    return failure;
}

void write_record(const char *data, size_t length)
{
    if (record_descriptor < 0)
        return;
    pthread_mutex_lock(&pending_lock);
    // A record past the buffer is no record of this run's length: it is cut there, which
    // the verdict reads as a run cut short.
    if (pending_used + length > sizeof pending)
        record_failed = true;
    else
        memcpy(pending + pending_used, data, length);
    if (!record_failed)
        pending_used += length;
    pthread_mutex_unlock(&pending_lock);
}

void write_pending_record(int descriptor)
{
    pthread_mutex_lock(&writing_lock);
    char lines[sizeof pending];
    pthread_mutex_lock(&pending_lock);
    size_t count = pending_used - pending_written;
    memcpy(lines, pending + pending_written, count);
    pthread_mutex_unlock(&pending_lock);
    // A failed write leaves the rest unwritten: the record ends there, the run goes on.
    if (count > 0 && write_all(descriptor, lines, count) == 0) {
        pthread_mutex_lock(&pending_lock);
        pending_written += count;
        pthread_mutex_unlock(&pending_lock);
    }
    pthread_mutex_unlock(&writing_lock);
}

void commit_record(int32_t tag, bool wait)
{
    if (record_descriptor < 0)
        return;
    if (!wait) {
        ask_commit(commit_record_file, record_descriptor, tag);
        return;
    }
    commit_at_once(commit_record_file, record_descriptor, tag);
    // Before the count starts: also the new folder's and file's names, which the file's
    // own sync may leave to the file system's later writes.
    syncfs(record_descriptor);
}

int32_t record_committed_tag()
{
    return committed_tag(commit_record_file);
}

long read_record(char *buffer, size_t capacity)
{
    const char *path = record_path();
    if (marked_lost(path))
        return record_lost;
    long length = read_regular(path, buffer, capacity);
    return length < 0 ? record_absent : length;
}

void mark_record_shown()
{
    int descriptor = open_regular(record_path(), O_WRONLY | O_APPEND);
    if (descriptor < 0)
        return;
    if (write_all(descriptor, "shown\n", 6) == 0)
        sync_to_disk(descriptor);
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
    // The boot's clock was set from the RTC, in whole seconds: it may read up to a second
    // behind, and so the boot a second early. The latest the restart can have come is after.
    facts->first_second = static_cast<int32_t>(static_cast<uint32_t>(boot / second + 1));
    facts->first_second_is_boot = true;
    if (watchdog_system_read_text("/proc/sys/kernel/random/boot_id", facts->boot_id,
                                  sizeof facts->boot_id) <= 0)
        facts->boot_id[0] = '\0';
    facts->boot_id[strcspn(facts->boot_id, "\n")] = '\0';
    device_facts device;
    facts->card_reset = -1;
    bool known = facts_of_device(&device);
    if (known && device.boot_status_known)
        facts->card_reset = (device.boot_status & watchdog_option_card_reset) != 0 ? 1 : 0;
    // sysfs tells the options on newer kernels; the device armed in this run tells them on
    // every one (the record keeps them for the verdict after the restart).
    facts->reports_card_reset =
        (known && device.options_known && (device.options & watchdog_option_card_reset) != 0) ||
        armed_watchdog_reports_card_reset();
}
