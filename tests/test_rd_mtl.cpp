/*
 * Feeds material library texts to wave::rd_wave_mtl and checks the return value, the materials
 * left in the object and the text on standard error. A typical test builds an object with the
 * placeholder materials red and blue, writes a library to a temporary file, reads it with standard
 * error captured, and compares a one-line-per-material dump with the expected one. Messages are
 * compared whole in nearly all of these tests, so wording, order and the library's line numbers
 * are part of what is fixed here. The verbosity level is a global that read_library sets and puts
 * back to 0. The last test drives wave::mtl_getline directly on an open file.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"
#include "wave/wave.h"

namespace {

using namespace pdms;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// An object as the OBJ reader leaves it after "usemtl red" and "usemtl blue".
OBJECT *usemtl_object()
{
    // Zeroed first, so that the sizes not set below are 0.
    OBJ_SIZES sizes{};
    sizes.max_verts = 5000;
    sizes.max_tverts = 5000;
    sizes.max_elems = 3000;
    sizes.max_materials = 25;
    sizes.max_textures = 25;
    sizes.max_group_names = 100;
    OBJECT *obj = gen_object(nullptr, &sizes);
    for (const char *used : {"red", "blue"}) {
        // This buffer lives for one turn of the loop, while the dumps print the names long
        // afterwards, so the tests count on add_material keeping its own copy of the name.
        char name[80];
        std::snprintf(name, sizeof name, "%s", used);
        MATERIAL m{};
        mtl_default(&m);
        m.name = name;
        // The 0.2 and 0.8 greys and the two flags mark a material that no library has defined yet.
        // A definition read from a library starts from black without flags, so a dump tells at
        // once whether red or blue was replaced.
        m.ambient[0] = m.ambient[1] = m.ambient[2] = 0.2f;
        m.diffuse[0] = m.diffuse[1] = m.diffuse[2] = 0.8f;
        m.illum_flags = ambient_on | diffuse_on;
        add_material(obj, &m);
    }
    return obj;
}

// The map type is used directly as the index, so the names must stand in the order of the type
// constants, with MAP_REFL_CUBE_BOTTOM as the last one. A type outside the table gives "?", which
// fails the comparison instead of reading past the array.
const char *kind_name(int32_t type)
{
    static const char *const names[] = {"KA",     "KD",    "KS",   "D",     "NS",
                                        "BUMP",   "DECAL", "SPHERE", "FRONT", "BACK",
                                        "LEFT",   "RIGHT", "TOP",  "BOTTOM"};
    return type >= 0 && type <= MAP_REFL_CUBE_BOTTOM ? names[type] : "?";
}

// One line for each map, in stored order. The two leading blanks matter: count_materials tells a
// map's line from a material's line by them. A map without a file name prints as (null), so it
// shows in the comparison.
std::string dump_maps(const MATERIAL &m)
{
    std::string out;
    char line[512];
    for (int32_t i = 0; i < m.num_maps; i++) {
        const TEX_MAP &t = m.maps[i];
        std::snprintf(line, sizeof line, "  %s %s mm %g %g o %g %g %g s %g %g %g\n",
                      kind_name(t.type), t.filename ? t.filename : "(null)", t.base, t.gain,
                      t.origin[0], t.origin[1], t.origin[2], t.scale[0], t.scale[1], t.scale[2]);
        out += line;
    }
    return out;
}

// The material's own line comes first and its maps follow. The flags end the line as three places
// for ambient, diffuse and specular: AD- means that ambient and diffuse are on and specular is
// off. %g drops trailing zeros, so 1.0f appears as 1 and 0.25f as 0.25 in the expected texts.
std::string dump_material(const MATERIAL &m)
{
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s Ka %g %g %g Kd %g %g %g Ks %g %g %g Tf %g %g %g Ns %g d %g Ni %g %c%c%c\n",
                  m.name, m.ambient[0], m.ambient[1], m.ambient[2], m.diffuse[0], m.diffuse[1],
                  m.diffuse[2], m.specular[0], m.specular[1], m.specular[2], m.transmission[0],
                  m.transmission[1], m.transmission[2], m.spec_exponent, m.dissolve,
                  m.refraction, m.illum_flags & ambient_on ? 'A' : '-',
                  m.illum_flags & diffuse_on ? 'D' : '-', m.illum_flags & specular_on ? 'S' : '-');
    return line + dump_maps(m);
}

// Materials appear in the order of the object's array, so the dump also shows that a redefined
// material keeps its place and that a new one goes to the end.
std::string dump(const OBJECT *obj)
{
    std::string out;
    for (uint32_t i = 0; i < obj->num_materials; i++)
        out += dump_material(obj->materials[i]);
    return out;
}

// The stream is a temporary that is closed at the end of its statement, so the text is fully in
// the file before the path is returned. Binary mode keeps carriage returns and a byte order mark
// just as the case spells them. Writing again under the same name replaces the earlier text.
std::string write_library(const std::string &file, const std::string &text)
{
    std::string path = test_files::process_temp_dir() + "rd_mtl_" + file + ".mtl";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The return value of one read together with what it wrote to standard error.
struct LibraryRun {
    int result;
    std::string err;
};

// The capture encloses just the reader's call, so messages from building the object or writing the
// file do not get into err. The level goes back to 0 afterwards, which keeps the making of the
// next object quiet.
LibraryRun read_library(OBJECT *obj, const std::string &path, int verbose = 1)
{
    pdms_verbose = verbose;
    CaptureStderr();
    int result = wave::rd_wave_mtl(obj, path.c_str());
    std::string err = GetCapturedStderr();
    pdms_verbose = 0;
    return {result, err};
}

// What a run at level 1 writes around the messages of the statements.
std::string framed(const std::string &path, const std::string &messages, int result,
                   int total)
{
    // The messages stand between the opening line and the two closing lines. This frame fits reads
    // that reach the end of the library, and a library that cannot be opened or read gives other
    // text. The result is the number of definitions read, whereas the total counts the object's
    // materials, including those the library did not mention.
    return "Opened material library <" + path + "> \n" + messages + "rd_wave_mtl: read " +
           std::to_string(result) + " material descriptions\n           : object has " +
           std::to_string(total) + " total materials \n";
}

// The shown text differs by statement. One whose arguments were being read shows just its first
// word, so "Kd 0.1 0.2" gives <Kd>, while an unknown one such as "Nq 1" is shown whole. Statements
// reported with "material" in place of "parameter" are spelled out in their cases.
std::string parse_warning(int line, const std::string &shown)
{
    return "rd_mtl: WARNING: unidentified parameter syntax on line " + std::to_string(line) +
           "\n<" + shown + ">\n";
}

// Counts the lines that do not start with a blank, so a dump of red, one map of red and blue gives
// 2. Each line must end in a newline, the last one too: the step adds 1 to the place found, and
// npos + 1 wraps to 0, which would start the count over.
int count_materials(const std::string &dump)
{
    int n = 0;
    for (size_t i = 0; i < dump.size(); i = dump.find('\n', i) + 1)
        n += dump[i] != ' ';
    return n;
}

// The dump lines of red and blue as usemtl_object leaves them. They are macros so that they join
// with neighbouring string literals in the tables. A case that only redefines red ends with
// TEMPLATE_BLUE, which also proves that blue was left alone.
#define TEMPLATE_RED  "red Ka 0.2 0.2 0.2 Kd 0.8 0.8 0.8 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n"
#define TEMPLATE_BLUE "blue Ka 0.2 0.2 0.2 Kd 0.8 0.8 0.8 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n"

// The name is used for the trace and as part of the file name, so it must be fit for both. The err
// text holds only the messages of the statements, since framed adds the rest.
struct LibraryCase {
    const char *name;
    const char *mtl;
    int result;
    const char *materials;
    std::string err;
};

// Each case gets a new object, so no case sees the materials of another. The total given to framed
// is counted from the expected dump, not from the object, so a wrong number in the reader's
// closing line is caught as well.
void check_library_cases(const LibraryCase *cases, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const LibraryCase &c = cases[i];
        SCOPED_TRACE(c.name);
        OBJECT *obj = usemtl_object();
        std::string path = write_library(c.name, c.mtl);
        LibraryRun run = read_library(obj, path);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(dump(obj), c.materials);
        EXPECT_EQ(run.err, framed(path, c.err, c.result, count_materials(c.materials)));
    }
}

// One number sets all three parts of a colour, and three set them one by one with a fourth
// ignored. Two are stored and still draw a warning, with the third part left as it was: after "Kd
// 0.5", "Kd 0.1 0.2" leaves 0.1 0.2 0.5.
TEST(rd_wave_mtl, statements)
{
    // Numbers are read as far as they make sense: 0.5x gives 0.5, and abc, inf and nan give 0
    // without a warning. A number too large for a float, such as 1e39 or 3.5e38, rejects its whole
    // statement. "Kd 1e39 0 0" therefore leaves the earlier 0.5 0.5 0.5, and "Ks 0 0 -1e39" does
    // not turn specular on, although its first two numbers were fine.
    const LibraryCase cases[] = {
        {"grey", "newmtl red\nKd 0.5\n", 1,
         "red Ka 0 0 0 Kd 0.5 0.5 0.5 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 -D-\n" TEMPLATE_BLUE, ""},
        {"three_and_four_numbers",
         "newmtl red\nKa 0.1 0.2 0.3\nKd 1 0 0 9\nks 0.5 0.25 0.125\nillum 2\n", 1,
         "red Ka 0.1 0.2 0.3 Kd 1 0 0 Ks 0.5 0.25 0.125 Tf 1 1 1 Ns 100 d 1 Ni 1 ADS\n"
         TEMPLATE_BLUE, ""},
        {"two_numbers_keep_the_third", "newmtl red\nKd 0.5\nKd 0.1 0.2\nTf 0.3 0.4\nillum 1\n", 1,
         "red Ka 0 0 0 Kd 0.1 0.2 0.5 Ks 0 0 0 Tf 0.3 0.4 1 Ns 100 d 1 Ni 1 AD-\n" TEMPLATE_BLUE,
         parse_warning(3, "Kd") + parse_warning(4, "Tf")},
        {"transmission", "newmtl red\nTf 0.5\nTr 0.25 0.5 0.75\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 0.25 0.5 0.75 Ns 100 d 0.75 Ni 1 ---\n" TEMPLATE_BLUE,
         ""},
        {"xyz", "newmtl red\nKa xyz 0.3 0.3 0.3\nillum 1\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n" TEMPLATE_BLUE,
         "WARNING: xyz color detected on line 2\n       : CIEXYZ color not currently supported\n"},
        {"colour_statements_rejected", "newmtl red\nKe 1 1 1\nK\nKd\nTf\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 ---\n" TEMPLATE_BLUE,
         parse_warning(2, "Ke") + parse_warning(3, "K") + parse_warning(4, "Kd") +
             parse_warning(5, "Tf")},
        {"single_numbers", "newmtl red\nNs 20\nd 0.25\nNi 1.5\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 20 d 0.25 Ni 1.5 ---\n" TEMPLATE_BLUE, ""},
        {"single_numbers_missing", "newmtl red\nNs\nd\nNi\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 ---\n" TEMPLATE_BLUE,
         parse_warning(2, "Ns") + parse_warning(3, "d") + parse_warning(4, "Ni")},
        {"number_prefixes", "newmtl red\nNs abc\ndissolve 0.5x\nNi inf\nKd 0.5e1 nan .5\n", 1,
         "red Ka 0 0 0 Kd 5 0 0.5 Ks 0 0 0 Tf 1 1 1 Ns 0 d 0.5 Ni 0 -D-\n" TEMPLATE_BLUE, ""},
        {"overflow_stores_nothing",
         "newmtl red\nKd 0.5\nKd 1e39 0 0\nKs 0 0 -1e39\nNs 1e39\nd 1e40\nNi -1e39\nTf 1e39\n"
         "Ka 0 3.5e38\n",
         1, "red Ka 0 0 0 Kd 0.5 0.5 0.5 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 -D-\n" TEMPLATE_BLUE,
         parse_warning(3, "Kd") + parse_warning(4, "Ks") + parse_warning(5, "Ns") +
             parse_warning(6, "d") + parse_warning(7, "Ni") + parse_warning(8, "Tf") +
             parse_warning(9, "Ka")},
    };
    check_library_cases(cases, std::size(cases));
}

// The -halo option is passed over and its number is taken as a plain dissolve. Without a number
// the dissolve keeps its default of 1 and the statement is reported.
TEST(rd_wave_mtl, dissolve_and_displacement)
{
    // A disp statement is not known to the reader, so it gets the "material syntax" message with
    // the whole line in it, and it adds no map.
    const std::string disp_warning =
        "rd_mtl: WARNING: unidentified material syntax on line 2\n<disp rock_height.png>\n";
    const LibraryCase cases[] = {
        {"dissolve", "newmtl red\nd 0.5\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 0.5 Ni 1 ---\n" TEMPLATE_BLUE, ""},
        {"halo", "newmtl red\nd -halo 0.66\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 0.66 Ni 1 ---\n" TEMPLATE_BLUE, ""},
        {"halo_tabs", "newmtl red\nd\t-halo\t0.25\t\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 0.25 Ni 1 ---\n" TEMPLATE_BLUE, ""},
        {"halo_without_number", "newmtl red\nd -halo\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 ---\n" TEMPLATE_BLUE,
         parse_warning(2, "d")},
        {"displacement_map", "newmtl red\ndisp rock_height.png\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 ---\n" TEMPLATE_BLUE, disp_warning},
    };
    check_library_cases(cases, std::size(cases));
}

// Levels 0, 1 and 2 give A--, AD- and ADS. Values below 0 act as 0, and a number too large for an
// int acts as a high level. A missing number is reported and still turns ambient on. Flags are
// added and not taken away, so "illum 2" followed by "illum 0" stays ADS.
TEST(rd_wave_mtl, illum)
{
    const LibraryCase cases[] = {
        {"illum_0", "newmtl red\nillum 0\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 A--\n" TEMPLATE_BLUE, ""},
        {"illum_1", "newmtl red\nillum 1\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n" TEMPLATE_BLUE, ""},
        {"illum_2", "newmtl red\nillum 2\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 ADS\n" TEMPLATE_BLUE, ""},
        {"illum_negative", "newmtl red\nillum -3\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 A--\n" TEMPLATE_BLUE, ""},
        {"illum_without_number", "newmtl red\nillum\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 A--\n" TEMPLATE_BLUE,
         parse_warning(2, "illum")},
        {"illum_flags_add_up", "newmtl red\nillum 2\nillum 0\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 ADS\n" TEMPLATE_BLUE, ""},
        {"illum_huge", "newmtl red\nillum 99999999999999999999\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 ADS\n" TEMPLATE_BLUE, ""},
    };
    check_library_cases(cases, std::size(cases));
}

// A known name is redefined in its place, and a new name is appended. The result counts
// definitions and not distinct materials, so red defined twice gives 2, and the second definition
// starts afresh: Ns is back at 100 and not at the first one's 5.
TEST(rd_wave_mtl, definitions)
{
    // A newmtl without a name does not end the definition before it, so the Ks that follows still
    // goes to red. Statements ahead of the first named newmtl are dropped, their maps included. A
    // long name is cut to 79 characters. The last definition is stored even when the file does not
    // end in a newline.
    const LibraryCase cases[] = {
        {"empty", "", 0, TEMPLATE_RED TEMPLATE_BLUE, ""},
        {"no_newmtl", "# only a comment\nKd 1 1 1\nillum 2\n", 0, TEMPLATE_RED TEMPLATE_BLUE, ""},
        {"overwrite_clears_template_flags", "newmtl blue\nNs 10\n", 1,
         TEMPLATE_RED "blue Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 10 d 1 Ni 1 ---\n", ""},
        {"appended", "newmtl green\nKd 0 1 0\nillum 1\nnewmtl red\nillum 0\n", 2,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 A--\n" TEMPLATE_BLUE
         "green Ka 0 0 0 Kd 0 1 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n", ""},
        {"same_name_twice", "newmtl red\nKd 1 0 0\nNs 5\nnewmtl red\nKd 0 1 0\n", 2,
         "red Ka 0 0 0 Kd 0 1 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 -D-\n" TEMPLATE_BLUE, ""},
        {"newmtl_without_name", "newmtl red\nKd 1 0 0\nnewmtl\nKs 1 1 1\n", 1,
         "red Ka 0 0 0 Kd 1 0 0 Ks 1 1 1 Tf 1 1 1 Ns 100 d 1 Ni 1 -DS\n" TEMPLATE_BLUE,
         parse_warning(3, "newmtl")},
        {"before_first_newmtl_discarded", "Kd 1 1 1\nillum 2\nmap_Kd early.jpg\nnewmtl red\nKa 0.5\n",
         1, "red Ka 0.5 0.5 0.5 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 A--\n" TEMPLATE_BLUE,
         ""},
        {"long_name_cut",
         "newmtl "
         "n123456789012345678901234567890123456789012345678901234567890123456789012345678901234\n",
         1,
         TEMPLATE_RED TEMPLATE_BLUE
         "n123456789012345678901234567890123456789012345678901234567890123456789012345678 "
         "Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 ---\n",
         ""},
        {"last_line_without_newline", "newmtl green\nKd 1 0 0\nnewmtl red\nKd 0 0 1", 2,
         "red Ka 0 0 0 Kd 0 0 1 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 -D-\n" TEMPLATE_BLUE
         "green Ka 0 0 0 Kd 1 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 -D-\n", ""},
        {"crlf", "newmtl red\r\nKd 1 0 0\r\nmap_Kd wood.jpg\r\nillum 1\r\n", 1,
         "red Ka 0 0 0 Kd 1 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n"
         "  KD wood.jpg mm 0 1 o 0 0 0 s 1 1 1\n" TEMPLATE_BLUE, ""},
        {"byte_order_mark", "\xEF\xBB\xBFnewmtl red\nKd 1 0 0\n", 1,
         "red Ka 0 0 0 Kd 1 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 -D-\n" TEMPLATE_BLUE, ""},
        {"joined_lines", "newmtl red\nKd 1 \\\n0 0\n", 1,
         "red Ka 0 0 0 Kd 1 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 -D-\n" TEMPLATE_BLUE, ""},
    };
    check_library_cases(cases, std::size(cases));
}

// Without an illum statement the flags follow from the colours given, so Ka and Ks give A-S. With
// one, the level decides: "illum 0" gives A-- even after Kd and Ks.
TEST(rd_wave_mtl, colours_without_illum_and_textures_without_kd)
{
    // An image map on a material without a usable Kd makes the diffuse colour white and turns
    // diffuse on, even under "illum 0", since black would hide the image. A Kd that was read is
    // kept, and one rejected for xyz counts as not given. Bump, reflection and dissolve maps are
    // stored without this effect, and a rejected map statement does not have it either.
    const LibraryCase cases[] = {
        {"colours_given_are_used", "newmtl red\nKa 0.1 0.1 0.1\nKs 1 1 1\n", 1,
         "red Ka 0.1 0.1 0.1 Kd 0 0 0 Ks 1 1 1 Tf 1 1 1 Ns 100 d 1 Ni 1 A-S\n" TEMPLATE_BLUE, ""},
        {"illum_rule_holds", "newmtl red\nKd 1 0 0\nKs 1 1 1\nillum 0\n", 1,
         "red Ka 0 0 0 Kd 1 0 0 Ks 1 1 1 Tf 1 1 1 Ns 100 d 1 Ni 1 A--\n" TEMPLATE_BLUE, ""},
        {"texture_without_kd", "newmtl red\nmap_Kd wood.jpg\n", 1,
         "red Ka 0 0 0 Kd 1 1 1 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 -D-\n"
         "  KD wood.jpg mm 0 1 o 0 0 0 s 1 1 1\n" TEMPLATE_BLUE, ""},
        {"texture_with_kd", "newmtl red\nKd 0.5 0.5 0.5\nmap_Kd wood.jpg\n", 1,
         "red Ka 0 0 0 Kd 0.5 0.5 0.5 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 -D-\n"
         "  KD wood.jpg mm 0 1 o 0 0 0 s 1 1 1\n" TEMPLATE_BLUE, ""},
        {"texture_with_illum_0", "newmtl red\nillum 0\nmap_Ka wood.jpg\n", 1,
         "red Ka 0 0 0 Kd 1 1 1 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n"
         "  KA wood.jpg mm 0 1 o 0 0 0 s 1 1 1\n" TEMPLATE_BLUE, ""},
        {"decal_after_rejected_kd", "newmtl red\nKd xyz 1 1 1\ndecal stamp.rgb\nillum 1\n", 1,
         "red Ka 0 0 0 Kd 1 1 1 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n"
         "  DECAL stamp.rgb mm 0 1 o 0 0 0 s 1 1 1\n" TEMPLATE_BLUE,
         "WARNING: xyz color detected on line 2\n       : CIEXYZ color not currently supported\n"},
        {"maps_that_are_no_image", "newmtl red\nbump b.jpg\nrefl r.jpg\nmap_d a.png\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 ---\n"
         "  BUMP b.jpg mm 0 1 o 0 0 0 s 1 1 1\n"
         "  SPHERE r.jpg mm 0 1 o 0 0 0 s 1 1 1\n"
         "  D a.png mm 0 1 o 0 0 0 s 1 1 1\n" TEMPLATE_BLUE, ""},
        {"rejected_texture_gives_no_white", "newmtl red\nmap_Kd -foo x.jpg\n", 1,
         "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 ---\n" TEMPLATE_BLUE,
         "parse_map:ERROR:bad_syntax (-foo)\n" + parse_warning(2, "map_Kd")},
    };
    check_library_cases(cases, std::size(cases));
}

// Covers how the start of a line picks its handler, with known and unknown statements mixed in one
// library. Leading blanks and tabs do not matter, and unknown statements do not disturb the values
// read around them.
TEST(rd_wave_mtl, dispatch)
{
    const char *mtl =
        "newmtl red\n"
        "Nq 1\n"
        "scmp 1\n"
        "sfoo\n"
        "normal 1\n"
        "5 5\n"
        "\tNq 2\n"
        "  Kd 1 0 0\n"
        "sharpness 60\n"
        "# Kd 0 0 1\n"
        "Ks\t0\t1\t0\t\n"
        "Pr 0.2\n"
        "\t \n"
        "\r\n"
        "\x01\n"
        "disp -type cube_back displacement.jpg\n";
    // The lines sfoo, "normal 1" and "sharpness 60" are passed over without a message, so their
    // absence from this text is part of the check. The tab before the second Nq is not shown.
    LibraryCase cases[] = {
        {"dispatch", mtl, 1,
         "red Ka 0 0 0 Kd 1 0 0 Ks 0 1 0 Tf 1 1 1 Ns 100 d 1 Ni 1 -DS\n" TEMPLATE_BLUE,
         "rd_mtl: WARNING: unidentified parameter syntax on line 2\n<Nq 1>\n"
         "WARNING: scmp lines currently ignored\n"
         "rd_mtl: WARNING: unidentified material syntax on line 6\n<5 5>\n"
         "rd_mtl: WARNING: unidentified parameter syntax on line 7\n<Nq 2>\n"
         "rd_mtl: WARNING: unidentified material syntax on line 12\n<Pr 0.2>\n"
         "rd_mtl: WARNING: unidentified material syntax on line 15\n<\x01>\n"
         "rd_mtl: WARNING: unidentified material syntax on line 16\n"
         "<disp -type cube_back displacement.jpg>\n"},
    };
    check_library_cases(cases, std::size(cases));

    // nothing at all below level 1
    OBJECT *obj = usemtl_object();
    // The added map_Ke line would bring messages from the map parser too, so its errors are shown
    // to be silent at level 0 as well. The definition is still read and counted.
    LibraryRun run = read_library(obj, write_library("dispatch_quiet", mtl + std::string("map_Ke x\n")), 0);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err, "");
}

// Reads a library kept with the test data instead of one written here. The total is 3 because red
// is redefined in place, blue stays and glass is appended.
TEST(rd_wave_mtl, indented_definition)
{
    OBJECT *obj = usemtl_object();
    std::string path = TEST_DATA_DIR "/rd_mtl/indented_definition.mtl";
    LibraryRun run = read_library(obj, path);
    EXPECT_EQ(run.result, 2);
    EXPECT_EQ(dump(obj),
              "red Ka 0.588 0.588 0.588 Kd 0.588 0 0 Ks 0 0 0 Tf 1 1 1 Ns 10 d 1 Ni 1.5 ADS\n"
              "  KA bricks.jpg mm 0 1 o 0 0 0 s 1 1 1\n"
              "  KD bricks.jpg mm 0 1 o 0 0 0 s 1 1 1\n" TEMPLATE_BLUE
              "glass Ka 0 0 0 Kd 0.2 0.4 0.6 Ks 0 0 0 Tf 1 1 1 Ns 100 d 0.25 Ni 1 -D-\n");
    EXPECT_EQ(run.err, framed(path, parse_warning(14, "Ke"), 2, 3));
}

// The spectral warning is printed once per process, so this is the only test that reads one.
TEST(rd_wave_mtl, spectral_warns_once)
{
    // Two spectral statements stand in one definition, yet the first read is expected to warn
    // once. Neither stores a colour, so Ka and Kd stay 0, and the AD flags come from "illum 1"
    // alone.
    const std::string mtl = "newmtl red\nKa spectral file.rfl 1.0\nKd spectral x.rfl\nillum 1\n";
    const std::string red = "red Ka 0 0 0 Kd 0 0 0 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n";
    std::string path = write_library("spectral", mtl);

    OBJECT *first = usemtl_object();
    LibraryRun run = read_library(first, path);
    EXPECT_EQ(dump(first), red + TEMPLATE_BLUE);
    EXPECT_EQ(run.err, framed(path,
                              "WARNING: spectral curve detected in material file\n"
                              "       : emulation of spectral values not currently supported\n",
                              1, 2));

    // The same file is read into a new object, so the silence comes from state that outlives the
    // object. The materials must still come out the same.
    OBJECT *second = usemtl_object();
    run = read_library(second, path);
    EXPECT_EQ(dump(second), red + TEMPLATE_BLUE);
    EXPECT_EQ(run.err, framed(path, "", 1, 2));
}

TEST(rd_wave_mtl, files_that_cannot_be_read)
{
    // One object serves the three failed reads, so that the last check can show that none of them
    // changed it.
    OBJECT *obj = usemtl_object();

    pdms_verbose = 1;
    CaptureStderr();
    // Called directly because read_library takes a string and cannot pass a null path. The level
    // set above is put back to 0 by the next read_library.
    EXPECT_EQ(wave::rd_wave_mtl(obj, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "rd_wave_mtl: ERROR: no material library defined\n");

    std::string missing = test_files::process_temp_dir() + "rd_mtl_no_such_library.mtl";
    // Removes what an earlier run may have left, so that opening is sure to fail with "No such
    // file or directory".
    std::remove(missing.c_str());
    LibraryRun run = read_library(obj, missing);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.err, "rd_mtl: Cannot open file " + missing + ": No such file or directory\n");

    // a directory opens but cannot be read
    std::string dir = TEST_DATA_DIR "/rd_mtl";
    // The opening line is printed before the first read fails, so it comes ahead of the error. The
    // closing lines with the counts are missing, hence the text is not built with framed.
    run = read_library(obj, dir);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.err, "Opened material library <" + dir + "> \nrd_mtl: Cannot open file " + dir +
                           ": Is a directory\n");

    EXPECT_EQ(dump(obj), TEMPLATE_RED TEMPLATE_BLUE);
}

// ---------------------------------------------------------------------------------------------
// Texture map statements

struct MapCase {
    // One map statement, placed as the fourth line of a library that defines red.
    const char *line;
    const char *maps;  // the maps of red, empty when the statement is rejected
    // The messages for this statement alone, as in LibraryCase.
    std::string err;
};

std::string map_warning(const char *word)
{
    return parse_warning(4, word);
}

TEST(parse_map, statements)
{
    // The hint that follows the warning when the kind of map itself is unknown. Bad options of a
    // known kind do not bring it.
    const std::string unknown_kind =
        " map type currently must be one of the following:\n [map_Ka map_Kd map_Ks map_Ns map_d\n";
    // Missing scale parts repeat the last one given, so "-s 0.1 0.2" is 0.1 0.2 0.2, while missing
    // origin parts are 0, so "-o 1 2" is 1 2 0. At most three numbers are taken, which leaves
    // 4.jpg as the file name in "-s 1 2 3 4.jpg". File names may hold blanks. For refl the first
    // -type wins, an unknown one starting with cube gives FRONT, and foo gives SPHERE. A number
    // too large for a float rejects the map with just the general warning.
    const MapCase cases[] = {
        {"map_Kd wood.rgb", "  KD wood.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"map_Kd tex 01.png", "  KD tex 01.png mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"map_kd\twood.rgb\t", "  KD wood.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"map_Ka a.rgb", "  KA a.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"map_Ks s.rgb", "  KS s.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"map_d a.png", "  D a.png mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"map_Ns n.png", "  NS n.png mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"bump b.rgb", "  BUMP b.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"decal stamp.rgb", "  DECAL stamp.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"refl s.rgb", "  SPHERE s.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        // options read and dropped
        {"map_Kd -texres 512 input.jpg", "  KD input.jpg mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"map_Ka -clamp on ambient.jpg", "  KA ambient.jpg mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"bump -bm 0.5 bumps.rgb", "  BUMP bumps.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"map_Kd -blendu on -blendv off -cc on -boost 2 -imfchan r -texres 256 all.jpg",
         "  KD all.jpg mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"map_Ns -t 0.1 0.2 0.3 ns.jpg", "  NS ns.jpg mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"map_d -t 0.5 -s 3 alpha.png", "  D alpha.png mm 0 1 o 0 0 0 s 3 3 3\n", ""},
        {"refl -t 0.5 0.5 0.5 sky.rgb", "  SPHERE sky.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"map_Kd -type cube_top k.jpg", "  KD k.jpg mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        // options kept
        {"map_Kd -s 2 wood.rgb", "  KD wood.rgb mm 0 1 o 0 0 0 s 2 2 2\n", ""},
        {"map_Ks -s 0.1 0.2 specular.jpg", "  KS specular.jpg mm 0 1 o 0 0 0 s 0.1 0.2 0.2\n", ""},
        {"map_Kd -s 1 2 3 4.jpg", "  KD 4.jpg mm 0 1 o 0 0 0 s 1 2 3\n", ""},
        {"map_Kd -o 0.1 diffuse.jpg", "  KD diffuse.jpg mm 0 1 o 0.1 0 0 s 1 1 1\n", ""},
        {"map_Kd -o 1 2 d.jpg", "  KD d.jpg mm 0 1 o 1 2 0 s 1 1 1\n", ""},
        {"map_Kd -o -0.5 -.25 1 wood.rgb", "  KD wood.rgb mm 0 1 o -0.5 -0.25 1 s 1 1 1\n", ""},
        {"map_Kd -s 2 -o 0.5 -bm 1 wood.rgb", "  KD wood.rgb mm 0 1 o 0.5 0 0 s 2 2 2\n", ""},
        {"map_Ka -mm 0.2 1.5 tex.rgb", "  KA tex.rgb mm 0.2 1.5 o 0 0 0 s 1 1 1\n", ""},
        // reflection types
        {"refl -type sphere s.rgb", "  SPHERE s.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"refl -type cube_front f.rgb", "  FRONT f.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"refl -type cube_back b.rgb", "  BACK b.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"refl -type cube_bottom b.rgb", "  BOTTOM b.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"refl -type cube_left l.rgb", "  LEFT l.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"refl -type cube_right r.rgb", "  RIGHT r.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"refl -type cube_top top.rgb", "  TOP top.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"refl -type cubex c.rgb", "  FRONT c.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"refl -type foo f.rgb", "  SPHERE f.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        {"refl -type cube_top -type cube_back t.rgb", "  TOP t.rgb mm 0 1 o 0 0 0 s 1 1 1\n", ""},
        // rejected
        {"map_Kd -foo 1 wood.rgb", "", "parse_map:ERROR:bad_syntax (-foo)\n" + map_warning("map_Kd")},
        {"map_Kd -clampon on w.jpg", "",
         "parse_map:ERROR:bad_syntax (-clampon)\n" + map_warning("map_Kd")},
        {"map_Kd -colorspace sRGB diffuse.jpg", "",
         "parse_map:ERROR:bad_syntax (-colorspace)\n" + map_warning("map_Kd")},
        {"map_Kd - w.jpg", "", "parse_map:ERROR:bad_syntax (-)\n" + map_warning("map_Kd")},
        {"map_Kd -0.5 w.jpg", "", "parse_map:ERROR:bad_syntax (-0.5)\n" + map_warning("map_Kd")},
        {"map_Kd -bm", "", " parse_map:ERROR: bump multiplier not found\n" + map_warning("map_Kd")},
        {"map_Kd -boost", "", " parse_map:ERROR: bump multiplier not found\n" + map_warning("map_Kd")},
        {"map_Kd -mm 1", "", " parse_map:ERROR: bump multiplier not found\n" + map_warning("map_Kd")},
        {"map_Kd -o", "", " parse_map:ERROR: map x origin value not found\n" + map_warning("map_Kd")},
        {"map_Kd -o w.jpg", "",
         " parse_map:ERROR: map x origin value not found\n" + map_warning("map_Kd")},
        {"map_Kd -s", "", " parse_map:ERROR: map x scale value not found\n" + map_warning("map_Kd")},
        {"map_Kd -t -s 1 w.jpg", "",
         " parse_map:ERROR: map x turbulence value not found\n" + map_warning("map_Kd")},
        {"refl -type", "", " parse_map:ERROR: reflection type not found\n" + map_warning("refl")},
        {"map_Kd -type", "", " parse_map:ERROR: parsing map\n" + map_warning("map_Kd")},
        {"map_Kd -texres", "", " parse_map:ERROR: parsing map\n" + map_warning("map_Kd")},
        {"map_Kd -clamp on", "", " parse_map:ERROR: parsing map\n" + map_warning("map_Kd")},
        {"map_Kd -o 1 2 3", "", " parse_map:ERROR: parsing map\n" + map_warning("map_Kd")},
        {"map_Kd", "", " parse_map:ERROR:\n" + map_warning("map_Kd")},
        {"map_Kd -bm 1e39 w.jpg", "", map_warning("map_Kd")},
        {"map_Kd -s 1 1e39 w.jpg", "", map_warning("map_Kd")},
        {"map_Ka -mm 1e39 1 w.jpg", "", map_warning("map_Ka")},
        {"map_Ke glow.rgb", "",
         "parse_map:ERROR:unidentified map type <map_Ke>\n" + map_warning("map_Ke") + unknown_kind},
        {"map_K x.jpg", "",
         "parse_map:ERROR:unidentified map type <map_K>\n" + map_warning("map_K") + unknown_kind},
        {"map_Bump b.jpg", "",
         "parse_map:ERROR:unidentified map type <map_Bump>\n" + map_warning("map_Bump") +
             unknown_kind},
    };
    for (const MapCase &c : cases) {
        SCOPED_TRACE(c.line);
        OBJECT *obj = usemtl_object();
        // Kd is given as white and illum as 1, so the material's own line is the same whether the
        // map is accepted or rejected. Only the map lines differ between the cases.
        std::string path = write_library("map", std::string("newmtl red\nillum 1\nKd 1 1 1\n") +
                                                    c.line + "\n");
        LibraryRun run = read_library(obj, path);
        // A rejected map does not reject its definition, so the count stays 1 in each case.
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(dump(obj), "red Ka 0 0 0 Kd 1 1 1 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n" +
                                 std::string(c.maps) + TEMPLATE_BLUE);
        EXPECT_EQ(run.err, framed(path, c.err, 1, 2));
    }
}

// No fixed limit on the maps of a definition; they stay in statement order, and each
// definition starts with none.
TEST(parse_map, many_maps_in_order)
{
    std::string mtl = "newmtl red\nillum 1\n";
    std::string expected = "red Ka 0 0 0 Kd 1 1 1 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n";
    // Even numbers are map_Kd and odd ones bump, so f0.jpg is a KD map and f1.jpg a BUMP map. With
    // the two kinds alternating, grouping by kind would show as a changed order.
    for (int i = 0; i < 250; i++) {
        std::string file = "f";
        file += std::to_string(i);
        file += ".jpg";
        mtl += (i % 2 ? "bump " : "map_Kd ") + file + "\n";
        expected += (i % 2 ? "  BUMP " : "  KD ") + file + " mm 0 1 o 0 0 0 s 1 1 1\n";
    }
    // A second definition with a single map shows that none of the 250 maps of red carry over to
    // blue.
    mtl += "newmtl blue\nillum 1\nmap_Ks last.jpg\n";
    expected += "blue Ka 0 0 0 Kd 1 1 1 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n"
                "  KS last.jpg mm 0 1 o 0 0 0 s 1 1 1\n";

    OBJECT *obj = usemtl_object();
    std::string path = write_library("many_maps", mtl);
    LibraryRun run = read_library(obj, path);
    EXPECT_EQ(run.result, 2);
    EXPECT_EQ(dump(obj), expected);
    EXPECT_EQ(run.err, framed(path, "", 2, 2));
}

// Maps are numbered from 1 within their material, in the order of the statements.
TEST(parse_map, traces_at_level_2)
{
    OBJECT *obj = usemtl_object();
    std::string path = write_library("traces", "newmtl red\nmap_Kd w.jpg\nbump b.jpg\nnewmtl blue\n");
    LibraryRun run = read_library(obj, path, 2);
    // Looks for the two traces as one piece, so they must follow each other directly, while the
    // rest of the output at level 2 is left open.
    EXPECT_NE(run.err.find("\trd_wave_mtl: INFO : parse_map: added map <w.jpg> (map #1 for "
                           "material <red>\n\trd_wave_mtl: INFO : parse_map: added map <b.jpg> "
                           "(map #2 for material <red>\n"),
              std::string::npos)
        << run.err;
}

// A map that cannot be stored is reported and left out, while the rest of the definition goes on:
// the next map is kept and the material is still counted.
TEST(parse_map, out_of_memory_drops_only_that_map)
{
    OBJECT *obj = usemtl_object();
    std::string path =
        write_library("no_memory", "newmtl red\nillum 1\nmap_Kd a.jpg\nmap_Kd b.jpg\n");
    pdms_fail_allocations(0, 1);
    LibraryRun run = read_library(obj, path);
    // Turns the failures off again, so that later tests do not inherit them.
    pdms_fail_allocations(0, 0);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(dump(obj), "red Ka 0 0 0 Kd 1 1 1 Ks 0 0 0 Tf 1 1 1 Ns 100 d 1 Ni 1 AD-\n"
                         "  KD b.jpg mm 0 1 o 0 0 0 s 1 1 1\n" TEMPLATE_BLUE);
    EXPECT_EQ(run.err,
              framed(path, "ERROR: out of memory ... trying to add texture map on line 3\n", 1, 2));
}

// ---------------------------------------------------------------------------------------------
// The spare line reader

TEST(mtl_getline, fixed_size_lines)
{
    // One input read with a given buffer size. Each call is listed with the result and the text it
    // must leave in the buffer, in order, because every call goes on where the one before stopped.
    struct Case {
        const char *name;
        std::string input;
        int size;
        std::vector<std::pair<int, std::string>> calls;
    };
    // The result is the length of the text, but -1 once the end of the file is met, even if text
    // was read: "ab\ncd" ends with -1 and "cd" in the buffer, so a caller must look at the buffer
    // as well. A line of exactly size - 1 characters takes its newline with it and leaves no empty
    // line behind. A longer one is handed out in pieces, so "abcdefg" with size 4 comes as abc,
    // def and g.
    const Case cases[] = {
        {"last_line_at_end_of_file", "ab\ncd", 10, {{2, "ab"}, {-1, "cd"}}},
        {"empty_input", "", 10, {{-1, ""}}},
        {"line_of_exactly_size_minus_1", "abc\nxy\n", 4, {{3, "abc"}, {2, "xy"}, {-1, ""}}},
        {"long_line_split", "abcdefg\n", 4, {{3, "abc"}, {3, "def"}, {1, "g"}, {-1, ""}}},
        {"no_joining_no_cr_dropping", "a\\\nb\r\n", 10, {{2, "a\\"}, {2, "b\r"}, {-1, ""}}},
        {"size_1_reads_nothing", "abc\n", 1, {{0, ""}, {0, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_library("getline", c.input);
        FILE *fp = std::fopen(path.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        // Must be larger than the largest size in the cases, which is 10.
        char buffer[16];
        for (const auto &[result, text] : c.calls) {
            // Refilled before each call, so that text left by the call before cannot pass for a
            // new result and a missing terminator shows up as trailing X characters.
            std::memset(buffer, 'X', sizeof buffer);
            EXPECT_EQ(wave::mtl_getline(buffer, c.size, fp), result);
            EXPECT_EQ(std::string(buffer), text);
        }
        std::fclose(fp);
    }
}

}  // namespace
