// Whole runs of the built meshport on models as exporters write them: names with blanks, several
// libraries (one named with escaped blanks, one missing), Tr, UTF-16 files, the corpus models
// that show these, and -t finding each image beside the library that defined its material. Each
// case compares the exit status, the whole standard error and the scene; both Inventor readers
// load every scene.
#include <gtest/gtest.h>

#include "iv/image_codecs.h"
#include "run_texts.h"
#include "scene_run.h"
#include "test_files.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace run_texts;
using scene_run::check_scene;
using scene_run::meshport;
using scene_run::RESULT;
using test_files::read_file;
using test_files::write_file;

struct TEMP_DIR : test_files::TEMP_DIR {
    TEMP_DIR() : test_files::TEMP_DIR("meshport-exporters") {}
};

std::string fixture(const std::string &name)
{
    return read_file(fs::path(TEST_DATA_DIR "/exporters") / name);
}

std::string could_not(const std::string &name)
{
    return "material library defined in file <" + name + ">could not be opened\n";
}

// ---------------------------------------------------------------------------------------------
// The model of tests/data/exporters: two groups, three materials whose names have blanks, two
// of which share their first words, one map named with a blank, Tr alone and Tr beside d; its
// libraries "my lib.mtl" and "extra colours.mtl" (named with escaped blanks, CR LF line ends)
// and one that is missing.

const char *const LIBRARIES[] = {"my lib.mtl", "extra colours.mtl"};

void make_model(const fs::path &dir)
{
    write_file(dir / "model.obj", fixture("model.obj"));
    for (const char *name : LIBRARIES)
        write_file(dir / name, fixture(name));
}

TEST(exporter_model, scene_and_messages_in_each_mode)
{
    const std::string head = BANNER + READ_DONE;
    const struct {
        const char *mode;
        std::vector<std::string> options;
        std::string err;
    } modes[] = {
        {"default", {}, head + could_not("missing.mtl") + "Writing model.iv\n" + COMPLETE},
        {"-q", {"-q"}, ""},
        {"-v", {"-v"},
         BANNER + "Opened model.obj \n" + "PARSE_GROUP: new group name = front panel\n" +
             "PARSE_GROUP: new group name = back\n" +
             "Read:\nVerts = 4\nTvrts = 0\nElems = 3\nobject name = wave\n" + READ_DONE +
             could_not("missing.mtl") + "Using mtllib (material library) defined in file\n" +
             "Opened material library <my lib.mtl> \nrd_wave_mtl: read 2 material descriptions\n"
             "           : object has 3 total materials \n"
             "Opened material library <extra colours.mtl> \nrd_wave_mtl: read 1 material "
             "descriptions\n           : object has 3 total materials \n" +
             "Writing model.iv\n" + NORMALS + NORMALS_GROWN + COMPLETE},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        TEMP_DIR dir;
        make_model(dir.path);
        std::vector<std::string> args = m.options;
        args.insert(args.end(), {"model.obj", "model.iv"});
        RESULT r = meshport(dir.path, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, m.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(dir.path / "model.iv"), fixture("model.iv"));
        EXPECT_EQ(check_scene(dir.path / "model.iv"), "");
    }
}

// No library the run read may become the scene, the second one no more than the first.
TEST(exporter_model, no_library_of_the_run_is_overwritten)
{
    for (const char *library : LIBRARIES) {
        SCOPED_TRACE(library);
        TEMP_DIR dir;
        make_model(dir.path);
        RESULT r = meshport(dir.path, {"model.obj", library});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, BANNER + READ_DONE + could_not("missing.mtl") + "Writing " + library +
                             "\nWT_OBJ: " + library + " is an input of this run, not overwritten\n");
        EXPECT_EQ(read_file(dir.path / library), fixture(library));
    }
}

