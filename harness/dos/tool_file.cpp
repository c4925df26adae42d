/*
 * Writes files by DOS handle. Once a file is open, both routines pass their data through write_all
 * and end in close_file, so true means that each step succeeded, the close included.
 */
#include "tool_file.h"

#include <stdint.h>

#include "../../platform/dos/dos.h"

namespace {

bool write_all(uint16_t handle, const char *data, size_t length)
{
    while (length > 0) {
        // 40000 bytes go out as 16384, 16384 and 7232. A short write is continued from where it
        // stopped; one of 0 bytes without carry means a full disk and would otherwise repeat
        // forever.
        uint16_t chunk = length > 0x4000 ? 0x4000 : static_cast<uint16_t>(length);
        register_block written = dos_call(0x4000, handle, chunk, near_offset(data));
        if (written.carry != 0 || written.ax == 0)
            return false;
        data += written.ax;
        length -= written.ax;
    }
    return true;
}

bool close_file(uint16_t handle, bool good)
{
    // The close comes first in the expression, so the handle is released after a failed write too.
    return dos_call(0x3E00, handle).carry == 0 && good;
}

} // namespace

bool append_to_file(const char *name, const char *data, size_t length)
{
    register_block file = dos_call(0x3D01, 0, 0, near_offset(name)); // open for writing
    if (file.carry != 0)
        file = dos_call(0x3C00, 0, 0, near_offset(name)); // create
    if (file.carry != 0)
        return false;
    uint16_t handle = file.ax;
    bool good = dos_call(0x4202, handle, 0, 0).carry == 0 && write_all(handle, data, length);
    return close_file(handle, good);
}

bool copy_far_to_file(const char *name, unsigned segment, size_t length)
{
    register_block file = dos_call(0x3C00, 0, 0, near_offset(name));
    if (file.carry != 0)
        return false;
    uint16_t handle = file.ax;
    bool good = true;
    char block[256];
    for (size_t done = 0; good && done < length; done += sizeof block) {
        // 300 bytes make blocks of 256 and 44. Offsets are 16-bit, so length may not exceed 64
        // KiB.
        size_t count = length - done < sizeof block ? length - done : sizeof block;
        for (size_t i = 0; i < count; ++i)
            block[i] = static_cast<char>(
                far_byte(static_cast<uint16_t>(segment), static_cast<uint16_t>(done + i)));
        good = write_all(handle, block, count);
    }
    return close_file(handle, good);
}
