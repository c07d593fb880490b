// The ten-byte fields of point lines ("\t%10.6f %10.6f %10.6f,\n" and "\t%10.6f %10.6f,\n")
// against printf, for every whole part they hold, with each sign and the fractions that round
// up into the next whole part, in every place of the line; and the digits of four values split
// at once against those of each one alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "iv/ascii_encoder.h"
#include "seeded.h"

namespace {

using iv::ASCII_ENCODER;

// Every whole part from -99 to 999 (and -0) with fractions of every length, those just below
// and at a half millionth, and those that carry into the next whole part or the next field
// shape.
std::vector<float> ten_byte_values()
{
    const double fractions[] = {0.0,       0.5,        0.25,       0.000001,  0.0000004,
                                0.0000006, 0.9999994,  0.9999996,  0.999999,  0.1234567,
                                0.0078125, 0.99609375, 0.00390625, 0.3333333, 0.0625};
    std::vector<float> values = {0.0f, -0.0f};
    for (int whole = -99; whole <= 999; whole++)
        for (double f : fractions) {
            const double magnitude = std::abs(double(whole)) + f;
            values.push_back(float(whole < 0 ? -magnitude : magnitude));
            if (whole == 0)
                values.push_back(float(-f));
        }
    return values;
}

std::string written_points(float a, float b, float c)
{
    char line[2 * ASCII_ENCODER::ENTRY_LINE_ROOM];
    char *end = ASCII_ENCODER::fmt_point(line, a, b, c);
    end = ASCII_ENCODER::fmt_point(end, a, b);
    return std::string(line, end);
}

std::string printed_points(float a, float b, float c)
{
    char line[256];
    const int n = std::snprintf(line, sizeof line, "\t%10.6f %10.6f %10.6f,\n\t%10.6f %10.6f,\n",
                                double(a), double(b), double(c), double(a), double(b));
    return std::string(line, size_t(n));
}

TEST(ten_byte_fields, every_whole_part_with_each_sign_in_every_place_is_written_as_printf_does)
{
    const std::vector<float> values = ten_byte_values();
    SEEDED random{3031};
    for (size_t i = 0; i < values.size(); i++) {
        const float v = values[i];
        // beside another field of the same shape, and beside any other value of the table
        const float other = values[random(uint32_t(values.size()))];
        const float three[][3] = {{v, v, v}, {v, other, -v}, {other, v, other}, {-v, other, v},
                                  {v, 1.5f, 2.5f}, {1000.5f, v, -v}};
        for (const auto &line : three)
            ASSERT_EQ(written_points(line[0], line[1], line[2]),
                      printed_points(line[0], line[1], line[2]))
                << "values " << line[0] << " " << line[1] << " " << line[2];
    }
}

TEST(ten_byte_fields, four_values_split_at_once_have_the_digits_of_each_alone)
{
    std::vector<uint32_t> values = {0, 1, 9, 10, 99, 100, 9999, 10000, 10001, 99999999};
    for (uint32_t p = 1; p < 100000000; p *= 10)
        values.insert(values.end(), {p - 1, p, p + 1, 99999999 / p * p});
    SEEDED random{4093};
    for (int k = 0; k < 20000; k++)
        values.push_back(random(100000000));
    for (size_t i = 0; i < values.size(); i++) {
        const uint32_t a = values[i], b = values[(i + 1) % values.size()],
                       c = values[(i + 7) % values.size()], d = values[(i + 13) % values.size()];
        uint64_t digits[4];
        iv::split_digits8x4(iv::lanes4(a, b, c, d), digits);
        ASSERT_EQ(digits[0], iv::split_digits8(a)) << a;
        ASSERT_EQ(digits[1], iv::split_digits8(b)) << b;
        ASSERT_EQ(digits[2], iv::split_digits8(c)) << c;
        ASSERT_EQ(digits[3], iv::split_digits8(d)) << d;
    }
}

}  // namespace
