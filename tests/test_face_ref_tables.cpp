// A face's short references against the ends of the tables they refer to: the quick reading of
// the short forms, in a line and in the input block, gives the lists and the "outside" mark that
// the general reading gives for the same references written in a form only it takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "wave/obj_reader.h"

namespace {

struct REFS {
    int                  count, tex_used, norm_used;
    bool                 outside;
    std::vector<int32_t> v, vt, vn;

    bool operator==(const REFS &) const = default;
};

// The text as a line of the line reader, ended by a NUL or by a newline, with the eight bytes
// that follow either.
std::vector<char> as_line(const std::string &text, char end)
{
    std::vector<char> line(text.begin(), text.end());
    line.push_back(end);
    line.resize(line.size() + 8, '\0');
    return line;
}

REFS read_refs(const std::string &text, bool in_block)
{
    int32_t v[pdms::MAX_VPE], vt[pdms::MAX_VPE], vn[pdms::MAX_VPE];
    int tex_used = -1, norm_used = -1;
    wave::index_outside = false;
    const std::vector<char> line = as_line(text, in_block ? '\n' : '\0');
    int count;
    if (in_block) {
        const char *end = nullptr;
        count = wave::ld_block_elems(line.data(), nullptr, &end, v, vt, vn, &tex_used, &norm_used);
        EXPECT_EQ(end, line.data() + (count ? text.size() : 0));
    } else {
        count = wave::ld_elems(line.data(), v, vt, vn, &tex_used, &norm_used);
    }
    return {count, tex_used, norm_used, wave::index_outside, std::vector<int32_t>(v, v + count),
            std::vector<int32_t>(vt, vt + count), std::vector<int32_t>(vn, vn + count)};
}

// Every number of text widened to eight digits by leading zeros, which the short forms refuse.
std::string widened(const std::string &text)
{
    std::string wide, digits;
    for (const char c : text + ' ') {
        if (c >= '0' && c <= '9') {
            digits += c;
            continue;
        }
        if (!digits.empty())
            wide += std::string(8 - digits.size(), '0') + digits;
        digits.clear();
        wide += c;
    }
    wide.pop_back();
    return wide;
}

TEST(face_ref_tables, short_references_marked_outside_as_the_general_reading_marks_them)
{
    pdms::OBJECT obj{};
    pdms::OBJECT *const saved = wave::wave;
    wave::wave = &obj;
    const uint32_t sizes[][3] = {{5, 3, 2}, {0, 0, 0}, {9999999, 1, 9999998}};
    const std::string cases[] = {
        "1 2 3", "5 4 1", "6 1 2", "1 2 0000006", "1/3 2/3 3/1", "1/4 2/1 3/1", "1//2 2//2 3//3",
        "1/1/2 2/2/1 5/3/2", "1/1/3 2/2/2 3/3/1", "9999999/9999999/9999999 1 2", "1/1 2 3/3",
        "1 2/2 3//1", "1/1/1", "4/3/2 5/3/2 5/4/2 1/1/1",
    };
    for (const auto &size : sizes) {
        obj.num_verts = size[0];
        obj.num_tverts = size[1];
        obj.num_norms = size[2];
        for (const std::string &c : cases) {
            SCOPED_TRACE("<" + c + "> against " + std::to_string(size[0]) + " " + std::to_string(size[1]) +
                         " " + std::to_string(size[2]));
            const REFS general = read_refs(widened(c), false);
            ASSERT_GT(general.count, 0);
            EXPECT_EQ(read_refs(c, false), general);
            EXPECT_EQ(read_refs(c, true), general);
        }
    }
    wave::wave = saved;
}

}  // namespace
