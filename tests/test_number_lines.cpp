// The scene's lines of numbers against printf: points ("\t%10.6f %10.6f %10.6f,\n"), texture
// points ("\t%10.6f %10.6f,\n"), vectors ("\t%f %f %f,\n") and the index lines of polygons
// ("\t\t %d, ... -1,\n"), each written whole by the ASCII encoder, over a table of the values
// where its paths part or round and seeded values of every magnitude. Lines mix the values, so
// that a line whose numbers take different paths is among them.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "iv/ascii_encoder.h"
#include "iv/scene_output.h"
#include "seeded.h"
#include "test_files.h"

namespace {

using iv::ASCII_ENCODER;

float float_of_bits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The floats about which six decimals, or the shape of a field, change.
std::vector<float> edge_floats()
{
    std::vector<float> values = {
        0.0f, -0.0f, FLT_TRUE_MIN, -FLT_TRUE_MIN, float_of_bits(0x007FFFFF), FLT_MIN, -FLT_MIN,
        // half a millionth and its neighbours, the first float that prints a millionth
        5e-7f, -5e-7f, 4.9999997e-7f, 5.0000006e-7f, 1.5e-6f, 2.5e-6f, -2.5e-6f,
        // exact ties at the seventh decimal: odd multiples of 2^-7
        1.0f / 128, 3.0f / 128, 127.0f / 128, -1.0f / 128, 1 + 1.0f / 128, 9 + 125.0f / 128,
        99 + 1.0f / 128, -99 - 1.0f / 128, 999 + 3.0f / 128, 65535 + 127.0f / 128,
        // carries into another digit, where the shape of a field changes
        0.9999995f, 9.9999995f, -9.9999995f, 99.9999995f, -99.9999995f, 999.9999995f,
        9.999999f, 99.99999f, 999.9999f, -999.9999f,
        // integers from 2^23 on, and from 2^64 on, which other paths write
        8388607.5f, 8388608.0f, 8388609.0f, 16777216.0f, -16777216.0f, 2147483648.0f,
        4294967296.0f, 1e15f, 9.223372e18f, 18446744073709551616.0f, 1.8446746e19f, 1e20f,
        -1e20f, 3e38f, FLT_MAX, -FLT_MAX, INFINITY, -INFINITY, NAN, -NAN,
    };
    // powers of ten, their neighbours and the floats below them
    for (int k = -8; k <= 38; k++) {
        const float p = float(std::pow(10.0, k));
        for (float f : {p, std::nextafter(p, 0.0f), std::nextafter(p, INFINITY), p - 1})
            values.insert(values.end(), {f, -f});
    }
    // every binade's ends
    for (uint32_t biased = 0; biased < 255; biased += 3)
        for (uint32_t bits : {biased << 23, biased << 23 | 0x7FFFFF})
            values.insert(values.end(), {float_of_bits(bits), float_of_bits(bits | 0x80000000u)});
    return values;
}

// Seeded floats of every magnitude: any bits, and values of the sizes models have.
std::vector<float> seeded_floats(size_t count)
{
    SEEDED random{2027};
    std::vector<float> values;
    while (values.size() < count) {
        values.push_back(float_of_bits(random(0xFFFFFFFFu) << 1 | random(2)));
        const float unit = float(random(1 << 24)) / float(1 << 24);
        const float sign = random(2) ? -1.0f : 1.0f;
        values.push_back(sign * std::ldexp(unit, int(random(40)) - 24));
        values.push_back(sign * unit);
    }
    return values;
}

struct FLOAT_LINES {
    std::string written, printed;
};

// The three kinds of float lines of the values a, b, c, written and printed.
void add_float_lines(FLOAT_LINES &lines, float a, float b, float c)
{
    char line[ASCII_ENCODER::ENTRY_LINE_ROOM];
    lines.written.append(line, size_t(ASCII_ENCODER::fmt_point(line, a, b, c) - line));
    lines.written.append(line, size_t(ASCII_ENCODER::fmt_point(line, a, b) - line));
    lines.written.append(line, size_t(ASCII_ENCODER::fmt_vector(line, a, b, c) - line));
    char printed[4 * ASCII_ENCODER::ENTRY_LINE_ROOM];
    std::snprintf(printed, sizeof printed, "\t%10.6f %10.6f %10.6f,\n\t%10.6f %10.6f,\n\t%f %f %f,\n",
                  double(a), double(b), double(c), double(a), double(b), double(a), double(b),
                  double(c));
    lines.printed += printed;
}

// The first line that differs, with its number, or "" when none does.
std::string first_difference(const std::string &written, const std::string &printed)
{
    if (written == printed)
        return "";
    size_t at = 0;
    while (at < written.size() && at < printed.size() && written[at] == printed[at])
        at++;
    const size_t from = printed.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t start = from == std::string::npos ? 0 : from + 1;
    return "line " + std::to_string(std::count(printed.begin(), printed.begin() + long(start), '\n') + 1) +
           ": printf \"" + printed.substr(start, printed.find('\n', start) - start) +
           "\", written \"" + written.substr(start, written.find('\n', start) - start) + "\"";
}

TEST(number_lines, edge_floats_in_every_place_of_a_line_are_written_as_printf_does)
{
    const std::vector<float> edges = edge_floats();
    const std::vector<float> others = seeded_floats(edges.size() * 3);
    FLOAT_LINES lines;
    for (size_t i = 0; i < edges.size(); i++) {
        const float e = edges[i], o1 = others[3 * i], o2 = others[3 * i + 1];
        add_float_lines(lines, e, e, e);
        add_float_lines(lines, e, o1, o2);
        add_float_lines(lines, o1, e, o2);
        add_float_lines(lines, o1, o2, e);
        // beside the other edges
        for (size_t j = 0; j < edges.size(); j += 7)
            add_float_lines(lines, e, edges[j], edges[(i + j) % edges.size()]);
    }
    EXPECT_EQ(first_difference(lines.written, lines.printed), "");
}

TEST(number_lines, seeded_floats_of_every_magnitude_are_written_as_printf_does)
{
    const std::vector<float> values = seeded_floats(600000);
    FLOAT_LINES lines;
    for (size_t i = 0; i + 3 <= values.size(); i += 3)
        add_float_lines(lines, values[i], values[i + 1], values[i + 2]);
    EXPECT_EQ(first_difference(lines.written, lines.printed), "");
}

// The index lines of lists of n entries, written through the scene's output and printed.
struct INDEX_LINES {
    std::string written, printed;
};

INDEX_LINES index_lines(const std::vector<int> &values, int n)
{
    INDEX_LINES lines;
    FILE *stream = std::tmpfile();
    iv::out_reset(stream);
    ASCII_ENCODER enc;
    auto print = [&lines](int value) {
        char entry[16];
        std::snprintf(entry, sizeof entry, " %d,", value);
        lines.printed += entry;
    };
    for (size_t i = 0; i + size_t(n) <= values.size(); i++) {
        const int *first = &values[i];
        enc.index_line(n, [first](int32_t k) { return first[k]; });
        enc.repeated_index_line(n, *first);
        lines.printed += "\t\t";
        for (int k = 0; k < n; k++)
            print(first[k]);
        lines.printed += " -1,\n\t\t";
        for (int k = 0; k < n; k++)
            print(*first);
        lines.printed += " -1,\n";
    }
    EXPECT_TRUE(iv::out_flush());
    lines.written = test_files::read_stream(stream);
    std::fclose(stream);
    iv::out_reset(nullptr);
    return lines;
}

TEST(number_lines, index_lines_are_written_as_printf_does)
{
    // the ends of every length, and of the lines of one pass
    std::vector<int> values = {0, 1, 9, 10, 99, 100, 99999999, 100000000, 99999998, INT_MAX,
                               INT_MIN, INT_MIN + 1, -1, -9, -10, -99999999, -100000000};
    for (int64_t power = 1; power <= 1000000000; power *= 10) {
        const int p = int(power);
        values.insert(values.end(), {p - 1, p, p + 1, -p, 1 - p});
    }
    // seeded values of every length and sign, runs of short ones among them
    SEEDED random{77};
    for (int i = 0; i < 30000; i++) {
        const uint32_t length = random(11);
        int value = int(random(0x7FFFFFFFu) >> (31 - std::min<uint32_t>(31, length * 3 + 1)));
        values.push_back(random(8) == 0 ? -value : value);
    }
    for (int n : {1, 2, 3, 4, 5, 7}) {
        SCOPED_TRACE(n);
        const INDEX_LINES lines = index_lines(values, n);
        EXPECT_EQ(first_difference(lines.written, lines.printed), "");
    }
}

}  // namespace
