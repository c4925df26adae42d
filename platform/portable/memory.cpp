// The memory functions the compilers call on their own in the DOS and UEFI images, which
// have no C library; the host programs take libc's (this file is in no host library).
// The loops must not be turned back into calls of the functions they define: g++ is told
// so by -fno-tree-loop-distribute-patterns (dos_program.cmake), clang by no_builtin.
#include <stddef.h>

#if defined(__clang__)
#define KESPA_LOOPS_STAY __attribute__((no_builtin))
#else
#define KESPA_LOOPS_STAY
#endif

extern "C" {

KESPA_LOOPS_STAY void *memset(void *destination, int value, size_t count)
{
    auto *out = static_cast<unsigned char *>(destination);
    while (count-- > 0)
        *out++ = static_cast<unsigned char>(value);
    return destination;
}

KESPA_LOOPS_STAY void *memcpy(void *destination, const void *source, size_t count)
{
    auto *out = static_cast<unsigned char *>(destination);
    const auto *in = static_cast<const unsigned char *>(source);
    while (count-- > 0)
        *out++ = *in++;
    return destination;
}

// Forward where the destination starts first, so that an overlap is read before it is
// written; backward otherwise.
KESPA_LOOPS_STAY void *memmove(void *destination, const void *source, size_t count)
{
    auto *out = static_cast<unsigned char *>(destination);
    const auto *in = static_cast<const unsigned char *>(source);
    if (out <= in)
        return memcpy(destination, source, count);
    while (count-- > 0)
        out[count] = in[count];
    return destination;
}

KESPA_LOOPS_STAY int memcmp(const void *first, const void *second, size_t count)
{
    const auto *a = static_cast<const unsigned char *>(first);
    const auto *b = static_cast<const unsigned char *>(second);
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}
}
