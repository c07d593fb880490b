// Names and libraries as exporters write them: material, texture and map names with blanks,
// mtllib statements that name several libraries or one with blanks, Tr as transparency, UTF-16
// files, and the reasons of the readers' failures. Each table gives the input and what the
// readers and the library lookup make of it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iv/iv.h"
#include "pdms/pdms.h"
#include "read_exit.h"
#include "store_test.h"
#include "test_files.h"
#include "wave/chunk_reader.h"
#include "wave/wave.h"

using namespace pdms;

namespace {

namespace fs = std::filesystem;
using test_files::write_file;

struct TEMP_DIR : test_files::TEMP_DIR {
    TEMP_DIR() : test_files::TEMP_DIR("meshport-names") {}
    // Writes the text beside the other files of the directory and returns the full path. A second
    // call with the same name replaces the content, which the UTF-16 tests use to store one model
    // in several encodings.
    std::string file(const std::string &name, const std::string &text) const
    {
        write_file(path / name, text);
        return (path / name).string();
    }
};

// The messages of a run as meshport writes them: "default" reports the failures, "-q" nothing,
// "-v" everything at level 1.
struct MODE {
    const char *name;
    int verbose;
    int failure_reports;
};
// The fields are name, verbosity and failure reports. VERBOSE has both switches on, so code that
// picks an expected text must test verbose before failure_reports.
const MODE DEFAULT{"default", 0, 1}, QUIET{"-q", 0, 0}, VERBOSE{"-v", 1, 1};

struct READ {
    OBJECT *obj = nullptr;  // null when the run ended
    // Stays -1 unless the exit handler ended the run, so 1 can only come from a reported failure.
    int status = -1;
    std::string err;
};

// Reads a model with the messages of the given mode. A failure that would end the program reaches
// the handler, which throws READ_EXIT. The catch turns it into a status, so the test goes on with
// obj null.
READ read_obj(const std::string &path, const MODE &mode = QUIET)
{
    READ r;
    pdms_verbose = mode.verbose;
    pdms_failure_reports = mode.failure_reports;
    wave::set_rd_exit_handler(throw_exit);
    testing::internal::CaptureStderr();
    try {
        r.obj = wave::rd_obj(path.c_str());
    } catch (const READ_EXIT &e) {
        r.status = e.status;
    }
    // Placed after the catch so that both outcomes end the capture. GoogleTest allows one stderr
    // capture at a time, and one left open would stop the next test that starts its own.
    r.err = testing::internal::GetCapturedStderr();
    wave::set_rd_exit_handler(nullptr);
    // The two settings are global. They go back to 0 so that later calls in the same test start
    // quiet.
    pdms_verbose = 0;
    pdms_failure_reports = 0;
    return r;
}

// Everything of an object that names, libraries and decoding can change.
std::string summary(const OBJECT *obj)
{
    std::string text;
    // Lines made here hold numbers and material names of at most 79 characters, which fit. Group,
    // map, texture and library names are appended as strings, so their length does not matter.
    char line[256];
    for (uint32_t i = 0; i < obj->num_verts; i++) {
        const VERTEX &v = obj->verts[i];
        std::snprintf(line, sizeof line, "v %g %g %g m%d g%d\n", v.x, v.y, v.z, v.material, v.group);
        text += line;
    }
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        std::snprintf(line, sizeof line, "e%d m%d t%d g%d", e.type, e.material, e.texture, e.group);
        text += line;
        // Elements without a polygon have a null poly and print only their four numbers.
        if (e.poly)
            for (int32_t k = 0; k < e.poly->nverts; k++)
                text += " " + std::to_string(e.poly->vlist[k]);
        text += "\n";
    }
    for (uint32_t i = 0; i < obj->num_group_names; i++)
        text += std::string("group <") + obj->group_names[i] + ">\n";
    for (uint32_t i = 0; i < obj->num_materials; i++) {
        const MATERIAL &m = obj->materials[i];
        std::snprintf(line, sizeof line, "material <%s> Kd %g %g %g d %g\n", m.name, m.diffuse[0],
                      m.diffuse[1], m.diffuse[2], m.dissolve);
        text += line;
        for (int32_t k = 0; k < m.num_maps; k++)
            text += std::string("  map <") + m.maps[k].filename + ">\n";
    }
    for (uint32_t i = 0; i < obj->num_textures; i++)
        text += std::string("texture <") + obj->textures[i].name + ">\n";
    int count;
    // The libraries come last in the summary, after the materials. The lookup test cuts out the
    // part between the two and depends on this order.
    const char *const *libraries = wave::mtl_libraries(obj, &count);
    for (int i = 0; i < count; i++)
        text += std::string("mtllib <") + libraries[i] + ">\n";
    return text;
}

