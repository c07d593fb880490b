// Triangles and quadrilaterals read at once from masks of their line: every text the quick
// reading takes gives the references, the end and the texture and normal marks that the
// vertex-by-vertex reading of the short forms gives, and a text it refuses is one that reading
// still reads as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "seeded.h"
#include "wave/plain_statements.h"

namespace {

// Without vector registers every text goes to the vertex-by-vertex reading.
#if defined(__SSE2__)
constexpr bool AT_ONCE = true;
#else
constexpr bool AT_ONCE = false;
#endif

struct REFS {
    int                   count = 0;
    long                  end = -1;
    bool                  any_vt = false, any_vn = false;
    std::vector<uint32_t> refs;

    bool operator==(const REFS &) const = default;
};

std::ostream &operator<<(std::ostream &out, const REFS &r)
{
    out << r.count << " end " << r.end << " vt " << r.any_vt << " vn " << r.any_vn << " refs";
    for (const uint32_t x : r.refs)
        out << ' ' << x;
    return out;
}

// The text in a block, followed by a newline and as many bytes as the quick reading reads.
std::vector<char> in_block(const std::string &text)
{
    std::vector<char> block(text.begin(), text.end());
    block.push_back('\n');
    block.resize(block.size() + wave::SHORT_AT_ONCE_READS + 8, 'x');
    return block;
}

REFS read(const std::string &text, bool at_once)
{
    const std::vector<char> block = in_block(text);
    REFS r;
    auto take = [&](int k, uint32_t v, uint32_t vt, uint32_t vn) {
        r.refs.insert(r.refs.end(), {uint32_t(k), v, vt, vn});
    };
    const char *end = nullptr;
    r.count = at_once ? wave::read_short_refs_at_once(block.data(), &end, &r.any_vt, &r.any_vn, take)
                      : wave::read_short_refs<true>(block.data(), &end, &r.any_vt, &r.any_vn, take);
    if (r.count)
        r.end = end - block.data();
    else
        r = REFS();
    return r;
}

TEST(short_refs_at_once, taken_at_once_as_vertex_by_vertex)
{
    const std::string cases[] = {
        "1 2 3", "1/1 2/2 1003/1003", "1//4 2//5 3//6", "1/2/3 4/5/6 7/8/9", "  12/13  14/15 16/17  ",
        "9999999/9999999 9999999/9999999 9999999/9999999", "1/2/3 45/67/890 1234/5/6",
        "0001/01 2/0000002 3/3", "1 2 3\r", "123456/123456 123457/123457 124458/124458", "1 2 3 4",
        "1/1 2/2 3/3 4/4", "10//4 2//5 3//6 7//1", "1/2/3 4/5/6 7/8/9 1/2/3", "12345/1 12346/2 12347/3 12348/4",
    };
    for (const std::string &text : cases) {
        const REFS at_once = read(text, true);
        EXPECT_EQ(at_once, AT_ONCE ? read(text, false) : REFS()) << text;
    }
}

TEST(short_refs_at_once, refused_texts_left_to_the_vertex_by_vertex_reading)
{
    const std::string cases[] = {
        // not three vertices, or not all of one form
        "", "  ", "1 2", "1 2 3 4 5", "1/1 2/2 3/3 4/4 5/5", "1/1 2 3/3", "1/1 2/2 3/3 4", "1/1/1 2/2 3/3", "1//1 2/2 3//3",
        "1/2/3 4//6 7/8/9",
        // what the short forms refuse
        "0 2 3", "1/0 2/2 3/3", "1//0 2//2 3//3", "12345678 2 3", "1/12345678 2/2 3/3", "1/ 2/2 3/3",
        "1/1/ 2/2/2 3/3/3", "1///2 2//2 3//3", "/1 2 3", "1 2 3/", "-1 2 3", "1\t2 3", "1 2 3 x", "1 2\r3",
        "1 2 3\r\r", std::string("1 2\0 3", 6), "1 2 3 #",
        // a line that does not end within the bytes read at once
        "1000000/1000000/1000000 1000000/1000000/1000000 1000000/1000000/1000000",
    };
    for (const std::string &text : cases) {
        EXPECT_EQ(read(text, true), REFS()) << text;
    }
}

// Random lines of digits, slashes, blanks and a few other bytes, most of them near the short
// forms: whatever the quick reading takes, it reads as the vertex-by-vertex reading does.
TEST(short_refs_at_once, random_lines_read_alike)
{
    SEEDED random{30};
    const char others[] = {'\t', '\r', 'x', '-', '\0', '#', '/', ' '};
    int taken = 0;
    for (int i = 0; i < 300000; i++) {
        std::string text;
        const int vertices = 2 + int(random(4));
        const int form = int(random(4));
        for (int k = 0; k < vertices; k++) {
            text += std::string(k == 0 ? random(2) : 1 + random(2), ' ');
            auto number = [&] {
                const int digits = random(16) == 0 ? 8 : 1 + int(random(7));
                for (int d = 0; d < digits; d++)
                    text += char('0' + (random(8) == 0 ? 0 : random(10)));
            };
            const int own = random(8) == 0 ? int(random(4)) : form;
            number();
            if (own == 1 || own == 3) {
                text += '/';
                number();
            }
            if (own == 2)
                text += "/";
            if (own >= 2) {
                text += '/';
                number();
            }
        }
        text += std::string(random(3), ' ');
        for (int m = int(random(3)); m > 0 && !text.empty(); m--)
            text[random(uint32_t(text.size()))] = random(2) ? others[random(sizeof others)] : char('0' + random(10));
        const REFS at_once = read(text, true);
        if (at_once.count) {
            taken++;
            ASSERT_EQ(at_once, read(text, false)) << text;
        } else if (const REFS one_by_one = read(text, false);
                   AT_ONCE && (one_by_one.count == 3 || one_by_one.count == 4) && text.size() < 48) {
            // three or four vertices of one form within the bytes read at once are taken there
            bool uniform = true;
            for (size_t k = 4; k < one_by_one.refs.size(); k += 4)
                uniform &= (one_by_one.refs[k + 2] != 0) == (one_by_one.refs[2] != 0) &&
                           (one_by_one.refs[k + 3] != 0) == (one_by_one.refs[3] != 0);
            EXPECT_FALSE(uniform) << text;
        }
    }
    EXPECT_GT(taken, AT_ONCE ? 10000 : -1);
}

}  // namespace