// UTF-8 text as UTF-16 with its byte order mark.
std::string utf16(const std::string &utf8, bool big_endian)
{
    std::u16string units = u"\uFEFF";
    for (size_t i = 0; i < utf8.size(); i++) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        EXPECT_LT(b, 0x80) << "the fixtures are ASCII";
        units += char16_t(b);
    }
    std::string bytes;
    for (char16_t u : units) {
        const char high = char(u >> 8), low = char(u & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

TEST(exporter_model, utf16_model_and_libraries_give_the_same_scene)
{
    for (bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big endian" : "little endian");
        TEMP_DIR dir;
        write_file(dir.path / "model.obj", utf16(fixture("model.obj"), big_endian));
        for (const char *name : LIBRARIES)
            write_file(dir.path / name, utf16(fixture(name), big_endian));
        RESULT r = meshport(dir.path, {"-q", "model.obj", "model.iv"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir.path / "model.iv"), fixture("model.iv"));
    }
}

// ---------------------------------------------------------------------------------------------
// The corpus models that name several libraries, some with escaped blanks: every material is
// found, and only the libraries that are not there are reported.

TEST(exporter_model, corpus_models_find_every_material)
{
    const struct {
        const char *model;
        std::vector<const char *> not_found;
        std::vector<const char *> scene_holds;
    } cases[] = {
        {"mtl filename with whitespace issue46.obj",
         {"invalid-file-without-spaces.mtl", "invalid file with spaces.mtl"},
         {"DEF front-cube:green\n\tMaterial { \n\t\tambientColor 0.000000 0.000000 0.000000\n"
          "\t\tdiffuseColor 0.000000 1.000000 0.000000\n"}},
        {"mtllib-multiple-files-issue-112.obj", {"invalid-file-aaa.mtl", "invalid-file-bbb.mtl"},
         {"\t\tdiffuseColor 0.000000 0.000000 0.000000\n", "\t\tfilename \"tmp.rgb\""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        TEMP_DIR dir;
        const fs::path model = fs::path(CORPUS_DIR) / "tinyobjloader" / c.model;
        if (!fs::exists(model))
            GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
        RESULT r = meshport(dir.path, {model.string(), "out.iv"});
        std::string err = BANNER + READ_DONE;
        for (const char *name : c.not_found)
            err += could_not(name);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, err + "Writing out.iv\n" + COMPLETE);
        const std::string scene = read_file(dir.path / "out.iv");
        for (const char *text : c.scene_holds)
            EXPECT_NE(scene.find(text), std::string::npos) << text;
        EXPECT_EQ(check_scene(dir.path / "out.iv"), "");
    }
}

// ---------------------------------------------------------------------------------------------
// -t: each image is made from the file beside the library that defined its material, though
// the other library comes first.

std::string sgi_image(uint8_t grey)
{
    TEMP_DIR dir;
    const fs::path path = dir.path / "image.rgb";
    iv::IMAGE image;
    image.width = image.height = 2;
    image.channels = 1;
    image.pixels.assign(4, grey);
    FILE *fp = std::fopen(path.c_str(), "wb");
    EXPECT_NE(fp, nullptr);
    EXPECT_EQ(iv::write_sgi_image(fp, image, "image"), 1);
    std::fclose(fp);
    return read_file(path);
}

TEST(exporter_model, texture_images_beside_the_defining_library)
{
    TEMP_DIR dir;
    write_file(dir.path / "model/quad.obj",
               "mtllib ../one/a.mtl ../two/b.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\n"
               "vt 1 1\nusemtl light\nf 1/1 2/2 3/3\nusemtl dark\nf 3/3 2/2 1/1\n");
    write_file(dir.path / "one/a.mtl", "newmtl light\nmap_Kd light.rgb\n");
    write_file(dir.path / "two/b.mtl", "newmtl dark\nmap_Kd dark image.rgb\n");
    const std::string light = sgi_image(200), dark = sgi_image(20);
    write_file(dir.path / "one/light.rgb", light);
    write_file(dir.path / "two/dark image.rgb", dark);
    fs::create_directories(dir.path / "scene");
    RESULT r = meshport(dir.path, {"-t", "model/quad.obj", "scene/quad.iv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, BANNER + READ_DONE + "Writing scene/quad.iv\n" + COMPLETE);
    EXPECT_EQ(read_file(dir.path / "scene/light.rgb"), light);
    EXPECT_EQ(read_file(dir.path / "scene/dark image.rgb"), dark);
    EXPECT_EQ(check_scene(dir.path / "scene/quad.iv"), "");
}

}  // namespace