// Ends with a line break, so that statements can be appended directly.
const char *const TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// An object for the library reader alone, with room for materials.
OBJECT *library_object()
{
    OBJ_SIZES sizes{};
    sizes.max_materials = 25;
    return gen_object(nullptr, &sizes);
}

// ---------------------------------------------------------------------------------------------
// Names with blanks

// Each name is written after usemtl, usemap and newmtl as `written`, and read as `name`.
struct NAME_CASE {
    const char *label;
    std::string written;
    std::string name;
};

TEST(names_with_blanks, usemtl_usemap_and_newmtl)
{
    // In the last case the written name has 70 + 1 + 20 = 91 characters. The read name keeps 79:
    // the 70 a's, the blank and 8 of the b's. Blanks inside a name survive unchanged, while those
    // around it and a carriage return are dropped.
    const NAME_CASE cases[] = {
        {"one_word", "red", "red"},
        {"one_blank", "my material", "my material"},
        {"several_blanks", "Hard  Shiny \t Plastic White", "Hard  Shiny \t Plastic White"},
        {"blanks_before", " \t my material", "my material"},
        {"trailing_blanks", "my material \t ", "my material"},
        {"cr_before_the_line_end", "my material\r", "my material"},
        {"blank_and_cr", "my material \r", "my material"},
        {"cut_at_79", std::string(70, 'a') + " " + std::string(20, 'b'),
         std::string(70, 'a') + " " + std::string(8, 'b')},
    };
    for (const NAME_CASE &c : cases) {
        SCOPED_TRACE(c.label);
        TEMP_DIR dir;
        const std::string obj_path = dir.file(
            "model.obj", "mtllib model.mtl\n" + std::string(TRIANGLE) + "usemtl " + c.written +
                             "\nusemap " + c.written + "\nf 1 2 3\n");
        dir.file("model.mtl", "newmtl " + c.written + "\nKd 1 0 0\nillum 1\n");
        READ r = read_obj(obj_path);
        ASSERT_NE(r.obj, nullptr);
        // rd_obj only notes the library and gives the used material its template colour; this call
        // reads the definition. Kd 1 0 0 on a single material therefore shows that newmtl and
        // usemtl produced the same name. Had they differed, the definition would have been
        // appended as a second material.
        iv::rd_mtl4iv(r.obj, obj_path.c_str());
        EXPECT_EQ(summary(r.obj), "v 0 0 0 m-1 g0\nv 1 0 0 m-1 g0\nv 0 1 0 m-1 g0\n"
                                  "e1 m0 t0 g0 0 1 2\ngroup <default>\n"
                                  "material <" + c.name + "> Kd 1 0 0 d 1\n"
                                  "texture <" + c.name + ">\nmtllib <model.mtl>\n");
    }
}

TEST(names_with_blanks, materials_sharing_a_first_word_stay_two)
{
    TEMP_DIR dir;
    // Cut at the first blank, both names would be "my" and share one entry. The third usemtl
    // returns to the first name and must find entry 0 again.
    const std::string obj_path =
        dir.file("model.obj", "mtllib model.mtl\n" + std::string(TRIANGLE) +
                                  "usemtl my material\nf 1 2 3\nusemtl my material 2\nf 3 2 1\n"
                                  "usemtl my material\nf 1 3 2\n");
    // The library defines the two in the opposite order of their use, so the expected indexes 0
    // and 1 can only come from the usemtl statements.
    dir.file("model.mtl", "newmtl my material 2\nKd 0 0 1\nillum 1\n"
                          "newmtl my material\nKd 1 0 0\nillum 1\n");
    READ r = read_obj(obj_path);
    ASSERT_NE(r.obj, nullptr);
    iv::rd_mtl4iv(r.obj, obj_path.c_str());
    EXPECT_EQ(summary(r.obj), "v 0 0 0 m-1 g0\nv 1 0 0 m-1 g0\nv 0 1 0 m-1 g0\n"
                              "e1 m0 t-1 g0 0 1 2\ne1 m1 t-1 g0 2 1 0\ne1 m0 t-1 g0 0 2 1\n"
                              "group <default>\n"
                              "material <my material> Kd 1 0 0 d 1\n"
                              "material <my material 2> Kd 0 0 1 d 1\n"
                              "mtllib <model.mtl>\n");
}

