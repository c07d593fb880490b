// Names met again: a `usemtl` or `usemap` name the run met before resolves without a lookup in
// the store, and must give what the lookup gives. Each row is a sequence of statements, each
// followed by a face; it is read as meshport reads it, and again at trace level, where every
// lookup goes to the store, and both must fill the tables and mark the faces alike. The rows
// run one after another in one process, as a program reading several files would.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "read_exit.h"
#include "wave/chunk_reader.h"
#include "wave/resolved_names.h"
#include "wave/wave.h"

using namespace pdms;

namespace {

// The tables a run filled, with their capacities, and the attributes of every face; the
// messages in *err.
std::string read_tables(const std::string &text, int verbose, std::string *err = nullptr)
{
    unsetenv("WF_MTL_LIB");
    unsetenv("WF_MAP_LIB");
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!fp)
        return "no stream";
    pdms_verbose = verbose;
    wave::set_rd_exit_handler(throw_exit);
    testing::internal::CaptureStderr();
    OBJECT *obj = nullptr;
    int status = -1;
    try {
        obj = wave::rd_obj_stream(fp, "in.obj");
    } catch (const READ_EXIT &e) {
        status = e.status;
    }
    const std::string messages = testing::internal::GetCapturedStderr();
    if (err)
        *err = messages;
    wave::set_rd_exit_handler(nullptr);
    pdms_verbose = 0;
    std::fclose(fp);
    std::string whole = "status " + std::to_string(status) + "\n";
    if (!obj)
        return whole;
    whole += "groups of " + std::to_string(obj->max_group_names) + ":";
    for (uint32_t i = 0; i < obj->num_group_names; i++)
        whole += std::string(" <") + obj->group_names[i] + ">";
    whole += "\nmaterials of " + std::to_string(obj->max_materials) + ":";
    for (uint32_t i = 0; i < obj->num_materials; i++)
        whole += std::string(" <") + obj->materials[i].name + ">";
    whole += "\ntextures of " + std::to_string(obj->max_textures) + ":";
    for (uint32_t i = 0; i < obj->num_textures; i++)
        whole += std::string(" <") + obj->textures[i].name + ">";
    whole += "\nfaces:";
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        whole += " g" + std::to_string(e.group) + "/m" + std::to_string(e.material) + "/t" + std::to_string(e.texture);
    }
    free_pdms();
    return whole + "\n";
}

// The statements as a file: three vertices, and a face after every statement.
std::string with_faces(const std::vector<std::string> &statements)
{
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (const std::string &s : statements)
        text += s + "\nf 1 2 3\n";
    return text;
}

