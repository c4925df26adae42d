// The helpers g++ -mgeneral-regs-only calls for double: elapsed_seconds converts the 32-bit
// difference to double, and the countdown compares it with an int. Only those asked for by
// the image are here; the link fails if the code ever asks for another.
#include "soft_double.h"

extern "C" {

double __floatsidf(int value)
{
    return __builtin_bit_cast(double, double_bits_from_int32(value));
}

// Less than zero when a < b; a NaN gives 1, so that "a < b" is false.
int __ltdf2(double a, double b)
{
    return compare_double_bits(__builtin_bit_cast(uint64_t, a), __builtin_bit_cast(uint64_t, b), 1);
}
}
