// Vertex lines read by the short form's loop, which takes the usual lines, and by the general
// reading: for every line the same kind, end and numbers bit for bit, or the same refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wave/plain_statements.h"

namespace {

struct VERTEX_READ {
    bool     taken;
    size_t   end;  // where the line's text ends, when taken
    char     kind;
    uint32_t bits[3];

    bool operator==(const VERTEX_READ &) const = default;
};

using READER = const char *(*)(const char *, char *, float *);

// The line, its ending and a next line in a block as the line reader leaves it: a newline
// after the block's bytes, then zeros.
VERTEX_READ read_line(READER reader, const std::string &text, const char *ending)
{
    std::string block = text + ending + "v 9 9 9\n";
    std::vector<char> bytes(block.begin(), block.end());
    bytes.resize(bytes.size() + 9, '\0');
    bytes[block.size()] = '\n';
    VERTEX_READ r{};
    float xyz[3] = {7.0f, 7.0f, 7.0f};
    char kind = '?';
    const char *end = reader(bytes.data(), &kind, xyz);
    r.taken = end != nullptr;
    if (r.taken) {
        r.end = size_t(end - bytes.data());
        r.kind = kind;
        std::memcpy(r.bits, xyz, sizeof r.bits);
    }
    return r;
}

void expect_as_general(const std::string &text, const char *ending)
{
    EXPECT_EQ(read_line(wave::read_plain_vertex, text, ending), read_line(wave::read_vertex_words, text, ending));
}

TEST(short_vertex_lines, as_the_general_reading_takes_or_refuses_them)
{
    struct ROW {
        std::string text;
        bool        short_form;  // the short form's loop settles it
    };
    const ROW rows[] = {
        {"v 1 2 3", true},
        {"v -0.0997864 0.00171386 0.056305", true},
        {"v   1.5   -2.25   3   ", true},
        {"v -0 0 -0.0", true},
        {"v .5 -.5 5.", true},
        {"v 1234567 7654321 0.1234567", true},
        {"v 12345678 -00000000.00000001 0.00000001", true},
        {"v 1677721.5 -167772.15 0.0000001", true},
        {"v 00000000.16777215 1 2", true},
        {"vt 0.00103897 0 0", true},
        {"vt 0.5", true},
        {"vt 0.5 0.25  ", true},
        {"vn 0 0 -1", true},
        {"v 123456789 2 3", false},      // nine digits
        {"v 1.123456789 2 3", false},
        {"v 0.000000001 2 3", false},
        {"v 1677721.6 2 3", false},      // 2^24
        {"v 16777216 2 3", false},
        {"v 00000000.16777216 2 3", false},
        {"v 99999999999 2 3", false},
        {"v +1 2 3", false},
        {"v 1e3 2 3", false},
        {"v 1.5E-2 2 3", false},
        {"v\t1 2 3", false},
        {"v 1\t2 3", false},
        {"v 1 2 3\t", false},
        {"vt\t0.5", false},
        {"v 1 2", false},
        {"vt", false},
        {"vt ", false},
        {"vn 1 2", false},
        {"v 1 2 3 4", false},
        {"v 1 2 3 1.0", false},
        {"vt 1 2 3 4", false},
        {"v - 1 2", false},
        {"v . 1 2", false},
        {"v -. 1 2", false},
        {"v 1--2 3 4", false},
        {"v 1.2.3 0 0", false},
        {"v 1 2 3x", false},
        {"v 1 2 3 x", false},
        {"v 1,5 2 3", false},
        {"v 1\r2 3", false},
        {"v 1 2 3\r ", false},
        {"v 1 2\r 3", false},
        {std::string("v 1 2 3\0", 8), false},
        {"vx 1 2 3", false},
        {"vp 1 2 3", false},
        {"v", false},
        {"v1 2 3", false},
    };
    for (const ROW &row : rows) {
        for (const char *ending : {"\n", "\r\n"}) {
            SCOPED_TRACE("<" + row.text + "> " + (ending[0] == '\r' ? "CRLF" : "LF"));
            expect_as_general(row.text, ending);
            EXPECT_EQ(read_line(wave::read_short_vertex, row.text, ending).taken, row.short_form);
        }
    }
}

// Lines of random words near every limit of the short form: signs, digit counts up to nine
// on either side of the point, exponents, tabs, stray characters, one to four numbers.
TEST(short_vertex_lines, random_lines_as_the_general_reading_reads_them)
{
    std::mt19937 random(20261225);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += char('0' + pick(10));
        return s;
    };
    const char *const prefixes[] = {"v", "vt", "vn", "v", "vt"};
    const char *const blanks[] = {" ", " ", " ", "  ", "\t", " \t"};
    const std::string strays[] = {"e5", "E-1", "x", ".", "-", "+", "\r", std::string("\0", 1), "/"};
    for (int line = 0; line < 200000; line++) {
        std::string text = prefixes[pick(5)];
        const int count = 1 + pick(4);
        for (int i = 0; i < count; i++) {
            text += blanks[pick(6)];
            const int sign = pick(6);
            text += sign == 0 ? "-" : sign == 1 ? "+" : sign < 4 ? "-" : "";
            text += digits(pick(10) == 0 ? 8 + pick(2) : pick(8));
            if (pick(4) != 0)
                text += "." + digits(pick(10) == 0 ? 8 + pick(2) : pick(8));
            if (pick(40) == 0)
                text += strays[pick(9)];
        }
        if (pick(8) == 0)
            text += blanks[pick(6)];
        SCOPED_TRACE("<" + text + ">");
        expect_as_general(text, pick(4) == 0 ? "\r\n" : "\n");
        if (HasFailure())
            break;
    }
}

}  // namespace
