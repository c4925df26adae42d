// The double helpers of the DOS build against the host's own floating point.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "../../platform/dos/soft_double.h"

namespace {

// Comparing patterns tells 0.0 from -0.0, which == on doubles does not.
uint64_t bits(double value)
{
    return std::bit_cast<uint64_t>(value);
}

// A NaN on either side gives the caller's unordered value; 0.0 and -0.0 fall through both tests
// and give 0.
int host_compare(double a, double b, int unordered)
{
    if (std::isnan(a) || std::isnan(b))
        return unordered;
    return a < b ? -1 : (a > b ? 1 : 0);
}

TEST(soft_double, int32_conversion_is_exact)
{
    std::vector<int32_t> values = {0, 1, -1, 2, -2, 3, 7, -7, 255, 256, 262, -262,
                                   std::numeric_limits<int32_t>::max(),
                                   std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::min() + 1};
    // The shift stops at 30 because 1 << 31 does not fit a positive int32_t; the minimum is listed
    // above instead. The neighbours of each power try both short and long runs of significant
    // bits.
    for (int shift = 0; shift < 31; ++shift) {
        int32_t power = static_cast<int32_t>(1u << shift);
        for (int32_t value : {power, power - 1, power + 1, -power, -power + 1, -power - 1})
            values.push_back(value);
    }
    // The counter is 64 bits wide so that the last step past the int32_t maximum ends the loop
    // instead of overflowing.
    for (int64_t value = std::numeric_limits<int32_t>::min();
         value <= std::numeric_limits<int32_t>::max(); value += 65521)
        values.push_back(static_cast<int32_t>(value));

    for (int32_t value : values)
        ASSERT_EQ(double_bits_from_int32(value), bits(static_cast<double>(value))) << value;
}

std::vector<double> special_values()
{
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<double> values = {
        0.0, 1.0, 2.0, 0.5, 1.5, 255.0, 256.0, 262.0, 4294967296.0,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(),
        std::nextafter(std::numeric_limits<double>::min(), 0.0), // largest subnormal
        std::numeric_limits<double>::max(),
        std::nextafter(1.0, 2.0),
        infinity,
        std::bit_cast<double>(uint64_t{0x7FF8000000000000}), // quiet NaN
        std::bit_cast<double>(uint64_t{0x7FF0000000000001}), // signalling NaN
        std::bit_cast<double>(uint64_t{0x7FFFFFFFFFFFFFFF}),
    };
    // The count is taken first because the loop grows the vector: the 18 values, all with a clear
    // sign bit, get 18 negative twins, -0.0 and negative NaNs among them.
    size_t count = values.size();
    for (size_t i = 0; i < count; ++i)
        values.push_back(std::bit_cast<double>(bits(values[i]) | 0x8000000000000000u));
    return values;
}

TEST(soft_double, comparison_of_special_values)
{
    std::vector<double> values = special_values();
    for (double a : values) {
        for (double b : values) {
            // 2 is no ordinary comparison result, so it shows that the argument itself is returned
            // for a NaN.
            for (int unordered : {1, -1, 2}) {
                ASSERT_EQ(compare_double_bits(bits(a), bits(b), unordered),
                          host_compare(a, b, unordered))
                    << std::hex << bits(a) << " " << bits(b);
            }
        }
    }
}

TEST(soft_double, comparison_of_random_patterns)
{
    // The fixed seed repeats the same pairs on each run.
    std::mt19937_64 random(42);
    for (int round = 0; round < 300000; ++round) {
        uint64_t a = random();
        // Independent patterns rarely share an exponent, so every third round takes b from two
        // below to two above a, where the lowest bits decide. The unsigned arithmetic may wrap
        // harmlessly.
        uint64_t b = round % 3 == 0 ? a + (random() % 5) - 2 : random();
        // Flipping the sign also yields near-equal magnitudes of opposite sign, as in round 21,
        // which meets both conditions.
        if (round % 7 == 0)
            b ^= 0x8000000000000000u;
        ASSERT_EQ(compare_double_bits(a, b, 1),
                  host_compare(std::bit_cast<double>(a), std::bit_cast<double>(b), 1))
            << std::hex << a << " " << b;
    }
}

// What the countdown asks: elapsed seconds (an exact whole number) below a threshold.
TEST(soft_double, countdown_threshold_comparisons)
{
    // The integers give the expected order, since the conversion is exact: 6 against 7 gives -1, 7
    // against 7 gives 0.
    for (int32_t elapsed = -4000; elapsed <= 4000; ++elapsed) {
        for (int32_t threshold : {1, 7, 256, 262}) {
            int expected = elapsed < threshold ? -1 : (elapsed > threshold ? 1 : 0);
            ASSERT_EQ(compare_double_bits(double_bits_from_int32(elapsed),
                                          double_bits_from_int32(threshold), 1),
                      expected);
        }
    }
}

} // namespace
