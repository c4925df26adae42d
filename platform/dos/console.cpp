// Standard output through DOS handle 1, for the shared console code.
#include "../portable/console.h"
#include "dos.h"

bool standard_output_is_device()
{
    register_block device = dos_call(0x4400, 1); // IOCTL: device information
    return device.carry == 0 && (device.dx & 0x80u) != 0;
}

int write_standard_output(const char *data, size_t length)
{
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
    // Commit file (DOS 3.3 and later): writes DOS's buffers and the directory entry, which
    // holds the file's size. Older DOS and devices refuse it, or do nothing.
    dos_call(0x6800, 1);
}
