// IEEE 754 double operations on bit patterns, for the helpers that g++ calls when it may
// use no floating-point registers (float_helpers.cpp). Plain integer code: host-testable.
#ifndef KESPA_PLATFORM_DOS_SOFT_DOUBLE_H
#define KESPA_PLATFORM_DOS_SOFT_DOUBLE_H

#include <stdint.h>

// The double equal to value; every 32-bit integer has one, so this is exact.
uint64_t double_bits_from_int32(int32_t value);

// -1, 0 or 1 as a < b, a == b (also +0 against -0) or a > b; unordered when either is a NaN.
int compare_double_bits(uint64_t a, uint64_t b, int unordered);

#endif
