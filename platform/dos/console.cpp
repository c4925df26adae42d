// Standard output through DOS handle 1, for the shared console code.
#include "../services.h"
#include "dos.h"

namespace {

// A commit (INT 21h AH = 68h) waits for the disk: on a floppy a second and more. DOS has no
// thread to make it aside, and a commit held up the countdown for as long as it took. So a
// commit of nothing but clock lines is skipped while less time has passed since the last
// commit ended than that commit took: on a slow medium the commits take at most half the
// countdown's time, and the clock is read at least as often as a commit lasts; on a fast
// one every clock line is committed. Every other text (the header, the start time, a
// refusal, the failure report) is always committed.
bool only_clock_lines = false;
bool committed = false;
uint16_t commit_ticks;      // how long the last commit took
uint16_t commit_end;        // the tick count when it ended

bool has_line_end(const char *data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == '\n')
            return true;
    }
    return false;
}

} // namespace

bool standard_output_is_device()
{
    register_block device = dos_call(0x4400, 1); // IOCTL: device information
    return device.carry == 0 && (device.dx & 0x80u) != 0;
}

int write_standard_output(const char *data, size_t length)
{
    if (has_line_end(data, length))
        only_clock_lines = false;
    while (length > 0) {
        uint16_t chunk = length > 0x8000 ? 0x8000 : static_cast<uint16_t>(length);
        register_block written = dos_call(0x4000, 1, chunk, near_offset(data));
        // Carry: a DOS error. 0 bytes: a full disk, which no retry will mend.
        if (written.carry != 0 || written.ax == 0)
            return -1;
        uint16_t count = written.ax < chunk ? written.ax : chunk;
        data += count;
        length -= count;
    }
    return 0;
}

void commit_standard_output()
{
    uint16_t start = bios_tick();
    if (committed && only_clock_lines && static_cast<uint16_t>(start - commit_end) < commit_ticks)
        return;
    // Commit file (DOS 3.3 and later): writes DOS's buffers and the directory entry, which
    // holds the file's size. Older DOS and devices refuse it, or do nothing. The program's
    // end closes the file, which writes them too.
    dos_call(0x6800, 1);
    commit_end = bios_tick();
    commit_ticks = static_cast<uint16_t>(commit_end - start);
    committed = true;
    only_clock_lines = true;
}
