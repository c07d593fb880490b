// The OBJ reader's numbers: the decimal reader's quick conversion against the general one, and
// the face statement's quick reading of its short forms against a plain reading of the same text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "read_exit.h"
#include "seeded.h"
#include "wave/numbers.h"
#include "wave/wave.h"

using namespace pdms;

namespace {

struct DECIMAL_READ {
    wave::NUMBER_STATUS status;
    size_t              used;  // characters taken
    uint32_t            bits;  // of the value stored
};

// The text alone in a buffer that ends with the eight bytes a line of the line reader has after
// its terminator, or with the terminator itself.
template <bool PADDED>
DECIMAL_READ read_alone(const std::string &text)
{
    std::vector<char> line(text.size() + 1 + (PADDED ? 8 : 0), '\0');
    std::memcpy(line.data(), text.data(), text.size());
    float value = 12345.0f;  // left alone on overflow
    const char *end = nullptr;
    const wave::NUMBER_STATUS status = wave::read_decimal<PADDED>(line.data(), &end, &value);
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return {status, size_t(end - line.data()), bits};
}

void expect_general_reading(const std::string &text)
{
    SCOPED_TRACE("<" + text + ">");
    const DECIMAL_READ got = read_alone<true>(text);
    const DECIMAL_READ unpadded = read_alone<false>(text);
    EXPECT_EQ(got.status, unpadded.status);
    EXPECT_EQ(got.used, unpadded.used);
    EXPECT_EQ(got.bits, unpadded.bits);
    if (got.status == wave::NUMBER_NONE) {
        EXPECT_EQ(got.used, 0u);
        EXPECT_EQ(got.bits, 0u);
        return;
    }

    // the same prefix through the general conversion, and through strtof
    const bool negative = text[0] == '-';
    const size_t sign = text[0] == '-' || text[0] == '+';
    float general = 12345.0f;
    const wave::NUMBER_STATUS general_status =
        wave::convert_decimal(text.data() + sign, text.data() + got.used, negative, &general);
    uint32_t general_bits;
    std::memcpy(&general_bits, &general, sizeof general_bits);
    EXPECT_EQ(got.status, general_status);
    EXPECT_EQ(got.bits, general_bits);

    const std::string prefix = text.substr(0, got.used);
    errno = 0;
    const float strtof_value = std::strtof(prefix.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(strtof_value)) {
        EXPECT_EQ(got.status, wave::NUMBER_OVERFLOW);
    } else {
        uint32_t strtof_bits;
        std::memcpy(&strtof_bits, &strtof_value, sizeof strtof_bits);
        EXPECT_EQ(got.status, wave::NUMBER_OK);
        EXPECT_EQ(got.bits, strtof_bits);
    }
}

TEST(number_reading, decimals_as_the_general_conversion_reads_them)
{
    const char *const edges[] = {
        // signs, zeros, points
        "0", "-0", "+0", "-0.0", "00000000000", "1", "-1", "+7", "12.5", "-0.123456", "0.5", "5.", ".5",
        "-.5", "000123.4500", "-0000000000000000000000001.5",
        // the limits of the single operation: 2^24, ten to the tenth, their neighbours
        "16777215", "16777216", "16777217", "16777218", "16777219", "1677721.5", "1677721.7",
        "167772.17", "0.0000000001", "0.00000000001", "1234567.1234567", "1e10", "1e11", "1e-10",
        "1e-11", "16777215e10", "16777215e-10", "16777215e11", "9999999.9",
        // halfway between two floats, and just either side
        "0.100000001490116119384765625", "1.00000005960464477539062", "1.00000005960464477539063",
        "1.00000017881393432617187", "1.00000017881393432617188", "33554435", "33554437",
        "8388608.5", "8388609.5", "0.30000001192092896",
        // many digits
        "1234567890123456789", "12345678901234567890", "12345678901234567890123",
        "0.000000000000000000000000000000000000000000000000001e50", "999999999999999999999e-21",
        // overflow and underflow
        "3.4028234e38", "3.40282347e38", "3.4028235e38", "3.4028236e38", "1e38", "1e39", "-1e39",
        "1e100000000", "-1e100000000", "1.4e-45", "1e-45", "7e-46", "7.1e-46", "1e-46", "4.7e-39",
        "1e-100000000", "0e100000000", "0.000000000000000000000000000000000000000000000001",
        // malformed, and what follows a number
        "", "-", "+", ".", "-.", "+.", "e5", ".e5", "1e", "1e+", "1e-", "1e-x", "1E5", "1e+05",
        "1.2.3", "1..2", "--1", "+-1", "-+1", "0x10", "inf", "nan", "-inf", " 1", "1 ", "1,5",
        "1/2", "1\t", "12345678x", "1234567.12345678e", "7e5.5", "8e0008", "\xff", "1\xff",
    };
    for (const char *text : edges)
        expect_general_reading(text);

    // seeded random texts, most of the short form that the single operation converts
    SEEDED random{28};
    for (int k = 0; k < 200000; k++) {
        std::string text;
        const uint32_t sign = random(4);
        if (sign == 1)
            text += '-';
        else if (sign == 2)
            text += '+';
        const bool short_form = random(4) != 0;
        const uint32_t whole = random(short_form ? 8 : 22);
        for (uint32_t i = 0; i < whole; i++)
            text += char('0' + random(10));
        if (random(4) != 0) {
            text += '.';
            const uint32_t fraction = random(short_form ? 11 - std::min(whole, 7u) : 30);
            for (uint32_t i = 0; i < fraction; i++)
                text += char('0' + random(10));
        }
        if (!short_form && random(2)) {
            text += random(2) ? 'e' : 'E';
            const uint32_t exponent_sign = random(3);
            if (exponent_sign)
                text += exponent_sign == 1 ? '-' : '+';
            const uint32_t digits = random(4);
            for (uint32_t i = 0; i < digits; i++)
                text += char('0' + random(10));
        }
        const char tails[] = {'\0', ' ', '/', 'x', '.', '-', 'e'};
        if (const char tail = tails[random(sizeof tails)])
            text += tail;
        expect_general_reading(text);
    }
}

// ---------------------------------------------------------------------------------------------
// Faces

// The object that the reader makes of text, and the messages it writes.
OBJECT *read_quietly(const std::string &text, std::string *messages)
{
    unsetenv("WF_MTL_LIB");
    unsetenv("WF_MAP_LIB");
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!fp)
        return nullptr;
    pdms_verbose = 0;
    wave::set_rd_exit_handler(throw_exit);
    testing::internal::CaptureStderr();
    OBJECT *obj = nullptr;
    try {
        obj = wave::rd_obj_stream(fp, "in.obj");
    } catch (const READ_EXIT &) {
    }
    *messages = testing::internal::GetCapturedStderr();
    wave::set_rd_exit_handler(nullptr);
    std::fclose(fp);
    return obj;
}

