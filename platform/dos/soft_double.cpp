/*
 * Builds and compares doubles using integer operations on their 64-bit patterns alone, keeping no
 * state between calls.
 */
#include "soft_double.h"

namespace {

constexpr uint64_t sign_bit = 0x8000000000000000u;
constexpr uint64_t infinity_bits = 0x7FF0000000000000u;
constexpr uint64_t fraction_mask = 0x000FFFFFFFFFFFFFu;
constexpr int exponent_bias = 1023;
constexpr int fraction_bits = 52;

bool is_nan(uint64_t bits)
{
    // Without its sign, a NaN is whatever lies above infinity: a full exponent with a nonzero
    // fraction.
    return (bits & ~sign_bit) > infinity_bits;
}

// Sign and magnitude turned into one ordered integer; -0 and +0 both become 0.
int64_t ordered_key(uint64_t bits)
{
    int64_t magnitude = static_cast<int64_t>(bits & ~sign_bit);
    return (bits & sign_bit) != 0 ? -magnitude : magnitude;
}

} // namespace

uint64_t double_bits_from_int32(int32_t value)
{
    // Zero has no leading 1 bit, so the search below would not end.
    if (value == 0)
        return 0;
    uint64_t sign = value < 0 ? sign_bit : 0;
    // Negating as unsigned keeps INT32_MIN from overflowing: it gives 2^31.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    int top = 31;
    while ((magnitude >> top) == 0)
        --top;
    // At most 32 significant bits, well inside the 53 of a double: no rounding.
    uint64_t fraction = (static_cast<uint64_t>(magnitude) << (fraction_bits - top)) & fraction_mask;
    // For 5, top is 2: the exponent field is 1025, and the mask has dropped the leading 1, leaving
    // 1 << 50.
    uint64_t exponent = static_cast<uint64_t>(exponent_bias + top) << fraction_bits;
    return sign | exponent | fraction;
}

int compare_double_bits(uint64_t a, uint64_t b, int unordered)
{
    if (is_nan(a) || is_nan(b))
        return unordered;
    int64_t first = ordered_key(a);
    int64_t second = ordered_key(b);
    if (first < second)
        return -1;
    return first > second ? 1 : 0;
}
