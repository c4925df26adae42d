// Standard output through DOS handle 1, for the shared console code.
#include "../services.h"
#include "dos.h"

namespace {

// A commit of nothing but clock lines may be skipped by the pacing of commits
// (paced_commit); every other text (the header, the start time, a refusal, the failure
// report) is always committed.
bool only_clock_lines = false;
commit_pacing output_pacing;

bool has_line_end(const char *data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == '\n')
            return true;
    }
    return false;
}

} // namespace

// DOS text files and the console both end a line with CR LF.
bool line_end_takes_cr()
{
    return true;
}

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
    // What a skipped commit leaves, the next one writes, or the program's end, which
    // closes the file.
    paced_commit(1, &output_pacing, only_clock_lines);
    only_clock_lines = true;
}