// A face's lists as a plain reading of its words gives them: each word v, v/vt, v//vn or
// v/vt/vn with references counted from 1, or back from the end of their table; counts holds
// the sizes of the three tables.
struct FACE_LISTS {
    std::vector<int32_t> v, vt, vn;
    bool                 any_vt = false, any_vn = false;
};

FACE_LISTS plain_reading(const std::string &text, const int32_t counts[3])
{
    FACE_LISTS lists;
    auto index = [counts](const std::string &word, int table) {
        const long i = std::strtol(word.c_str(), nullptr, 10);
        return int32_t(i < 0 ? counts[table] + i : i - 1);
    };
    size_t p = 0;
    for (;;) {
        p = text.find_first_not_of(" \t", p);
        if (p == std::string::npos)
            break;
        const size_t end = std::min(text.find_first_of(" \t", p), text.size());
        const std::string word = text.substr(p, end - p);
        p = end;
        const size_t first = word.find('/');
        const size_t second = first == std::string::npos ? first : word.find('/', first + 1);
        lists.v.push_back(index(word.substr(0, first), 0));
        lists.vt.push_back(0);
        lists.vn.push_back(0);
        if (first != std::string::npos && second != first + 1) {
            lists.vt.back() = index(word.substr(first + 1, second - first - 1), 1);
            lists.any_vt = true;
        }
        if (second != std::string::npos) {
            lists.vn.back() = index(word.substr(second + 1), 2);
            lists.any_vn = true;
        }
    }
    return lists;
}

// A reference to one of count entries, written with leading zeros or counted from the end.
std::string reference(SEEDED &random, int32_t count)
{
    const int32_t i = int32_t(random(uint32_t(count))) + 1;
    switch (random(8)) {
    case 0:
        return std::to_string(i - 1 - count);  // counted back from the end
    case 1:
        return std::string(random(8), '0') + std::to_string(i);  // up to 9 digits
    default:
        return std::to_string(i);
    }
}