std::vector<std::string> numbered(const char *keyword, const char *prefix, int count)
{
    std::vector<std::string> statements;
    for (int i = 0; i < count; i++)
        statements.push_back(std::string(keyword) + " " + prefix + std::to_string(i));
    return statements;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ROW {
    const char *what;
    std::vector<std::string> statements;
};

const std::string LONG(79, 'x');

const ROW ROWS[] = {
    {"the same name again", {"usemtl a", "usemtl b", "usemtl a", "usemtl b", "usemtl b"}},
    {"a new object after the last: its first names get the first entries", {"usemtl b", "usemtl a", "usemtl b"}},
    {"trailing blanks, tabs and CR are not part of a name",
     {"usemtl a", "usemtl a  ", "usemtl a\t", "usemtl a\r", "usemtl  a", "usemtl b \r", "usemtl b"}},
    {"names with blanks", {"usemtl a b", "usemtl a", "usemtl b a", "usemtl a b", "usemtl a  b"}},
    {"names beyond 79 characters are cut, and those that share the first 79 are one",
     {"usemtl " + LONG + "1", "usemtl " + LONG + "2", "usemtl " + LONG, "usemtl " + LONG + "1", "usemtl y"}},
    {"usemap keeps a table of its own", {"usemtl a", "usemtl b", "usemap b", "usemap a", "usemtl b", "usemap b"}},
    {"a material met again when the table is full still grows it", numbered("usemtl", "m", 25) + numbered("usemtl", "m", 3)},
    {"a texture met again when the table is full still grows it", numbered("usemap", "t", 25) + numbered("usemap", "t", 3)},
    {"many names, met again in another order",
     numbered("usemtl", "m", 300) + numbered("usemap", "t", 60) + numbered("usemtl", "m", 300) + numbered("usemap", "t", 60) +
         numbered("usemtl", "m", 7)},
    {"groups: a word of an earlier group, and words in another order",
     {"g a b", "g a", "g b a", "g c", "g b", "g a b c", "g c a", "g default", "g a  "}},
    {"groups and materials side by side", {"g a", "usemtl a", "g b", "usemtl a", "g a", "usemtl b", "usemap a"}},
};

TEST(ResolvedNames, NamesMetAgainResolveAsTheStoreResolvesThem)
{
    for (const ROW &row : ROWS) {
        const std::string text = with_faces(row.statements);
        const std::string traced = read_tables(text, 3);
        EXPECT_EQ(read_tables(text, 0), traced) << row.what;
        EXPECT_EQ(read_tables(text, 1), traced) << row.what << " (-v)";
        wave::set_chunk_reading(64, 2);
        EXPECT_EQ(read_tables(text, 0), traced) << row.what << " (parallel reading)";
        wave::set_chunk_reading(0, 0);
    }
}

// Hand-derived, so that a fault shared by both ways of reading shows too.
TEST(ResolvedNames, NamesMetAgainGetTheirFirstEntries)
{
    const std::string first = read_tables(with_faces({"usemtl a", "usemtl b", "usemap b", "usemtl a", "usemap b"}), 0);
    EXPECT_EQ(first, "status -1\ngroups of 100: <default>\nmaterials of 25: <a> <b>\ntextures of 25: <b>\n"
                     "faces: g0/m0/t-1 g0/m1/t-1 g0/m1/t0 g0/m0/t0 g0/m0/t0\n");
    const std::string second = read_tables(with_faces({"usemtl b", "usemtl a", "usemtl b"}), 0);
    EXPECT_EQ(second, "status -1\ngroups of 100: <default>\nmaterials of 25: <b> <a>\ntextures of 25:\n"
                      "faces: g0/m0/t-1 g0/m1/t-1 g0/m0/t-1\n");
}

// At trace level the store reports every lookup, the names met again too.
TEST(ResolvedNames, TraceReportsEveryLookup)
{
    std::string err;
    read_tables(with_faces({"usemtl a", "usemtl a", "usemtl b", "usemtl a", "usemap t", "usemap t"}), 3, &err);
    auto count = [&err](const std::string &line) {
        int n = 0;
        for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count("add_material: adding material a\n"), 3) << err;
    EXPECT_EQ(count("add_material: adding material b\n"), 1) << err;
}

// The table itself: names of every length up to the longest remembered, growing past several
// sizes of the slots, and names that only differ in their length.
TEST(ResolvedNames, TableFindsWhatItRemembers)
{
    wave::RESOLVED_NAMES names;
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; i++)
        texts.push_back(std::string(size_t(i % 40), 'a') + std::to_string(i));
    texts.push_back(std::string(wave::RESOLVED_NAME_MAX, 'z'));
    for (size_t i = 0; i < texts.size(); i++) {
        EXPECT_EQ(wave::resolved_entry(names, texts[i].c_str(), texts[i].size()), -1) << texts[i];
        wave::remember_entry(names, texts[i].c_str(), texts[i].size(), int32_t(i));
    }
    for (size_t i = texts.size(); i-- > 0;)
        EXPECT_EQ(wave::resolved_entry(names, texts[i].c_str(), texts[i].size()), int32_t(i)) << texts[i];
    // a prefix of a name is another name
    EXPECT_EQ(wave::resolved_entry(names, "a1", 1), -1);
    EXPECT_EQ(wave::resolved_entry(names, texts[5].c_str(), texts[5].size() - 1), -1);
    // longer names are never remembered
    const std::string longer(wave::RESOLVED_NAME_MAX + 1, 'z');
    wave::remember_entry(names, longer.c_str(), longer.size(), 7);
    EXPECT_EQ(wave::resolved_entry(names, longer.c_str(), longer.size()), -1);
    wave::forget_names(names);
    EXPECT_EQ(wave::resolved_entry(names, texts[0].c_str(), texts[0].size()), -1);
}

}  // namespace
