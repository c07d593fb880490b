// Fields of numbers that the scene's lines build several at a time, against printf: the
// ten-byte fields of points ("\t%10.6f %10.6f %10.6f,\n" and "\t%10.6f %10.6f,\n") for every whole
// part they hold, with each sign and the fractions that round up into the next whole part, in
// every place of the line; colours ("%f %f %f") of every shape; and the digits of four values
// split at once against those of each one alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "iv/ascii_encoder.h"
#include "iv/scene_output.h"
#include "seeded.h"
#include "test_files.h"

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

TEST(number_fields, every_whole_part_with_each_sign_in_every_place_is_written_as_printf_does)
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

TEST(number_fields, colours_of_every_shape_are_written_as_printf_does)
{
    // components below ten with each sign, and those that take the general path beside them
    std::vector<float> values = {0.0f, -0.0f, 1.0f, 0.5f, 0.9999995f, 0.9999996f, 9.9999995f,
                                 -9.9999995f, 10.0f, -10.0f, 1e-7f, -1e-7f, 0.003f, 0.057f,
                                 0.4f, 255.0f, 1e20f, -1e30f, INFINITY, NAN};
    SEEDED random{5099};
    for (int k = 0; k < 3000; k++)
        values.push_back((random(2) ? -1.0f : 1.0f) * float(random(1 << 24)) /
                         float(1 << (20 + random(8))));
    FILE *stream = std::tmpfile();
    iv::out_reset(stream);
    ASCII_ENCODER enc;
    std::string printed;
    for (size_t i = 0; i < values.size(); i++) {
        const float rgb[3] = {values[i], values[(i + 1) % values.size()],
                              values[(i * 7 + 3) % values.size()]};
        enc.color(rgb);
        enc.text("\n");
        char line[512];
        printed.append(line, size_t(std::snprintf(line, sizeof line, "%f %f %f\n", double(rgb[0]),
                                                  double(rgb[1]), double(rgb[2]))));
    }
    EXPECT_TRUE(iv::out_flush());
    const std::string written = test_files::read_stream(stream);
    std::fclose(stream);
    iv::out_reset(nullptr);
    EXPECT_EQ(written, printed);
}

TEST(number_fields, four_values_split_at_once_have_the_digits_of_each_alone)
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