TEST(number_reading, faces_as_a_plain_reading_takes_them)
{
    const int32_t counts[3] = {30, 20, 25};  // vertices, texture vertices, normals
    std::string obj;
    for (int k = 0; k < counts[0]; k++)
        obj += "v 0 0 " + std::to_string(k) + "\n";
    for (int k = 0; k < counts[1]; k++)
        obj += "vt 0 " + std::to_string(k) + "\n";
    for (int k = 0; k < counts[2]; k++)
        obj += "vn 0 1 0\n";
    // faces of every form, and the blanks around and between their vertices
    std::vector<std::string> faces = {
        "1 2 3", "1/1 2/2 3/3", "1//1 2//2 3//3", "1/1/1 2/2/2 3/3/3", "  1 2 3  ", "1  2\t3",
        "1 2 3\t", "1/1 2 3//3 4/4/4", "0001/0002 3/4 5/6", "0000001 0000002 0000003",
        "00000001 2 3", "-1 -2 -3", "-1/-1 2/2 3/3", "30/20/25 29/19/24 28/18/23",
    };
    SEEDED random{7};
    const char *const blanks[] = {" ", " ", " ", " ", "  ", "\t"};
    for (int k = 0; k < 3000; k++) {
        std::string face = random(8) ? "" : blanks[random(6)];
        const uint32_t form = random(4);
        const uint32_t nverts = 1 + random(k % 50 == 0 ? 40 : 6);
        for (uint32_t i = 0; i < nverts; i++) {
            if (i)
                face += blanks[random(6)];
            face += reference(random, counts[0]);
            const uint32_t this_form = random(8) ? form : random(4);
            if (this_form == 1 || this_form == 3)
                face += "/" + reference(random, counts[1]);
            else if (this_form == 2)
                face += "/";
            if (this_form >= 2)
                face += "/" + reference(random, counts[2]);
        }
        if (!random(8))
            face += blanks[random(6)];
        faces.push_back(face);
    }
    for (const std::string &face : faces)
        obj += "f " + face + "\n";

    std::string messages;
    OBJECT *o = read_quietly(obj, &messages);
    ASSERT_NE(o, nullptr) << messages;
    EXPECT_EQ(messages, "");
    ASSERT_EQ(o->num_elems, faces.size());
    for (size_t k = 0; k < faces.size(); k++) {
        SCOPED_TRACE("f " + faces[k]);
        const FACE_LISTS want = plain_reading(faces[k], counts);
        const POLY_DATA *poly = o->elems[k].poly;
        ASSERT_NE(poly, nullptr);
        ASSERT_EQ(size_t(poly->nverts), want.v.size());
        EXPECT_EQ(std::vector<int32_t>(poly->vlist, poly->vlist + poly->nverts), want.v);
        ASSERT_EQ(poly->tvlist != nullptr, want.any_vt);
        if (want.any_vt) {
            EXPECT_EQ(std::vector<int32_t>(poly->tvlist, poly->tvlist + poly->nverts), want.vt);
        }
        ASSERT_EQ((poly->flags & POLY_VNORMALS) != 0, want.any_vn);
        if (want.any_vn) {
            EXPECT_EQ(std::vector<int32_t>(poly->nlist, poly->nlist + poly->nverts), want.vn);
        }
    }
    free_obj(o);
}

// What ends a face's list early, or spoils it, is read as before: an index 0 ends it, a
// reference that cannot be read or that lies outside its table fails the statement.
TEST(number_reading, faces_that_end_early_or_fail)
{
    const std::string tables = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\n";
    struct CASE {
        const char *face;
        int32_t     nverts;  // -1: the run fails
        const char *messages;
    } cases[] = {
        {"1 2 0 3", 2, ""},
        {"0 1 2", -1, "ERROR: Bad element record - line 6\n"},
        {"1/ 2 3", 2, ""},
        {"1 2 3/", -1, "ERROR: Bad element record - line 6\n"},
        {"1 2 3//", -1, "ERROR: Bad element record - line 6\n"},
        {"1 2 3x", 3, ""},
        {"1/2 2/2 3/-2", 3, ""},
        {"1/3 2/1 3/1", -1, "ERROR: Bad element record - line 6\n"},  // beyond the two texture vertices
        {"1//1 2//1 3//1", -1, "ERROR: Bad element record - line 6\n"},  // no normal at all
        {"1 2 4", -1, "ERROR: Bad element record - line 6\n"},
        {"1 2 +3", 3, ""},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.face);
        std::string messages;
        pdms_failure_reports = 1;
        OBJECT *o = read_quietly(tables + "f " + c.face + "\n", &messages);
        pdms_failure_reports = 0;
        EXPECT_EQ(messages, c.messages);
        if (c.nverts < 0) {
            EXPECT_EQ(o, nullptr);
            continue;
        }
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->num_elems, 1u);
        EXPECT_EQ(o->elems[0].poly->nverts, c.nverts);
        free_obj(o);
    }
}

}  // namespace