// A material's maps as one MTL statement gives them, and the warnings of a rejected one.
struct MAP_CASE {
    const char *statement;
    const char *maps;
    const char *err;
};

TEST(names_with_blanks, texture_map_file_names)
{
    // Options before the file name are skipped with their numbers: in "-s 2 2 2 -o 0 my image.png"
    // the name starts at "my", although -o has only one number. Runs of blanks inside the name are
    // kept. A statement of nothing but blanks and a carriage return is rejected, and the other
    // lines of the material still count.
    const MAP_CASE cases[] = {
        {"map_Kd my image.png", "  map <my image.png>\n", ""},
        {"map_Kd  my   image  2.png \t ", "  map <my   image  2.png>\n", ""},
        {"map_Kd my image.png\r", "  map <my image.png>\n", ""},
        {"bump n.png -bm 1", "  map <n.png>\n", ""},
        {"bump my n.png -bm 1", "  map <my n.png>\n", ""},
        {"map_Kd -s 2 2 2 -o 0 my image.png", "  map <my image.png>\n", ""},
        {"map_Kd textures\\my image.png", "  map <textures\\my image.png>\n", ""},
        // the name stops at any later word that begins with '-'
        {"map_Kd my image.png -foo bar.png", "  map <my image.png>\n", ""},
        {"map_Kd \r \t", "",
         " parse_map:ERROR: parsing map\nrd_mtl: WARNING: unidentified parameter syntax on line 3\n"
         "<map_Kd>\n"},
    };
    for (const MAP_CASE &c : cases) {
        SCOPED_TRACE(c.statement);
        TEMP_DIR dir;
        const std::string mtl = dir.file("a.mtl", std::string("newmtl m\nKd 0.5\n") + c.statement + "\n");
        OBJECT *obj = library_object();
        ASSERT_NE(obj, nullptr);
        // The warnings are written at this level, and they appear between the line that reports
        // the opening and the final counts.
        pdms_verbose = 1;
        testing::internal::CaptureStderr();
        wave::rd_wave_mtl(obj, mtl.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        pdms_verbose = 0;
        EXPECT_EQ(summary(obj), std::string("material <m> Kd 0.5 0.5 0.5 d 1\n") + c.maps);
        EXPECT_EQ(err, "Opened material library <" + mtl + "> \n" + c.err +
                           "rd_wave_mtl: read 1 material descriptions\n"
                           "           : object has 1 total materials \n");
    }
}

// ---------------------------------------------------------------------------------------------
// Several libraries, and library names with blanks

struct LIBRARY_CASE {
    const char *label;
    std::string statements;           // the model's mtllib lines
    std::vector<const char *> files;  // libraries beside the model
    std::string libraries;            // what the run lists
};

TEST(several_libraries, what_a_mtllib_statement_names)
{
    // The whole rest of the line is tried as one file first, and only if that is not found is it
    // split at blanks. With "my", "lib.mtl" and "my lib.mtl" all present, "mtllib my lib.mtl"
    // gives one library; without the last file it gives two. A backslash before a blank joins
    // words, and elsewhere it is kept. A library named again is listed once, at its first place.
    const LIBRARY_CASE cases[] = {
        {"one", "mtllib a.mtl\n", {"a.mtl"}, "mtllib <a.mtl>\n"},
        {"two_names", "mtllib a.mtl b.mtl\n", {"a.mtl", "b.mtl"}, "mtllib <a.mtl>\nmtllib <b.mtl>\n"},
        {"two_names_not_found", "mtllib a.mtl b.mtl\n", {}, "mtllib <a.mtl>\nmtllib <b.mtl>\n"},
        {"a_name_with_a_blank", "mtllib my lib.mtl\n", {"my lib.mtl"}, "mtllib <my lib.mtl>\n"},
        {"the_whole_name_wins", "mtllib my lib.mtl\n", {"my", "lib.mtl", "my lib.mtl"},
         "mtllib <my lib.mtl>\n"},
        {"words_when_the_whole_is_not_found", "mtllib my lib.mtl\n", {"my", "lib.mtl"},
         "mtllib <my>\nmtllib <lib.mtl>\n"},
        {"trailing_blanks_and_cr", "mtllib my lib.mtl \t\r\n", {"my lib.mtl"},
         "mtllib <my lib.mtl>\n"},
        {"escaped_blanks", "mtllib a\\ b.mtl  c.mtl\n", {"a b.mtl", "c.mtl"},
         "mtllib <a b.mtl>\nmtllib <c.mtl>\n"},
        {"backslash_not_before_a_blank", "mtllib libs\\a.mtl\n", {}, "mtllib <libs\\a.mtl>\n"},
        {"two_statements", "mtllib a.mtl\nmtllib\tb.mtl\n", {"a.mtl", "b.mtl"},
         "mtllib <a.mtl>\nmtllib <b.mtl>\n"},
        {"each_library_once", "mtllib a.mtl\nmtllib b.mtl a.mtl\nmtllib b.mtl\n", {"a.mtl", "b.mtl"},
         "mtllib <a.mtl>\nmtllib <b.mtl>\n"},
        {"a_statement_without_a_name", "mtllib a.mtl\nmtllib \t\n", {"a.mtl"}, "mtllib <a.mtl>\n"},
    };
    for (const LIBRARY_CASE &c : cases) {
        SCOPED_TRACE(c.label);
        TEMP_DIR dir;
        // Only the presence of these files matters here. The library lookup is not run, so their
        // material does not show up in the summary.
        for (const char *name : c.files)
            dir.file(name, "newmtl m\n");
        const std::string obj_path = dir.file("model.obj", c.statements + TRIANGLE);
        READ r = read_obj(obj_path);
        ASSERT_NE(r.obj, nullptr);
        EXPECT_EQ(summary(r.obj), "v 0 0 0 m-1 g0\nv 1 0 0 m-1 g0\nv 0 1 0 m-1 g0\n"
                                  "group <default>\n" + c.libraries);
    }
}

TEST(several_libraries, a_statement_replaces_the_library_of_the_environment)
{
    TEMP_DIR dir;
    // Contains the same material as a.mtl, so only the listed name can tell which library was
    // taken.
    const std::string env = dir.file("env.mtl", "newmtl m\n");
    dir.file("a.mtl", "newmtl m\n");
    const std::string obj_path = dir.file("model.obj", std::string(TRIANGLE) + "mtllib a.mtl\n");
    setenv("WF_MTL_LIB", env.c_str(), 1);
    READ r = read_obj(obj_path);
    // Removed before the first assertion, because a failing ASSERT leaves the test at once and
    // would pass the variable on to the tests that follow.
    unsetenv("WF_MTL_LIB");
    ASSERT_NE(r.obj, nullptr);
    EXPECT_STREQ(r.obj->mtllib, "a.mtl");
    // Compares from the first mtllib line to the end of the summary, so a second library left over
    // from the environment would be noticed.
    EXPECT_EQ(summary(r.obj).substr(summary(r.obj).find("mtllib")), "mtllib <a.mtl>\n");
}

// The libraries a model names, read by the lookup in each mode: the whole standard error, and
// the materials that result.
struct LOOKUP_CASE {
    const char *label;
    std::string statements;
    // Pairs of file name and content.
    std::vector<std::pair<const char *, const char *>> files;  // libraries beside the model
    int open_failures;      // the opens of rd_wave_mtl that fail with EACCES
    std::string err_default, err_verbose;  // -q writes nothing
    std::string materials;
};

std::string could_not(const char *name)
{
    return std::string("material library defined in file <") + name + ">could not be opened\n";
}
// total counts the materials of the object and not of the library. The two usemtl statements have
// already made two entries, so a library that defines one of them reports 1 read and 2 in total.
std::string library_read(const std::string &path, int read, int total)
{
    return "Opened material library <" + path + "> \nrd_wave_mtl: read " + std::to_string(read) +
           " material descriptions\n           : object has " + std::to_string(total) +
           " total materials \n";
}
// Written once before the first library is read, however many there are.
const std::string USING = "Using mtllib (material library) defined in file\n";
const std::string NO_LIBRARY = "WARNING: NO MATERIAL LIBRARY FOUND\n"
                               " IF YOU WANT TO USE MATERIALS, PLEASE SET THE\n"
                               " WF_MTL_LIB ENVIRONMENT VARIABLE TO POINT TO ONE\n";

TEST(several_libraries, the_lookup_reads_each_in_turn)
{
    const char *const RED = "newmtl red\nKd 1 0 0\nillum 1\n";
    const char *const GREEN = "newmtl green\nKd 0 1 0\nillum 1\n";
    // A material that no library defined keeps the 0.8 that usemtl gave it. This is how the cases
    // show that a library was not read.
    const std::string red_template = "material <red> Kd 0.8 0.8 0.8 d 1\n";
    const std::string green_template = "material <green> Kd 0.8 0.8 0.8 d 1\n";
    // Names are resolved before any library is read: the message about a missing nope.mtl comes
    // before the "Using" line, even though a.mtl is named first. Libraries are then read in order
    // and overwrite earlier definitions, so green ends as 0 1 0 from b.mtl and not as 0 0 1 from
    // a.mtl. "{dir}" stands for the temporary directory.
    const LOOKUP_CASE cases[] = {
        {"two_libraries", "mtllib a.mtl b.mtl\n", {{"a.mtl", RED}, {"b.mtl", GREEN}}, 0, "",
         USING + library_read("{dir}/a.mtl", 1, 2) + library_read("{dir}/b.mtl", 1, 2),
         "material <red> Kd 1 0 0 d 1\nmaterial <green> Kd 0 1 0 d 1\n"},
        {"a_missing_one_among_found_ones", "mtllib a.mtl nope.mtl\nmtllib b.mtl\n",
         {{"a.mtl", RED}, {"b.mtl", GREEN}}, 0, could_not("nope.mtl"),
         could_not("nope.mtl") + USING + library_read("{dir}/a.mtl", 1, 2) +
             library_read("{dir}/b.mtl", 1, 2),
         "material <red> Kd 1 0 0 d 1\nmaterial <green> Kd 0 1 0 d 1\n"},
        {"none_found", "mtllib x.mtl\nmtllib y z.mtl\n", {}, 0,
         could_not("x.mtl") + could_not("y") + could_not("z.mtl") + NO_LIBRARY,
         could_not("x.mtl") + could_not("y") + could_not("z.mtl") +
             "Checking WF_MTL_LIB environment variable\n" + NO_LIBRARY,
         red_template + green_template},
        {"a_later_definition_wins", "mtllib a.mtl b.mtl\n",
         {{"a.mtl", "newmtl red\nKd 1 0 0\nillum 1\nnewmtl green\nKd 0 0 1\nillum 1\n"},
          {"b.mtl", GREEN}}, 0, "",
         USING + library_read("{dir}/a.mtl", 2, 2) + library_read("{dir}/b.mtl", 1, 2),
         "material <red> Kd 1 0 0 d 1\nmaterial <green> Kd 0 1 0 d 1\n"},
        // found by the lookup, then refused by the system when the reader opens it
        {"a_library_that_cannot_be_opened", "mtllib a.mtl\n", {{"a.mtl", RED}}, 1, "",
         USING + "rd_mtl: Cannot open file {dir}/a.mtl: Permission denied\n",
         red_template + green_template},
        {"the_next_is_read_after_one_that_cannot_be_opened", "mtllib a.mtl b.mtl\n",
         {{"a.mtl", RED}, {"b.mtl", GREEN}}, 1, "",
         USING + "rd_mtl: Cannot open file {dir}/a.mtl: Permission denied\n" +
             library_read("{dir}/b.mtl", 1, 2),
         red_template + "material <green> Kd 0 1 0 d 1\n"},
    };
    for (const LOOKUP_CASE &c : cases) {
        for (const MODE &mode : {DEFAULT, QUIET, VERBOSE}) {
            SCOPED_TRACE(std::string(c.label) + " " + mode.name);
            TEMP_DIR dir;
            for (const auto &[name, text] : c.files)
                dir.file(name, text);
            const std::string obj_path = dir.file(
                "model.obj", c.statements + TRIANGLE + "usemtl red\nf 1 2 3\nusemtl green\nf 1 2 3\n");
            // Read quietly, so that the text captured below comes from the lookup alone.
            READ r = read_obj(obj_path);
            ASSERT_NE(r.obj, nullptr);
            pdms_verbose = mode.verbose;
            pdms_failure_reports = mode.failure_reports;
            // The first open_failures opens fail with "Permission denied" and later ones work.
            // With 1, a.mtl is refused and b.mtl is still read.
            wave::fail_library_opens(c.open_failures, EACCES);
            testing::internal::CaptureStderr();
            iv::rd_mtl4iv(r.obj, obj_path.c_str());
            std::string err = testing::internal::GetCapturedStderr();
            // The injected failures are global state as well, and must not reach the next case.
            wave::fail_library_opens(0, 0);
            pdms_verbose = 0;
            pdms_failure_reports = 0;
            const std::string &expected = mode.verbose ? c.err_verbose
                                        : mode.failure_reports ? c.err_default : std::string();
            // The directory differs in each run, so it is replaced by the marker used in the
            // table. The loop ends because the marker does not contain the path.
            for (size_t at; (at = err.find(dir.path.string())) != std::string::npos;)
                err.replace(at, dir.path.string().size(), "{dir}");
            EXPECT_EQ(err, expected);
            const std::string s = summary(r.obj);
            // Both marks are present in each case: the model uses two materials and names at least
            // one library.
            const size_t from = s.find("material <"), to = s.find("mtllib <");
            EXPECT_EQ(s.substr(from, to - from), c.materials);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Tr alone

struct TR_CASE {
    const char *definition;
    float dissolve;
};

TEST(tr_alone, is_transparency_without_d)
{
    // The result is 1 minus the first number: 0.25 gives 0.75, and further numbers are ignored.
    // The last Tr wins, so 0.1 followed by 0.4 gives 0.6. A d line decides over Tr whether it
    // stands before or after it. Tf and lower-case tr do not count, and 1e39, which is beyond the
    // range of a float, leaves the default of 1.
    const TR_CASE cases[] = {
        {"Tr 0.25", 0.75f},
        {"Tr 0.25 0.5 0.75", 0.75f},
        {"Tr 0.1\nTr 0.4", 0.6f},
        {"d 0.5\nTr 0.25", 0.5f},
        {"Tr 0.25\nd 0.5", 0.5f},
        {"Tr 0.25\nd", 1.0f},  // a d line without its number still decides
        {"Tf 0.25", 1.0f},
        {"tr 0.25", 1.0f},
        {"Tr", 1.0f},
        {"Tr 1e39", 1.0f},
    };
    for (const TR_CASE &c : cases) {
        SCOPED_TRACE(c.definition);
        TEMP_DIR dir;
        // the second definition shows that nothing carries over from the first
        const std::string mtl =
            dir.file("a.mtl", std::string("newmtl a\n") + c.definition + "\nnewmtl b\nKd 1 1 1\n");
        OBJECT *obj = library_object();
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(wave::rd_wave_mtl(obj, mtl.c_str()), 2);
        // Compared with a tolerance of a few units in the last place, since a value such as 1 -
        // 0.4 is rounded in float.
        EXPECT_FLOAT_EQ(obj->materials[0].dissolve, c.dissolve);
        EXPECT_FLOAT_EQ(obj->materials[1].dissolve, 1.0f);
    }
}

// ---------------------------------------------------------------------------------------------
// UTF-16 files

// UTF-8 text as UTF-16 code units, each surrogate-free character as one unit.
std::u16string utf16_of(const std::string &utf8)
{
    std::u16string units;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        uint32_t c;
        int n;
        if (b < 0x80) { c = b; n = 1; }
        else if (b < 0xE0) { c = b & 0x1F; n = 2; }
        else if (b < 0xF0) { c = b & 0x0F; n = 3; }
        else { c = b & 0x07; n = 4; }
        for (int k = 1; k < n; k++)
            c = c << 6 | (static_cast<unsigned char>(utf8[i + size_t(k)]) & 0x3F);
        i += size_t(n);
        // Characters above FFFF need two units. U+1F600 less 10000 is F600; its upper ten bits are
        // 3D and its lower ten 200, which gives D83D and DE00.
        if (c >= 0x10000) {
            units += char16_t(0xD800 + ((c - 0x10000) >> 10));
            units += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += char16_t(c);
        }
    }
    return units;
}

// Writes each unit in the chosen byte order, with the byte order mark in front unless mark is
// false. The mark goes through the same loop, so it comes out as FF FE or FE FF to match the text.
std::string bytes_of(const std::u16string &units, bool big_endian, bool mark = true)
{
    std::string bytes;
    for (char16_t u : (mark ? u"\uFEFF" : u"") + units) {
        const char high = char(u >> 8), low = char(u & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// Mixes both line ends, a continued line, and characters of two and four bytes. The literal is
// split before the d of the group name because d is a hexadecimal digit and would be taken into
// the escape before it.
const std::string MODEL_UTF8 = "mtllib lib.mtl\n# caf\xC3\xA9\r\nv 0 0 0\nv 1 0 0\r\nv 0 \\\n1 0\n"
                               "g r\xC3\xB8" "d \xF0\x9F\x98\x80\nusemtl my m\xC3\xA5terial\nf 1 2 3\n";
// Adds a three-byte character in a map name, and a Tr whose effect shows in the summary as d 0.75.
const std::string LIBRARY_UTF8 = "newmtl my m\xC3\xA5terial\nKd 1 0 0\nTr 0.25\nillum 1\n"
                                 "map_Kd my \xE5\x9B\xBE.png\n";

TEST(utf16_files, read_as_the_utf8_text)
{
    TEMP_DIR dir;
    const std::string obj_path = dir.file("model.obj", MODEL_UTF8);
    dir.file("lib.mtl", LIBRARY_UTF8);
    READ r = read_obj(obj_path);
    ASSERT_NE(r.obj, nullptr);
    iv::rd_mtl4iv(r.obj, obj_path.c_str());
    const std::string expected = summary(r.obj);
    // Checks the UTF-8 reading itself first. Otherwise the comparisons below would also hold if
    // both encodings lost the name in the same way.
    ASSERT_NE(expected.find("material <my m\xC3\xA5terial> Kd 1 0 0 d 0.75"), std::string::npos);

    for (bool big_endian : {false, true}) {
        // Model and library each carry their own encoding, so a UTF-16 model must also work with a
        // UTF-8 library.
        for (bool library_too : {false, true}) {
            SCOPED_TRACE(std::string(big_endian ? "big" : "little") + " endian" +
                         (library_too ? ", the library too" : ""));
            dir.file("model.obj", bytes_of(utf16_of(MODEL_UTF8), big_endian));
            dir.file("lib.mtl", library_too ? bytes_of(utf16_of(LIBRARY_UTF8), big_endian)
                                            : LIBRARY_UTF8);
            r = read_obj(obj_path);
            ASSERT_NE(r.obj, nullptr);
            iv::rd_mtl4iv(r.obj, obj_path.c_str());
            EXPECT_EQ(summary(r.obj), expected);
        }
    }
}

// What is not well-formed UTF-16 becomes U+FFFD; the group name shows it.
struct UTF16_CASE {
    const char *label;
    std::string bytes;  // after the mark, little-endian
    std::string group;
};

TEST(utf16_files, what_is_not_well_formed)
{
    // Has no mark, as it is added when the file is written, and no line break at the end. The
    // bytes of each case therefore continue the group name that starts with "a".
    const std::string head = bytes_of(utf16_of(std::string(TRIANGLE) + "f 1 2 3\ng a"), false, false);
    const std::string FFFD = "\xEF\xBF\xBD";
    // Strings with zero bytes are given their length, since a plain literal would end at the first
    // zero. A surrogate without its partner becomes one U+FFFD and the next unit is read normally:
    // of two high surrogates the first is replaced and the second still pairs with DE00. An odd
    // last byte also becomes one U+FFFD, so after a lone high surrogate there are two.
    const UTF16_CASE cases[] = {
        {"unpaired_high_surrogate", head + std::string("\x3D\xD8" "b\0", 4), "a" + FFFD + "b"},
        {"high_surrogate_at_the_end", head + "\x3D\xD8", "a" + FFFD},
        {"unpaired_low_surrogate", head + std::string("\x00\xDE" "b\0", 4), "a" + FFFD + "b"},
        {"two_high_surrogates", head + std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6),
         "a" + FFFD + "\xF0\x9F\x98\x80"},
        {"odd_last_byte", head + "b", "a" + FFFD},
        {"high_surrogate_and_odd_last_byte", head + "\x3D\xD8" "b", "a" + FFFD + FFFD},
    };
    for (const UTF16_CASE &c : cases) {
        SCOPED_TRACE(c.label);
        TEMP_DIR dir;
        const std::string path = dir.file("model.obj", "\xFF\xFE" + c.bytes);
        READ r = read_obj(path);
        ASSERT_NE(r.obj, nullptr);
        // The default group and the one under test; the malformed bytes must not start another
        // line or group.
        ASSERT_EQ(r.obj->num_group_names, 2u);
        EXPECT_EQ(r.obj->group_names[1], c.group);
        // The face stands before the damaged bytes and must still be read.
        EXPECT_EQ(r.obj->num_elems, 1u);
    }
}

TEST(utf16_files, line_numbers_count_the_decoded_lines)
{
    TEMP_DIR dir;
    const std::string path = dir.file(
        "model.obj", bytes_of(utf16_of("# \xE2\x82\xAC\r\nv 0 0 \\\n0\nv 1 0 0\nv 0 1\n"), true));
    READ r = read_obj(path, VERBOSE);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Opened " + path + " \nPARSE_VERT: bad z data on line 5\n");
}

// The parallel reading decodes as the one-pass reading does, wherever a chunk ends.
TEST(utf16_files, the_parallel_reading_reads_the_same)
{
    TEMP_DIR dir;
    std::string text;
    // Forty copies without their first line, the mtllib statement, make a text with many places
    // where a chunk can end.
    for (int i = 0; i < 40; i++)
        text += MODEL_UTF8.substr(MODEL_UTF8.find('\n') + 1);
    for (bool big_endian : {false, true}) {
        // The extra byte leaves the file with an odd length, so the incomplete last unit has to be
        // handled the same way in both readings.
        const std::string path = dir.file("model.obj", bytes_of(utf16_of(text), big_endian) + "x");
        READ one_pass = read_obj(path);
        ASSERT_NE(one_pass.obj, nullptr);
        const std::string expected = summary(one_pass.obj);
        // A chunk of 1 byte is smaller than a code unit, and 7 is odd, so boundaries fall inside
        // units and between the two halves of a surrogate pair.
        for (size_t chunk_size : {1, 7, 64, 4096}) {
            for (int workers : {1, 3}) {
                SCOPED_TRACE(std::to_string(chunk_size) + " bytes, " + std::to_string(workers) +
                             " workers");
                wave::set_chunk_reading(chunk_size, workers);
                READ chunked = read_obj(path);
                // Put back before the assertions, so that a failing one does not leave the chunk
                // settings in force for later tests.
                wave::set_chunk_reading(0, 0);
                ASSERT_NE(chunked.obj, nullptr);
                EXPECT_EQ(summary(chunked.obj), expected);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The readers' failures give the system's reason

TEST(failure_reasons, input_and_library_in_each_mode)
{
    TEMP_DIR dir;
    const std::string missing = (dir.path / "nope.obj").string();
    for (const MODE &mode : {DEFAULT, QUIET, VERBOSE}) {
        SCOPED_TRACE(mode.name);
        READ r = read_obj(missing, mode);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, mode.failure_reports
                             ? "Cannot open file " + missing + ": No such file or directory\n"
                             : "");
        // A directory can be opened but not read. That is why -v reports it as opened before the
        // failure, while the missing file above fails without that line.
        r = read_obj(dir.path.string(), mode);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, (mode.verbose ? "Opened " + dir.path.string() + " \n" : std::string()) +
                             (mode.failure_reports
                                  ? "Cannot open file " + dir.path.string() + ": Is a directory\n"
                                  : ""));
    }
    // the library reader's own message is a -v one
    OBJECT *obj = library_object();
    ASSERT_NE(obj, nullptr);
    const std::string library = dir.file("a.mtl", "newmtl a\n");
    for (const MODE &mode : {DEFAULT, QUIET, VERBOSE}) {
        SCOPED_TRACE(mode.name);
        pdms_verbose = mode.verbose;
        pdms_failure_reports = mode.failure_reports;
        // The file does exist. The reported reason must come from the error of the open call, so
        // the message says that there is no such file.
        wave::fail_library_opens(1, ENOENT);
        testing::internal::CaptureStderr();
        EXPECT_EQ(wave::rd_wave_mtl(obj, library.c_str()), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        wave::fail_library_opens(0, 0);
        pdms_verbose = 0;
        pdms_failure_reports = 0;
        EXPECT_EQ(err, mode.verbose
                           ? "rd_mtl: Cannot open file " + library + ": No such file or directory\n"
                           : "");
    }
    EXPECT_EQ(wave::rd_wave_mtl(obj, library.c_str()), 1);  // the failure was for one open
}

}  // namespace
