// What the compiler calls on its own in a program without a C library.
#include <stddef.h>

extern "C" {

// The Windows target names this when a program uses floating point.
int _fltused = 0;

// no_builtin: the loops must not become calls of the functions they define.
__attribute__((no_builtin)) void *memset(void *destination, int value, size_t count)
{
    auto *bytes = static_cast<unsigned char *>(destination);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(value);
    return destination;
}

__attribute__((no_builtin)) void *memcpy(void *destination, const void *source, size_t count)
{
    auto *to = static_cast<unsigned char *>(destination);
    const auto *from = static_cast<const unsigned char *>(source);
    for (size_t i = 0; i < count; ++i)
        to[i] = from[i];
    return destination;
}

__attribute__((no_builtin)) void *memmove(void *destination, const void *source, size_t count)
{
    auto *to = static_cast<unsigned char *>(destination);
    const auto *from = static_cast<const unsigned char *>(source);
    if (to < from) {
        for (size_t i = 0; i < count; ++i)
            to[i] = from[i];
    } else {
        for (size_t i = count; i > 0; --i)
            to[i - 1] = from[i - 1];
    }
    return destination;
}

} // extern "C"
