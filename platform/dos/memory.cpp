// The memory functions g++ calls on its own. Built with -fno-tree-loop-distribute-patterns,
// so that these loops are not turned back into calls to themselves.
#include <stddef.h>

extern "C" {

// Only the low byte of value is stored: 0x1FF fills with 0xFF.
void *memset(void *destination, int value, size_t count)
{
    unsigned char *out = static_cast<unsigned char *>(destination);
    while (count-- > 0)
        *out++ = static_cast<unsigned char>(value);
    return destination;
}

// Copies upward from the lowest byte; memmove relies on that order when the destination overlaps
// the source from below.
void *memcpy(void *destination, const void *source, size_t count)
{
    unsigned char *out = static_cast<unsigned char *>(destination);
    const unsigned char *in = static_cast<const unsigned char *>(source);
    while (count-- > 0)
        *out++ = *in++;
    return destination;
}

void *memmove(void *destination, const void *source, size_t count)
{
    unsigned char *out = static_cast<unsigned char *>(destination);
    const unsigned char *in = static_cast<const unsigned char *>(source);
    // An upward copy fails only when out starts inside the source: with out = in + 2 and count 4,
    // in[2] and in[3] would be overwritten before they are read.
    if (out <= in || out >= in + count)
        return memcpy(destination, source, count);
    // Copies downward: the body sees count already lowered, so the indexes run from count - 1 to
    // 0.
    while (count-- > 0)
        out[count] = in[count];
    return destination;
}

int memcmp(const void *first, const void *second, size_t count)
{
    const unsigned char *a = static_cast<const unsigned char *>(first);
    const unsigned char *b = static_cast<const unsigned char *>(second);
    for (size_t i = 0; i < count; ++i) {
        // Bytes compare as unsigned: 0x80 ranks above 0x7F.
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}
}
