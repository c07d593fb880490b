// Binary scenes (-b): for every model, in every mode, the graph that Coin reads from the binary
// scene is the one it reads from the ASCII scene, node by node and field by field (numbers
// within the six decimals of the ASCII text), SGI's reader reads it, and the run's messages,
// status and texture images are those of the ASCII run. Then the encoding of each kind of field
// that the scene uses, read back by Coin exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "iv/iv.h"
#include "scene_run.h"
#include "store_test.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using scene_run::ivinfo_problems;
using scene_run::meshport;
using scene_run::RESULT;
using test_files::read_file;
using test_files::write_file;

struct TEMP_DIR : test_files::TEMP_DIR {
    TEMP_DIR() : test_files::TEMP_DIR("meshport-binary") {}
};

// The graph Coin read from the scene at path; empty with a failure when it could not.
std::string dump(const fs::path &path)
{
#ifdef IV_DUMP_BIN
    RESULT r = scene_run::run_in(path.parent_path(), {IV_DUMP_BIN, path.string()});
    EXPECT_EQ(r.status, 0) << path << "\n" << r.err;
    return r.status == 0 ? r.out : "";
#else
    (void)path;
    return "";
#endif
}

// A number of the ASCII scene is the float nearest to the value rounded to six decimals.
bool close_enough(const std::string &ascii, const std::string &binary)
{
    char *end_a, *end_b;
    const double a = std::strtod(ascii.c_str(), &end_a);
    const double b = std::strtod(binary.c_str(), &end_b);
    if (*end_a || *end_b || end_a == ascii.c_str() || end_b == binary.c_str())
        return false;
    const double ulp = std::nextafter(float(std::fabs(b)), INFINITY) - std::fabs(b);
    return std::fabs(a - b) <= 0.5e-6 + ulp;
}

// Empty when the two dumps show the same graph: the same lines, but that numbers may differ
// within the ASCII text's rounding; else the first line that differs.
std::string graph_difference(const std::string &ascii, const std::string &binary)
{
    std::istringstream a(ascii), b(binary);
    std::string line_a, line_b;
    for (int n = 1;; n++) {
        const bool more_a = bool(std::getline(a, line_a));
        const bool more_b = bool(std::getline(b, line_b));
        if (!more_a && !more_b)
            return "";
        bool same = more_a == more_b && line_a == line_b;
        if (!same && more_a && more_b && line_a.find('"') == std::string::npos) {
            std::istringstream words_a(line_a), words_b(line_b);
            std::string wa, wb;
            same = true;
            while (same) {
                const bool got_a = bool(words_a >> wa), got_b = bool(words_b >> wb);
                if (!got_a || !got_b) {
                    same = got_a == got_b;
                    break;
                }
                same = wa == wb || close_enough(wa, wb);
            }
        }
        if (!same)
            return "line " + std::to_string(n) + ":\n  ascii:  " + line_a + "\n  binary: " + line_b;
    }
}

