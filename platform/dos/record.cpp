// The run record on DOS: LASTRUN.TXT beside KESPA.COM, or in the current folder where DOS
// gives no program path (before DOS 3), through DOS handles.
#include "../portable/image_services.h"
#include "../services.h"
#include "dos.h"

// The critical error handler (critical_error.S) fails the calls made while this is set.
extern "C" {
extern uint8_t critical_error_fails;
extern uint32_t critical_error_chain;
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

// A DOS call of the record: AX as DOS returns it, or -1 on an error.
int32_t record_call(uint16_t ax, uint16_t bx, uint16_t cx, const void *dx)
{
    record_calls_begin();
    register_block result = dos_call(ax, bx, cx, near_offset(dx));
    record_calls_end();
    return result.carry != 0 ? -1 : result.ax;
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
    int32_t handle = record_call(0x3C00, 0, 0, record_path()); // create or truncate
    if (handle < 0)
        return false;
    record_handle = static_cast<uint16_t>(handle);
    record_open = true;
    return true;
}

const char *record_failure()
{
    return "";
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
    int32_t handle = open_record(0); // read only
    if (handle < 0)
        return -1;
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
