// The index lines of one value ("\t\t %d, ... -1,\n", a polygon's face normal), which the ASCII
// encoder writes from the last such line where it can, against printf: sequences of values that
// count up through every carry, stay, count down and jump, with lines of other lengths and other
// lines between them, long enough to fill the output buffer several times.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "iv/ascii_encoder.h"
#include "iv/scene_output.h"
#include "seeded.h"
#include "test_files.h"

namespace {

struct LINE {
    int32_t n;
    int value;
    bool other;  // an index line of other values comes before it
};

std::string printed(const std::vector<LINE> &lines)
{
    std::string text;
    char entry[16];
    for (const LINE &line : lines) {
        if (line.other) {
            std::snprintf(entry, sizeof entry, "\t\t %d,", line.value / 2);
            text += entry;
            text += " 7, -1,\n";
        }
        text += "\t\t";
        for (int32_t k = 0; k < line.n; k++) {
            std::snprintf(entry, sizeof entry, " %d,", line.value);
            text += entry;
        }
        text += " -1,\n";
    }
    return text;
}

std::string written(const std::vector<LINE> &lines)
{
    FILE *stream = std::tmpfile();
    iv::out_reset(stream);
    iv::ASCII_ENCODER enc;
    for (const LINE &line : lines) {
        if (line.other) {
            const int values[2] = {line.value / 2, 7};
            enc.index_line(2, [&values](int32_t k) { return values[k]; });
        }
        enc.repeated_index_line(line.n, line.value);
    }
    EXPECT_TRUE(iv::out_flush());
    std::string text = test_files::read_stream(stream);
    std::fclose(stream);
    iv::out_reset(nullptr);
    return text;
}

size_t first_difference(const std::string &a, const std::string &b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    return i == a.size() && i == b.size() ? std::string::npos : i;
}

// Values from first up to last, each `times` times.
void count_up(std::vector<LINE> &lines, int32_t n, int64_t first, int64_t last, int times = 1)
{
    for (int64_t v = first; v <= last; v++)
        for (int t = 0; t < times; t++)
            lines.push_back({n, int(v), false});
}

TEST(repeated_index_lines, are_written_as_printf_does)
{
    std::vector<LINE> lines;
    for (int32_t n : {0, 1, 2, 3, 4, 5, 7}) {
        // every carry up to the last value of the short lines and past it
        for (int64_t p = 10; p <= 1000000000; p *= 10)
            count_up(lines, n, p - 12, p + 12);
        count_up(lines, n, 0, 120);
        count_up(lines, n, 90, 110, 2);  // the same value again
        count_up(lines, n, INT_MAX - 3, INT_MAX);
        count_up(lines, n, -12, 12);
        count_up(lines, n, INT_MIN, INT_MIN + 2);
        for (int v = 30; v >= 0; v--)
            lines.push_back({n, v, false});
    }
    // the next value in a line of another length, and the values with other lines between
    for (int v = 0; v < 400; v++)
        lines.push_back({3 + v % 3 / 2, v / 2, false});
    for (int v = 0; v < 400; v++)
        lines.push_back({3, v, v % 7 == 0});
    // long runs of the next value, which fill the buffer more than once, and seeded jumps
    count_up(lines, 3, 0, 120000);
    count_up(lines, 4, 9999000, 9999999);
    SEEDED random{31};
    for (int i = 0; i < 20000; i++) {
        const int32_t n = int32_t(1 + random(5));
        const int v = random(3) == 0 ? int(random(12000000)) : int(random(100));
        const bool twice = random(2) == 0;
        for (int r = 0, runs = int(random(30)); r <= runs; r++)
            lines.push_back({n, v + (twice ? r / 2 : r), random(50) == 0});
    }
    const std::string want = printed(lines), got = written(lines);
    const size_t at = first_difference(got, want);
    const size_t from = at == std::string::npos ? 0 : at;
    EXPECT_EQ(at, std::string::npos) << "written: " << got.substr(from, 80)
                                     << "\nprinted: " << want.substr(from, 80);
}

}  // namespace