// Every file under dir but the scene, with its bytes.
std::vector<std::pair<std::string, std::string>> other_files(const fs::path &dir)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != "scene.iv")
            files.emplace_back(fs::relative(entry.path(), dir).string(), read_file(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

// ---------------------------------------------------------------------------------------------
// Every model, every mode

std::vector<std::string> models()
{
    std::vector<std::string> found;
    for (const char *root : {TEST_DATA_DIR, CORPUS_DIR, TEST_DATA_DIR "/../../examples"}) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file() && it->path().extension() == ".obj")
                found.push_back(fs::canonical(it->path()).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string model_name(const testing::TestParamInfo<std::string> &info)
{
    std::string name = fs::path(info.param).parent_path().filename().string() + "_" +
                       fs::path(info.param).stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class EveryModel : public testing::TestWithParam<std::string> {};
TEST_P(EveryModel, binary_scene_holds_the_ascii_scene_graph)
{
    for (const char *mode : {"", "-g", "-m", "-n"}) {
        for (const std::vector<std::string> &options :
             std::vector<std::vector<std::string>>{{"-v"}, {"-s"}, {"-t"}, {"-s", "-t"}}) {
            std::string label = mode;
            for (const std::string &o : options)
                label += " " + o;
            SCOPED_TRACE(label);
            TEMP_DIR ascii_dir, binary_dir;
            std::vector<std::string> args = options;
            if (*mode)
                args.push_back(mode);
            args.push_back(GetParam());
            args.push_back("scene.iv");
            RESULT ascii = meshport(ascii_dir.path, args);
            args.insert(args.begin(), "-b");
            RESULT binary = meshport(binary_dir.path, args);
            ASSERT_EQ(binary.status, ascii.status) << binary.err;
            EXPECT_EQ(binary.err, ascii.err);
            EXPECT_EQ(binary.out, "");
            EXPECT_TRUE(other_files(binary_dir.path) == other_files(ascii_dir.path));
            if (ascii.status != 0)
                continue;
            const fs::path scene = binary_dir.path / "scene.iv";
            EXPECT_EQ(read_file(scene).rfind("#Inventor V2.1 binary  \n", 0), 0u);
            EXPECT_EQ(graph_difference(dump(ascii_dir.path / "scene.iv"), dump(scene)), "");
            EXPECT_EQ(ivinfo_problems(scene), "") << scene;
        }
    }
}
INSTANTIATE_TEST_SUITE_P(models, EveryModel, testing::ValuesIn(models()), model_name);

// ---------------------------------------------------------------------------------------------
// The encoding of each kind of field

// Converts obj (with mtl as its library, when given) with -b into dir and returns the graph
// that Coin read; the ASCII scene's graph must be the same.
std::string binary_graph(const fs::path &dir, const std::string &obj_name, const std::string &obj,
                         const std::string &mtl = "", std::vector<std::string> options = {})
{
    write_file(dir / obj_name, obj);
    if (!mtl.empty())
        write_file(dir / "lib.mtl", mtl);
    options.push_back(obj_name);
    options.push_back("scene.iv");
    RESULT ascii = meshport(dir, options);
    EXPECT_EQ(ascii.status, 0) << ascii.err;
    const std::string ascii_graph = dump(dir / "scene.iv");
    options.insert(options.begin(), "-b");
    RESULT binary = meshport(dir, options);
    EXPECT_EQ(binary.status, 0) << binary.err;
    EXPECT_EQ(ivinfo_problems(dir / "scene.iv"), "") << dir / "scene.iv";
    std::string graph = dump(dir / "scene.iv");
    EXPECT_EQ(graph_difference(ascii_graph, graph), "");
    return graph;
}

// The lines of the graph that start with prefix (after the indentation), each with its line end.
std::string lines_of(const std::string &graph, const std::string &prefix)
{
    std::string found;
    std::istringstream lines(graph);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0)
            found += line.substr(start) + "\n";
    }
    return found;
}

#ifdef IV_DUMP_BIN
#define NEEDS_COIN()
#else
#define NEEDS_COIN() GTEST_SKIP() << "Coin is not installed"
#endif

// A whole small scene: every node and field of the skeleton and of a face set with its own
// material and texture, and the all-materials node of -n. Its numbers are exact in the ASCII
// text too, so both scenes read as this graph.
TEST(binary_scene, whole_graph_of_a_small_model)
{
    NEEDS_COIN();
    const std::string obj = "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\n"
                            "vt 0.5 1\ng body\nusemtl red\nf 1/1 2/2 3/3\nusemtl blue\nf 2 4 3\n";
    const std::string mtl = "newmtl red\nKa 0.25 0 0\nKd 1 0 0\nd 0.75\nillum 1\nmap_Kd wood.png\n"
                            "newmtl blue\nKd 0 0 1\nKs 0.5 0.5 0.5\nillum 2\n";
    const std::string skeleton_head =
        "ShapeHints\n"
        "  .vertexOrdering: COUNTERCLOCKWISE\n"
        "  .shapeType: SOLID\n"
        "  .faceType: CONVEX\n"
        "Separator\n"
        "  Info\n"
        "    .string: \"Converted by Meshport from model.obj to scene.iv\"\n"
        "  Coordinate3\n"
        "    .point: [4] 0 0 0 1 0 0 0 1 0 1 1 0\n"
        "  TextureCoordinate2\n"
        "    .point: [3] 0 0 1 0 0.5 1\n"
        "  TextureCoordinateBinding\n"
        "    .value: PER_VERTEX_INDEXED\n"
        "  Normal\n"
        "    .vector: [2] 0 0 1 0 0 1\n"
        "  NormalBinding\n"
        "    .value: PER_VERTEX_INDEXED\n";
    const std::string group_head =
        "  Group\n"
        "    LightModel\n"
        "      .model: PHONG\n"
        "    Transform\n"
        "      .translation: 0 0 0\n";
    {
        TEMP_DIR dir;
        EXPECT_EQ(binary_graph(dir.path, "model.obj", obj, mtl),
                  skeleton_head +
                  "  BaseColor\n"
                  "    .rgb: [1] 0 0 1\n"
                  "  Material\n"
                  "    .ambientColor: [1] 0.00300000003 0.057 0.400000006 ~\n"
                  "    .diffuseColor: [1] 0 0.0140000004 0.423000008\n"
                  "    .specularColor: [1] 0.300000012 0.300000012 0.300000012\n"
                  "    .emissiveColor: [1] 0 0 0\n"
                  "    .shininess: [1] 0.200000003 ~\n"
                  "    .transparency: [1] 0 ~\n"
                  "  MaterialBinding\n"
                  "    .value: OVERALL\n" +
                  group_head +
                  "    Separator\n"
                  "      Separator \"body\"\n"
                  "        Material \"body:red\"\n"
                  "          .ambientColor: [1] 0.25 0 0\n"
                  "          .diffuseColor: [1] 1 0 0\n"
                  "          .specularColor: [1] 0 0 0\n"
                  "          .shininess: [1] 5\n"
                  "          .transparency: [1] 0.25\n"
                  "        MaterialBinding\n"
                  "          .value: OVERALL\n"
                  "        Texture2\n"
                  "          .filename: \"wood.rgb\"\n"
                  "        IndexedFaceSet\n" +
                  "          .coordIndex: [4] 0 1 2 -1\n"
                  "          .normalIndex: [4] 0 0 0 -1\n"
                  "          .textureCoordIndex: [4] 0 1 2 -1\n"
                  "      Separator\n"
                  "        Material \"body:blue\"\n"
                  "          .ambientColor: [1] 0 0 0\n"
                  "          .diffuseColor: [1] 0 0 1\n"
                  "          .specularColor: [1] 0.5 0.5 0.5\n"
                  "          .shininess: [1] 5\n"
                  "          .transparency: [1] 0\n"
                  "        MaterialBinding\n"
                  "          .value: OVERALL\n"
                  "        IndexedFaceSet\n"
                  "          .coordIndex: [4] 1 3 2 -1\n"
                  "          .normalIndex: [4] 1 1 1 -1\n"
                  "          .textureCoordIndex: [4] 0 0 0 -1\n");
    }
    {
        TEMP_DIR dir;
        EXPECT_EQ(binary_graph(dir.path, "model.obj", obj, mtl, {"-n"}),
                  skeleton_head +
                  "  Material\n"
                  "    .ambientColor: [2] 0.25 0 0 0 0 0\n"
                  "    .diffuseColor: [2] 1 0 0 0 0 1\n"
                  "    .specularColor: [2] 0 0 0 0.5 0.5 0.5\n"
                  "    .transparency: [2] 0.25 0\n"
                  "  MaterialBinding\n"
                  "    .value: PER_FACE_INDEXED\n" +
                  group_head +
                  "    Separator\n"
                  "      IndexedFaceSet \"WAVEFRONT\"\n"
                  "        .coordIndex: [8] 0 1 2 -1 1 3 2 -1\n"
                  "        .materialIndex: [2] 0 1\n"
                  "        .normalIndex: [8] 0 0 0 -1 1 1 1 -1\n"
                  "        .textureCoordIndex: [8] 0 1 2 -1 0 0 0 -1\n");
    }
}

// Strings and names: their length word, their bytes as they are (quotes, backslashes, UTF-8),
// and the zero bytes that fill their last word, for every length modulo four. Coin gives a node
// a name only of the characters a name may hold, from either scene alike: each other byte
// becomes '_'.
TEST(binary_scene, strings_and_names)
{
    NEEDS_COIN();
    struct CASE {
        const char *name;
        const char *obj_name;
        const char *group;
        const char *map;
        const char *info;
        const char *def;
        const char *filename;
    };
    const CASE cases[] = {
        {"plain", "a.obj", "g", "t.png", "\"Converted by Meshport from a.obj to scene.iv\"\n",
         "\"g\"", "\"t.rgb\""},
        {"lengths", "ab.obj", "ab", "tx.png", "\"Converted by Meshport from ab.obj to scene.iv\"\n",
         "\"ab\"", "\"tx.rgb\""},
        {"three", "abc.obj", "abc", "tex.png",
         "\"Converted by Meshport from abc.obj to scene.iv\"\n", "\"abc\"", "\"tex.rgb\""},
        {"quotes", "say \"hi\".obj", "q\"uote", "my\"wood\".png",
         "\"Converted by Meshport from say \\x22hi\\x22.obj to scene.iv\"\n", "\"q_uote\"",
         "\"my\\x22wood\\x22.rgb\""},
        {"utf8", "h\xC3\xA4user.obj", "gr\xC3\xBC\xC3\x9F", "bild\xE2\x82\xAC.png",
         "\"Converted by Meshport from h\\xC3\\xA4user.obj to scene.iv\"\n",
         "\"gr____\"", "\"bild\\xE2\\x82\\xAC.rgb\""},
        {"backslash", "back\\slash.obj", "a\\b", "maps\\wood.png",
         "\"Converted by Meshport from back\\x5Cslash.obj to scene.iv\"\n", "\"a_b\"",
         "\"maps/wood.rgb\""},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        TEMP_DIR dir;
        const std::string obj = std::string("mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\ng ") +
                                c.group + "\nusemtl m\nf 1 2 3\n";
        const std::string graph = binary_graph(dir.path, c.obj_name, obj,
                                               std::string("newmtl m\nmap_Kd ") + c.map + "\n");
        EXPECT_EQ(lines_of(graph, ".string: "), std::string(".string: ") + c.info);
        EXPECT_EQ(lines_of(graph, "Separator \""), std::string("Separator ") + c.def + "\n");
        EXPECT_EQ(lines_of(graph, "Material \""),
                  std::string("Material ") + std::string(c.def).insert(std::strlen(c.def) - 1, ":m") +
                  "\n");
        EXPECT_EQ(lines_of(graph, ".filename: "), std::string(".filename: ") + c.filename + "\n");
    }
}

// Coin reads no string of more than 10240 bytes from a binary scene: a longer name is cut
// there, before a character that would not fit whole.
TEST(binary_scene, names_longer_than_a_reader_takes_are_cut)
{
    NEEDS_COIN();
    struct CASE {
        const char *name;
        std::string group;
        std::string def;
    };
    const CASE cases[] = {
        {"at_the_limit", std::string(10240, 'a'), std::string(10240, 'a')},
        {"over_it", std::string(12000, 'b'), std::string(10240, 'b')},
        {"character_across_it", std::string(10239, 'c') + "\xC3\xA9xyz", std::string(10239, 'c')},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        TEMP_DIR dir;
        const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\ng " + c.group + "\nf 1 2 3\n";
        write_file(dir.path / "model.obj", obj);
        RESULT r = meshport(dir.path, {"-b", "-g", "model.obj", "scene.iv"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(dump(dir.path / "scene.iv"), "IndexedFaceSet \""),
                  "IndexedFaceSet \"" + c.def + "\"\n");
        EXPECT_EQ(ivinfo_problems(dir.path / "scene.iv"), "") << dir.path / "scene.iv";
    }
}

// Floats are the model's own single-precision values: negative zero, the smallest denormals,
// the largest floats and values that six decimals would round.
TEST(binary_scene, floats_are_the_values_themselves)
{
    NEEDS_COIN();
    struct CASE {
        const char *name;
        const char *v;
        const char *point;
    };
    const CASE cases[] = {
        {"negative_zero", "v -0 0 -0.0", ".point: [3] -0 0 -0 1 0 0 0 1 0\n"},
        {"denormals", "v 1e-40 -1.4e-45 1.17549435e-38",
         ".point: [3] 9.9999461e-41 -1.40129846e-45 1.17549435e-38 1 0 0 0 1 0\n"},
        {"largest", "v 3.4028234e38 -3.4028234e38 1e30",
         ".point: [3] 3.40282347e+38 -3.40282347e+38 1.00000002e+30 1 0 0 0 1 0\n"},
        {"beyond_six_decimals", "v 0.1 1.2345678 -0.0000004",
         ".point: [3] 0.100000001 1.23456776 -4.00000005e-07 1 0 0 0 1 0\n"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        TEMP_DIR dir;
        const std::string obj = std::string(c.v) + "\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
        const std::string graph = binary_graph(dir.path, "model.obj", obj);
        EXPECT_EQ(lines_of(graph, ".point: "), c.point);
    }
}

// Integer lists of every length: empty, one polygon, the longest polygon a file may give, and
// many polygons; normals and texture coordinates the same.
TEST(binary_scene, integer_lists_of_any_length)
{
    NEEDS_COIN();
    auto polygon = [](int n) {
        std::string obj;
        for (int k = 0; k < n; k++)
            obj += "v " + std::to_string(std::cos(k * 6.283185 / n)) + " " +
                   std::to_string(std::sin(k * 6.283185 / n)) + " 0\n";
        obj += "f";
        for (int k = 1; k <= n; k++)
            obj += " " + std::to_string(k);
        return obj + "\n";
    };
    auto entries = [](int first, int n) {
        std::string list = "[" + std::to_string(n + 1) + "]";
        for (int k = 0; k < n; k++)
            list += " " + std::to_string(first + k);
        return list + " -1";
    };
    struct CASE {
        const char *name;
        std::string obj;
        std::string coord_index;
    };
    std::string many = polygon(3);
    std::string many_index = "[40000]";
    for (int i = 0; i < 10000; i++) {
        many += "f 1 2 3\n";
        many_index += " 0 1 2 -1";
    }
    many_index = "[40004] 0 1 2 -1" + many_index.substr(std::strlen("[40000]"));
    const CASE cases[] = {
        {"no_polygons", "v 0 0 0\n", ".coordIndex: [0]\n"},
        {"only_a_two_vertex_face", "v 0 0 0\nv 1 0 0\nf 1 2\n", ".coordIndex: [0]\n"},
        {"triangle", polygon(3), ".coordIndex: " + entries(0, 3) + "\n"},
        {"longest_polygon", polygon(512), ".coordIndex: " + entries(0, 512) + "\n"},
        {"many_polygons", many, ".coordIndex: " + many_index + "\n"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        TEMP_DIR dir;
        const std::string graph = binary_graph(dir.path, "model.obj", c.obj, "", {"-n"});
        EXPECT_EQ(lines_of(graph, ".coordIndex: "), c.coord_index);
    }
    TEMP_DIR dir;
    const std::string graph = binary_graph(dir.path, "model.obj", "", "", {"-n"});
    EXPECT_EQ(lines_of(graph, ".point: ") + lines_of(graph, ".vector: "),
              ".point: [0]\n.vector: [0]\n");
}

// Standard output takes the same bytes as a file, and -B is -b.
TEST(binary_scene, standard_output_and_the_upper_case_twin_give_the_same_scene)
{
    TEMP_DIR dir;
    write_file(dir.path / "model.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    RESULT piped = meshport(dir.path, {"-b", "-q", "model.obj"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("#Inventor V2.1 binary  \n", 0), 0u);
    RESULT twin = meshport(dir.path, {"-B", "-q", "model.obj"});
    EXPECT_TRUE(twin.out == piped.out);
    RESULT file = meshport(dir.path, {"-b", "-q", "model.obj", "stdout"});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_TRUE(piped.out == read_file(dir.path / "stdout"));
}

// Lists longer than the encoder writes in one piece and longer than a file's polygons may be,
// through the library: a polygon of 5000 vertices with a normal per vertex and without texture
// coordinates (an index line, and a line of one repeated entry).
TEST(binary_scene, polygons_of_thousands_of_vertices)
{
    NEEDS_COIN();
    using namespace pdms;
    OBJ_SIZES sizes{};
    sizes.max_verts = 8;
    sizes.max_norms = 8;
    sizes.max_elems = 4;
    sizes.max_group_names = 4;
    OBJECT *obj = gen_object("wave", &sizes);
    ASSERT_NE(obj, nullptr);
    for (int k = 0; k < 3; k++) {
        VERTEX v{};
        v.x = float(k == 1);
        v.y = float(k == 2);
        v.w = 1;
        ASSERT_EQ(add_vert(obj, &v), 1);
    }
    for (float z : {1.0f, -1.0f}) {
        VECTOR n{0, 0, z};
        ASSERT_EQ(add_normal(obj, &n), 1);
    }
    ELEMENT e{};
    e.type = ELM_POLYGON;
    e.material = -1;
    e.texture = -1;
    ASSERT_EQ(add_element(obj, &e), 1);

    const int32_t n = 5000;
    std::vector<int32_t> vlist(n), nlist(n);
    std::string coords = "[" + std::to_string(n + 1) + "]", normals = coords, texture = coords;
    for (int32_t k = 0; k < n; k++) {
        vlist[size_t(k)] = k % 3;
        nlist[size_t(k)] = k % 2;
        coords += " " + std::to_string(k % 3);
        normals += " " + std::to_string(k % 2);
        texture += " 0";
    }
    POLY_DATA poly{};
    poly.nverts = n;
    poly.vlist = vlist.data();
    poly.nlist = nlist.data();
    poly.flags = POLY_VNORMALS;
    POLY_DATA *stored = obj->elems[0].poly;
    obj->elems[0].poly = &poly;
    TEMP_DIR dir;
    const int written = iv::wt_object_iv((dir.path / "scene.iv").c_str(), obj, 0, 0, "in.obj", 0, 0, 1);
    obj->elems[0].poly = stored;
    ASSERT_EQ(written, 1);
    const std::string graph = dump(dir.path / "scene.iv");
    EXPECT_EQ(lines_of(graph, ".coordIndex: "), ".coordIndex: " + coords + " -1\n");
    EXPECT_EQ(lines_of(graph, ".normalIndex: "), ".normalIndex: " + normals + " -1\n");
    EXPECT_EQ(lines_of(graph, ".textureCoordIndex: "), ".textureCoordIndex: " + texture + " -1\n");
    EXPECT_EQ(ivinfo_problems(dir.path / "scene.iv"), "") << dir.path / "scene.iv";
}

}  // namespace
