#include "../services.h"

// The difference is taken modulo 2^32, so that a run across the wrap of the 32-bit count
// (2038-01-19 03:14:08 UTC) still measures the seconds that passed.
double elapsed_seconds(int32_t later, int32_t earlier)
{
    uint32_t difference = static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier);
    return static_cast<double>(static_cast<int32_t>(difference));
}
