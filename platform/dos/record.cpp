// The run record on DOS: LASTRUN.TXT beside KESPA.COM, or in the current folder where DOS
// gives no program path (before DOS 3), through DOS handles.
#include "../portable/image_services.h"
#include "../services.h"
#include "dos.h"

// The critical error handler (critical_error.S) fails the calls made while this is set,
// and tells in critical_error_code what failed.
extern "C" {
extern uint8_t critical_error_fails;
extern uint32_t critical_error_chain;
extern uint16_t critical_error_code;
void hook_critical_error();
}

namespace {

const char record_name[] = "LASTRUN.TXT";
char record_path_text[dos_path_size];

bool record_open;
uint16_t record_handle;
commit_pacing record_pacing;
int32_t committed_tag = record_tag_none;

bool handler_hooked;

constexpr uint16_t no_critical_error = 0xFFFF;
uint16_t last_error; // AX of the last record call that failed

// Why the record could not be begun: the mark keeps the cause, the words are the
// technician's.
enum : uint8_t {
    cause_none, cause_write_protected, cause_not_ready, cause_disk_error, cause_path_not_found,
    cause_denied, cause_too_many_files, cause_full, cause_refused, cause_count
};
const char *const cause_words[cause_count] = {
    "",
    "the disk is write-protected",
    "the drive is not ready",
    "a disk error",
    "path not found (read-only drive?)",
    "access denied (read-only?)",
    "too many files are open",
    "the disk is full",
    "DOS refused to create it",
};
char failure_text[dos_path_size + 80];

const char *record_path()
{
    size_t folder = 0;
    if (program_path(record_path_text, sizeof record_path_text)) {
        for (size_t i = 0; record_path_text[i] != '\0'; ++i) {
            if (record_path_text[i] == '\\' || record_path_text[i] == ':')
                folder = i + 1;
        }
    }
    if (folder + sizeof record_name > sizeof record_path_text)
        folder = 0;
    for (size_t i = 0; i < sizeof record_name; ++i)
        record_path_text[folder + i] = record_name[i];
    return record_path_text;
}

// Until record_calls_end, a critical error fails the DOS call instead of asking the
// technician.
void record_calls_begin()
{
    if (!handler_hooked) {
        hook_critical_error();
        handler_hooked = true;
    }
    critical_error_fails = 1;
}

void record_calls_end()
{
    critical_error_fails = 0;
}

// A DOS call of the record: AX as DOS returns it, or -1 on an error (last_error then
// holds DOS's code).
int32_t record_call(uint16_t ax, uint16_t bx, uint16_t cx, const void *dx)
{
    record_calls_begin();
    register_block result = dos_call(ax, bx, cx, near_offset(dx));
    record_calls_end();
    if (result.carry == 0)
        return result.ax;
    last_error = result.ax;
    return -1;
}

// The cause of the failed creation: a critical error the handler failed, else DOS's code.
uint8_t creation_cause()
{
    if (critical_error_code == 0x00)
        return cause_write_protected;
    if (critical_error_code == 0x02)
        return cause_not_ready;
    if (critical_error_code != no_critical_error)
        return cause_disk_error;
    switch (last_error) {
    case 0x02:
    case 0x03:
        return cause_path_not_found;
    case 0x04:
        return cause_too_many_files;
    case 0x05:
        return cause_denied;
    case 0x13:
        return cause_write_protected;
    case 0x15:
        return cause_not_ready;
    default:
        return cause_refused;
    }
}

// The drive of a path: 1 for A and so on, 0 for the current one.
uint8_t drive_of(const char *path)
{
    if (path[0] == '\0' || path[1] != ':')
        return 0;
    return static_cast<uint8_t>((path[0] | 0x20) - 'a' + 1);
}

// No cluster free on the drive (INT 21h AH = 36h): the record's first write would fail.
bool disk_full(const char *path)
{
    register_block space = dos_call(0x3600, 0, 0, drive_of(path));
    return space.ax != 0xFFFF && space.bx == 0;
}

void note_failure(const char *path, uint8_t cause)
{
    const char *parts[] = {path, ": ", cause_words[cause]};
    size_t used = 0;
    for (const char *part : parts) {
        while (*part != '\0' && used + 1 < sizeof failure_text)
            failure_text[used++] = *part++;
    }
    failure_text[used] = '\0';
}

// The mark that a run of this boot could not begin its record: 16 bytes in the BIOS data
// area's intra-application communication area (0040:00F0), which any program may use and
// which the BIOS clears at the machine's start. It names the run (the calendar second it
// began), the record it could not begin (a sum of its path) and why; its last byte checks
// the others, so that another program's bytes there are not taken for one.
constexpr uint16_t mark_segment = 0x40;
constexpr uint16_t mark_offset = 0xF0;
constexpr size_t mark_size = 16;
const char mark_signature[] = "KESPA";

uint16_t path_sum(const char *path)
{
    uint16_t sum = 0;
    for (; *path != '\0'; ++path) {
        uint8_t c = static_cast<uint8_t>(*path);
        if (c >= 'a' && c <= 'z')
            c = static_cast<uint8_t>(c - 0x20);
        sum = static_cast<uint16_t>((sum << 3 | sum >> 13) + c);
    }
    return sum;
}

uint8_t check_byte(const uint8_t *mark)
{
    uint8_t check = 0x5A;
    for (size_t i = 0; i + 1 < mark_size; ++i)
        check = static_cast<uint8_t>((check << 1 | check >> 7) ^ mark[i]);
    return check;
}

void leave_mark(const char *path, uint8_t cause)
{
    uint8_t mark[mark_size] = {};
    for (size_t i = 0; i < sizeof mark_signature - 1; ++i)
        mark[i] = static_cast<uint8_t>(mark_signature[i]);
    mark[5] = cause;
    uint16_t sum = path_sum(path);
    mark[6] = static_cast<uint8_t>(sum);
    mark[7] = static_cast<uint8_t>(sum >> 8);
    int32_t begun = 0;
    read_clock(&begun);
    for (size_t i = 0; i < 4; ++i)
        mark[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(begun) >> (8 * i));
    mark[mark_size - 1] = check_byte(mark);
    for (size_t i = 0; i < mark_size; ++i)
        set_far_byte(mark_segment, static_cast<uint16_t>(mark_offset + i), mark[i]);
}

// The cause the mark for path keeps, or cause_none when there is no such mark.
uint8_t marked_cause(const char *path)
{
    uint8_t mark[mark_size];
    for (size_t i = 0; i < mark_size; ++i)
        mark[i] = far_byte(mark_segment, static_cast<uint16_t>(mark_offset + i));
    for (size_t i = 0; i < sizeof mark_signature - 1; ++i) {
        if (mark[i] != static_cast<uint8_t>(mark_signature[i]))
            return cause_none;
    }
    uint16_t sum = path_sum(path);
    bool ours = mark[mark_size - 1] == check_byte(mark) && mark[6] == static_cast<uint8_t>(sum) &&
                mark[7] == static_cast<uint8_t>(sum >> 8);
    if (!ours || mark[5] == cause_none || mark[5] >= cause_count)
        return cause_none;
    return mark[5];
}

// A record begun: no mark of a lost one stays for it.
void clear_mark(const char *path)
{
    if (marked_cause(path) == cause_none)
        return;
    for (size_t i = 0; i < mark_size; ++i)
        set_far_byte(mark_segment, static_cast<uint16_t>(mark_offset + i), 0);
}

int32_t open_record(uint16_t access)
{
    return record_call(static_cast<uint16_t>(0x3D00 | access), 0, 0, record_path());
}

void close_file(int32_t handle)
{
    record_call(0x3E00, static_cast<uint16_t>(handle), 0, nullptr);
}

} // namespace

void put_back_critical_error_vector()
{
    if (handler_hooked)
        set_interrupt_vector(0x24, critical_error_chain);
    handler_hooked = false;
}

bool begin_record()
{
    const char *path = record_path();
    critical_error_code = no_critical_error;
    int32_t handle = record_call(0x3C00, 0, 0, path); // create or truncate
    uint8_t cause = cause_none;
    if (handle < 0)
        cause = creation_cause();
    if (handle >= 0 && disk_full(path)) {
        // An empty record would stay in the older one's place: none stays.
        close_file(handle);
        record_call(0x4100, 0, 0, path);
        cause = cause_full;
    }
    if (cause != cause_none) {
        note_failure(path, cause);
        leave_mark(path, cause);
        return false;
    }
    clear_mark(path);
    record_handle = static_cast<uint16_t>(handle);
    record_open = true;
    return true;
}

const char *record_failure()
{
    return failure_text;
}

void write_record(const char *data, size_t length)
{
    if (!record_open)
        return;
    uint16_t count = static_cast<uint16_t>(length);
    // Fewer bytes than asked: the disk is full.
    if (record_call(0x4000, record_handle, count, data) != count)
        close_record();
}

void close_record()
{
    if (!record_open)
        return;
    record_open = false;
    close_file(record_handle);
}

void commit_record(int32_t tag, bool wait)
{
    if (!record_open)
        return;
    record_calls_begin();
    bool done = paced_commit(record_handle, &record_pacing, !wait);
    record_calls_end();
    if (done)
        committed_tag = tag;
}

int32_t record_committed_tag()
{
    return committed_tag;
}

// A file's read gives fewer bytes than asked only at its end: one read is all of it.
long read_record(char *buffer, size_t capacity)
{
    const char *path = record_path();
    uint8_t lost = marked_cause(path);
    if (lost != cause_none) {
        note_failure(path, lost);
        return record_lost;
    }
    int32_t handle = open_record(0); // read only
    if (handle < 0)
        return record_absent;
    uint16_t count = capacity > 0xFFF0 ? 0xFFF0 : static_cast<uint16_t>(capacity);
    int32_t read = record_call(0x3F00, static_cast<uint16_t>(handle), count, buffer);
    close_file(handle);
    return read;
}

void mark_record_shown()
{
    int32_t handle = open_record(1); // write only
    if (handle < 0)
        return;
    uint16_t file = static_cast<uint16_t>(handle);
    if (record_call(0x4202, file, 0, nullptr) >= 0) // to the end
        record_call(0x4000, file, 6, "shown\n");
    close_file(handle);
}

const char *watchdog_name()
{
    return "BIOS INT 15h C3h";
}

// DOS knows no time of the machine's start: the program's own start stands for it.
void read_boot_facts(boot_facts *facts)
{
    read_start_boot_facts(facts);
}
