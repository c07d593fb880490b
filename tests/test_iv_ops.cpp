// The Inventor writer: whole scenes of small objects built through the store, compared with
// text derived by hand; the number formatting against printf; output failures; and the
// material library lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "iv/iv.h"
#include "pdms/pdms.h"
#include "test_files.h"

using namespace pdms;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// ---------------------------------------------------------------------------------------------
// Fixtures

struct TempDir {
    std::string path;
    // mkdtemp fills in the six X characters in place and makes the directory, so the template has
    // to be a writable array and not a string literal. The destructor removes the directory with
    // whatever the test left in it.
    TempDir()
    {
        char name[] = "/tmp/test_iv_ops_XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

struct Verbosity {
    explicit Verbosity(bool verbose)
    {
        if (verbose)
            set_pdms_verbose();
        else
            clear_pdms_verbose();
    }
    // The destructor clears the verbosity and does not restore an earlier setting, so an inner
    // object of this type would also end the effect of an outer one.
    ~Verbosity() { clear_pdms_verbose(); }
};

// Level 0 with the reasons of a failing run on, as meshport runs without -v.
struct FailureReports {
    FailureReports() { set_pdms_failure_reports(); }
    ~FailureReports() { clear_pdms_failure_reports(); }
};

OBJECT *new_object()
{
    OBJ_SIZES sizes{};
    sizes.max_verts = 8;
    sizes.max_tverts = 8;
    sizes.max_norms = 16;  // room enough that no growth notice mixes into the messages
    sizes.max_elems = 16;
    sizes.max_materials = 4;
    sizes.max_textures = 4;
    sizes.max_group_names = 8;
    OBJECT *obj = gen_object("wave", &sizes);
    EXPECT_NE(obj, nullptr);
    return obj;
}

void add_v(OBJECT *obj, float x, float y, float z)
{
    VERTEX v{x, y, z, 1.0f, -1, 0, 0};
    ASSERT_EQ(add_vert(obj, &v), 1);
}

void add_tv(OBJECT *obj, float u, float v)
{
    TVERTEX tv{u, v, 0.0f};
    ASSERT_EQ(add_tvert(obj, &tv), 1);
}

void add_n(OBJECT *obj, float x, float y, float z)
{
    VECTOR n{x, y, z};
    ASSERT_EQ(add_normal(obj, &n), 1);
}

// The four corners of the unit square in the z = 0 plane.
void add_square_corners(OBJECT *obj)
{
    add_v(obj, 0, 0, 0);
    add_v(obj, 1, 0, 0);
    add_v(obj, 0, 1, 0);
    add_v(obj, 1, 1, 0);
}

// The lists are taken by value and poly lives on the stack, so the element has to keep its own
// copies; later tests free or replace these through elems[i].poly. An empty list is passed as
// null, which stands for a polygon without texture vertices or normals.
void add_polygon(OBJECT *obj, int32_t group, int32_t material, std::vector<int32_t> vlist,
                 std::vector<int32_t> tvlist = {}, std::vector<int32_t> nlist = {},
                 bool vertex_normals = false)
{
    POLY_DATA poly{};
    poly.nverts = int32_t(vlist.size());
    poly.vlist = vlist.empty() ? nullptr : vlist.data();
    poly.tvlist = tvlist.empty() ? nullptr : tvlist.data();
    poly.nlist = nlist.empty() ? nullptr : nlist.data();
    // The flag marks nlist as given per vertex. Without it the scene writer replaces the polygon's
    // normals by a computed face normal, even if nlist is set.
    poly.flags = vertex_normals ? POLY_VNORMALS : 0;
    ELEMENT e{};
    e.type = ELM_POLYGON;
    e.poly = &poly;
    e.material = material;
    e.texture = -1;
    e.group = group;
    ASSERT_EQ(add_element(obj, &e), 1);
}

void add_line(OBJECT *obj, int32_t group, int32_t material)
{
    // A line element has no polygon data: e.poly stays null. It shows that the face sets skip
    // elements of other types and that no normal is made for them.
    ELEMENT e{};
    e.type = ELM_LINE;
    e.material = material;
    e.texture = -1;
    e.group = group;
    ASSERT_EQ(add_element(obj, &e), 1);
}

struct Rgb {
    float r, g, b;
};

// The result is the material's index in the object. The flags decide which colours count: one
// whose flag is off is written as 0 0 0 whatever value is given here.
int add_mtl(OBJECT *obj, const char *name, Rgb ka, Rgb kd, Rgb ks, float dissolve,
            uint32_t flags, std::vector<TEX_MAP> maps = {})
{
    MATERIAL m{};
    mtl_default(&m);
    m.name = const_cast<char *>(name);
    m.ambient[0] = ka.r, m.ambient[1] = ka.g, m.ambient[2] = ka.b;
    m.diffuse[0] = kd.r, m.diffuse[1] = kd.g, m.diffuse[2] = kd.b;
    m.specular[0] = ks.r, m.specular[1] = ks.g, m.specular[2] = ks.b;
    m.dissolve = dissolve;
    m.illum_flags = flags;
    m.num_maps = int32_t(maps.size());
    m.maps = maps.empty() ? nullptr : maps.data();
    m.aux_text = nullptr;
    return add_material(obj, &m);
}

TEX_MAP tex_map(int32_t type, const char *filename)
{
    TEX_MAP map{};
    map.type = type;
    map.filename = const_cast<char *>(filename);
    map.gain = 1.0f;
    map.scale[0] = map.scale[1] = map.scale[2] = 1.0f;
    return map;
}

// Writes obj with wt_object_iv to a file and returns the scene; the result must be 1.
std::string write_scene(OBJECT *obj, int group_sep, int mtl_sep, const std::string &out_path,
                        const char *in_path = "in.obj")
{
    // The output path is passed to the writer and also appears in the scene's Info node, so the
    // expected text has to be built from the same path.
    EXPECT_EQ(iv::wt_object_iv(out_path.c_str(), obj, group_sep, mtl_sep, in_path), 1);
    return read_text(out_path);
}

// Runs fn with the node writers directed at a temporary file and returns what they wrote.
template <class FN>
std::string capture_nodes(FN fn)
{
    FILE *stream = std::tmpfile();
    // wt_iv_begin sets the stream that the node writers share and wt_iv_end ends the run, with 1
    // for success. Reading before wt_iv_end could miss text that is still buffered.
    iv::wt_iv_begin(stream);
    fn();
    EXPECT_EQ(iv::wt_iv_end(), 1);
    std::string text = test_files::read_stream(stream);
    std::fclose(stream);
    return text;
}

// ---------------------------------------------------------------------------------------------
// The scene's fixed text

std::string head(const std::string &in, const std::string &out)
{
    return "#Inventor V2.0 ascii\n\n"
           "ShapeHints {\n"
           "    vertexOrdering  COUNTERCLOCKWISE\n"
           "    shapeType\tSOLID\n"
           "    faceType\tCONVEX\n"
           "}\n"
           "Separator {\n"
           "Info {\n"
           "\tstring \"Converted by Meshport from " + in + " to " + out + "\"\n"
           "}\n";
}

std::string coordinates(const std::string &points)
{
    return "Coordinate3 {\n\tpoint [\n" + points + "\t]\n}\n";
}

std::string texture_coordinates(const std::string &points)
{
    // Without texture vertices the TextureCoordinate2 node is left out but its binding stays,
    // unlike coordinates and normals, whose nodes are written even with an empty list.
    std::string text;
    if (!points.empty())
        text = "TextureCoordinate2 {\n\tpoint [\n" + points + "\t]\n}\n";
    return text + "TextureCoordinateBinding {\n\tvalue PER_VERTEX_INDEXED\n}\n";
}

std::string normals(const std::string &vectors)
{
    return "Normal {\n\tvector [  \n" + vectors + "\t]\n}\n"
           "NormalBinding {\n\tvalue PER_VERTEX_INDEXED\n}\n";
}

// This block is expected when the object has no materials, and also when face sets are split by
// material, because a set with a material then carries its own node. Otherwise all_materials takes
// its place.
const std::string default_material =
    "BaseColor {\n"
    "\trgb 0.000  0.000 1.000\n"
    "}\n"
    "Material {\n"
    "ambientColor\t0.003 0.057 0.400 ~\n"
    "diffuseColor\t0.000 0.014 0.423 \n"
    "specularColor\t0.300 0.300 0.300 \n"
    "emissiveColor\t0 0 0 \n"
    "shininess\t0.200 ~\n"
    "transparency\t0.000 ~\n"
    "}\n"
    "MaterialBinding {\n"
    "\tvalue OVERALL\n"
    "}\n";

// The brace of Group stays open here and is closed by the first brace in closing; the second one
// there closes the Separator opened in head.
const std::string group_open =
    "Group {\n"
    "\tLightModel {\n"
    "\t\tmodel PHONG\n"
    "\t}\n"
    "\tTransform {\n"
    "\t\ttranslation 0 0 0\n"
    "\t}\n";

const std::string closing =
    "\t}\n"
    "\t# end of group Separator\n"
    "}\n"
    "\t# end of Separator\n";

const std::string square_points =
    "\t  0.000000   0.000000   0.000000,\n"
    "\t  1.000000   0.000000   0.000000,\n"
    "\t  0.000000   1.000000   0.000000,\n"
    "\t  1.000000   1.000000   0.000000,\n";

// The normals of the flat test polygons: corners listed counterclockwise seen from +z give up,
// clockwise ones give down. For 0, 2, 3 the edges (0, 1) and (1, 1) have the cross product 0 * 1 -
// 1 * 1 = -1, so it is down.
const std::string up = "\t0.000000 0.000000 1.000000,\n";
const std::string down = "\t0.000000 0.000000 -1.000000,\n";

// One polygon's lines in the four index lists.
struct Lines {
    // Each string is a whole line with tabs and line end. The first three end their indices with
    // -1; the material line has a single index for the polygon, or is empty where the test expects
    // no such list.
    std::string coord, normal, texture, material;
};

// materials: the Material, MaterialBinding and Texture2 nodes of the face set; with_index:
// whether it has a materialIndex list.
std::string face_set(const std::string &name, const std::string &materials,
                     std::initializer_list<Lines> polygons, bool with_index = false)
{
    std::string coord, normal, texture, material;
    // Each list holds all polygons before the next list starts, so the lines are gathered per
    // list. The order of the polygons must be the same in all of them, since a viewer pairs them
    // by position.
    for (const Lines &p : polygons) {
        coord += p.coord;
        normal += p.normal;
        texture += p.texture;
        material += p.material;
    }
    std::string text = "Separator {\nDEF " + name + "\n" + materials + "IndexedFaceSet {\n" +
                       "\tcoordIndex [\n" + coord + "\t]\n" +
                       "\tnormalIndex [\n" + normal + "\t]\n" +
                       "\ttextureCoordIndex [\n" + texture + "\t]\n";
    if (with_index)
        text += "\tmaterialIndex [\n" + material + "\t]\n";
    return text + "\t}\n\t# end of Indexed Face Set\n}\n\t# end of element Separator\n";
}

// The extra Separator round a group's face sets is expected when the scene is split by groups and
// by materials and the object has materials. In the other modes the face sets stand on their own.
std::string group_separator(const std::string &name, const std::string &face_sets)
{
    return "Separator {\nDEF " + name + "\n" + face_sets + "\t}\n\t# end of Group\n";
}

const std::string overall_binding = "MaterialBinding {\n\tvalue OVERALL\n}\n";

// ---------------------------------------------------------------------------------------------
// The partition object: groups default, "left arm", empty, body, bare; materials red, blue,
// unused; polygons with and without a valid material, a line, a polygon of an unknown group,
// and a group whose only polygon has no material.

void build_partition_object(OBJECT *obj, bool with_materials)
{
    add_square_corners(obj);
    add_tv(obj, 0, 0);
    add_tv(obj, 1, 0);
    add_tv(obj, 0.5f, 1);
    ASSERT_EQ(add_group_name(obj, "default"), 0);
    ASSERT_EQ(add_group_name(obj, "left arm"), 1);
    ASSERT_EQ(add_group_name(obj, "empty"), 2);
    ASSERT_EQ(add_group_name(obj, "body"), 3);
    ASSERT_EQ(add_group_name(obj, "bare"), 4);
    // Without the table the elements still carry material indices 0 and 1. These then refer to
    // nothing, and the polygons are expected in the sets without a material.
    if (with_materials) {
        // The specular colour is given but its flag is not, so red_node has 0 0 0 for it. Blue has
        // the same with its ambient colour, and its dissolve of 0.25 becomes a transparency of 1 -
        // 0.25 = 0.75.
        ASSERT_EQ(add_mtl(obj, "red", {0.2f, 0.2f, 0.2f}, {1, 0, 0}, {0.5f, 0.5f, 0.5f}, 1.0f,
                          ambient_on | diffuse_on),
                  0);
        ASSERT_EQ(add_mtl(obj, "blue", {0.1f, 0.1f, 0.1f}, {0, 0, 1}, {1, 1, 1}, 0.25f,
                          diffuse_on | specular_on),
                  1);
        ASSERT_EQ(add_mtl(obj, "unused", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 1.0f, 0), 2);
    }
    add_polygon(obj, 1, 0, {0, 1, 2}, {0, 1, 2});  // e0
    add_polygon(obj, 3, 1, {1, 3, 2});             // e1
    add_polygon(obj, 1, 1, {0, 1, 3});             // e2
    add_polygon(obj, 1, -1, {0, 2, 3});            // e3, clockwise
    add_polygon(obj, 0, 0, {2, 1, 0});             // e4, clockwise
    add_line(obj, 1, 0);                           // e5
    add_polygon(obj, 3, -1, {0, 3, 2});            // e6
    // Group 99 is past the five names, so this polygon is missing from the scenes split by groups
    // and appears only in the others, with red if they are split by material.
    add_polygon(obj, 99, 0, {0, 1, 2});            // e7, a group that is not in the table
    add_polygon(obj, 4, -1, {1, 3, 2});            // e8
}

// The normal index counts polygons in element order and passes over the line e5, so e6 has 5 and
// not 6. A polygon without texture vertices gets texture index 0 for each corner, and one without
// a material gets material index 0.
const Lines e0{"\t\t 0, 1, 2, -1,\n", "\t\t 0, 0, 0, -1,\n", "\t\t 0, 1, 2, -1,\n", "\t\t 0,\n"};
const Lines e1{"\t\t 1, 3, 2, -1,\n", "\t\t 1, 1, 1, -1,\n", "\t\t 0, 0, 0, -1,\n", "\t\t 1,\n"};
const Lines e2{"\t\t 0, 1, 3, -1,\n", "\t\t 2, 2, 2, -1,\n", "\t\t 0, 0, 0, -1,\n", "\t\t 1,\n"};
const Lines e3{"\t\t 0, 2, 3, -1,\n", "\t\t 3, 3, 3, -1,\n", "\t\t 0, 0, 0, -1,\n", "\t\t 0,\n"};
const Lines e4{"\t\t 2, 1, 0, -1,\n", "\t\t 4, 4, 4, -1,\n", "\t\t 0, 0, 0, -1,\n", "\t\t 0,\n"};
const Lines e6{"\t\t 0, 3, 2, -1,\n", "\t\t 5, 5, 5, -1,\n", "\t\t 0, 0, 0, -1,\n", "\t\t 0,\n"};
const Lines e7{"\t\t 0, 1, 2, -1,\n", "\t\t 6, 6, 6, -1,\n", "\t\t 0, 0, 0, -1,\n", "\t\t 0,\n"};
const Lines e8{"\t\t 1, 3, 2, -1,\n", "\t\t 7, 7, 7, -1,\n", "\t\t 0, 0, 0, -1,\n", "\t\t 0,\n"};

// Eight normals, one for each polygon in element order; e3 and e4 are the two that run clockwise.
// The normal of e7 is here even in scenes that leave the polygon out.
const std::string partition_front =
    coordinates(square_points) +
    texture_coordinates("\t  0.000000   0.000000,\n"
                        "\t  1.000000   0.000000,\n"
                        "\t  0.500000   1.000000,\n") +
    normals(up + up + up + down + down + up + up + up);

const std::string red_node =
    "\tMaterial { \n"
    "\t\tambientColor 0.200000 0.200000 0.200000\n"
    "\t\tdiffuseColor 1.000000 0.000000 0.000000\n"
    "\t\tspecularColor 0 0 0\n"
    "\t\tshininess 5\n"
    "\t\ttransparency 0.000000\n"
    "\t}\n" + overall_binding;

const std::string blue_node =
    "\tMaterial { \n"
    "\t\tambientColor 0 0 0\n"
    "\t\tdiffuseColor 0.000000 0.000000 1.000000\n"
    "\t\tspecularColor 1.000000 1.000000 1.000000\n"
    "\t\tshininess 5\n"
    "\t\ttransparency 0.750000\n"
    "\t}\n" + overall_binding;

// Entry k belongs to material k, so the indices in materialIndex pick the right one. The material
// unused has all flags off and gives 0 0 0 throughout, although its colours are 1; the last entry
// of a list has no comma.
const std::string all_materials =
    "\tMaterial { \n"
    "\t\tambientColor[ \n"
    "\t\t\t0.200000 0.200000 0.200000,\n"
    "\t\t\t0 0 0,\n"
    "\t\t\t0 0 0\n"
    "\t\t]\n"
    "\t\tdiffuseColor[ \n"
    "\t\t\t1.000000 0.000000 0.000000,\n"
    "\t\t\t0.000000 0.000000 1.000000,\n"
    "\t\t\t0 0 0\n"
    "\t\t]\n"
    "\t\tspecularColor[ \n"
    "\t\t\t0 0 0,\n"
    "\t\t\t1.000000 1.000000 1.000000,\n"
    "\t\t\t0 0 0\n"
    "\t\t]\n"
    "\t\ttransparency[ \n"
    "\t\t\t0.000000,\n"
    "\t\t\t0.750000,\n"
    "\t\t\t0.000000\n"
    "\t\t]\n"
    "\t}\n"
    "MaterialBinding {\n"
    "\tvalue PER_FACE_INDEXED\n"
    "}\n";

struct PartitionCase {
    const char *name;
    bool with_materials;
    int group_sep, mtl_sep;
    std::string material_section, face_sets;
};

// Within a group the sets follow the material table, with the polygons of no valid material last:
// left arm gives e0 for red, e2 for blue and then e3. A pair without polygons gets no set, so the
// group empty and the material unused do not appear as sets. Without materials, splitting by both
// gives the same scene as splitting by groups.
const PartitionCase partition_cases[] = {
    {"groups_and_materials", true, 1, 1, default_material,
     group_separator("default", face_set("default:red", red_node, {e4})) +
         group_separator("left-arm", face_set("left-arm:red", red_node, {e0}) +
                                         face_set("left-arm:blue", blue_node, {e2}) +
                                         face_set("left-arm", "", {e3})) +
         group_separator("body", face_set("body:blue", blue_node, {e1}) +
                                     face_set("body", "", {e6})) +
         group_separator("bare", face_set("bare", "", {e8}))},
    {"groups_and_materials_without_materials", false, 1, 1, default_material,
     face_set("default", "", {e4}) + face_set("left-arm", "", {e0, e2, e3}) +
         face_set("body", "", {e1, e6}) + face_set("bare", "", {e8})},
    {"groups", true, 1, 0, all_materials,
     face_set("default", "", {e4}, true) + face_set("left-arm", "", {e0, e2, e3}, true) +
         face_set("body", "", {e1, e6}, true) + face_set("bare", "", {e8}, true)},
    {"groups_without_materials", false, 1, 0, default_material,
     face_set("default", "", {e4}) + face_set("left-arm", "", {e0, e2, e3}) +
         face_set("body", "", {e1, e6}) + face_set("bare", "", {e8})},
    {"materials", true, 0, 1, default_material,
     face_set("red", red_node, {e0, e4, e7}) + face_set("blue", blue_node, {e1, e2}) +
         face_set("WAVEFRONT", "", {e3, e6, e8})},
    {"materials_without_materials", false, 0, 1, default_material,
     face_set("WAVEFRONT", "", {e0, e1, e2, e3, e4, e6, e7, e8})},
    {"none", true, 0, 0, all_materials,
     face_set("WAVEFRONT", "", {e0, e1, e2, e3, e4, e6, e7, e8}, true)},
    {"none_without_materials", false, 0, 0, default_material,
     face_set("WAVEFRONT", "", {e0, e1, e2, e3, e4, e6, e7, e8})},
};

TEST(wt_object_iv, partitions_polygons_into_face_sets)
{
    TempDir dir;
    for (const PartitionCase &c : partition_cases) {
        SCOPED_TRACE(c.name);
        OBJECT *obj = new_object();
        build_partition_object(obj, c.with_materials);
        std::string out = dir.file(std::string(c.name) + ".iv");
        std::string expected = head("in.obj", out) + partition_front + c.material_section +
                               group_open + c.face_sets + closing;
        EXPECT_EQ(write_scene(obj, c.group_sep, c.mtl_sep, out), expected);
    }
}

// Without memory for the buckets, the face sets are found by scanning the element table; the
// scene must not change.
TEST(wt_object_iv, face_sets_are_the_same_without_memory_for_buckets)
{
    TempDir dir;
    const int modes[][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    for (bool with_materials : {true, false}) {
        for (const auto &mode : modes) {
            SCOPED_TRACE(testing::Message() << with_materials << mode[0] << mode[1]);
            OBJECT *obj = new_object();
            build_partition_object(obj, with_materials);
            ASSERT_GE(gen_single_normals(obj), 0);
            // Every polygon now has a normal, so the writer's own pass adds none: mark them as
            // given by the file so that it allocates nothing either.
            for (uint32_t i = 0; i < obj->num_elems; i++) {
                POLY_DATA *p = obj->elems[i].poly;
                if (p) {
                    // With POLY_VNORMALS the list must have an index for each corner, so it is
                    // rebuilt as nverts copies of the generated index. The new list is made before
                    // the old one is freed, because p->nlist[0] is read from it.
                    int32_t *nlist = add_int_list(p->nverts, std::vector<int32_t>(
                                                      size_t(p->nverts), p->nlist[0]).data());
                    pdms_free(p->nlist);
                    p->nlist = nlist;
                    p->flags |= POLY_VNORMALS;
                }
            }
            // Both scenes go to the same file because the path is part of the text. The first is
            // read back before the second run replaces it.
            std::string with_buckets = write_scene(obj, mode[0], mode[1], dir.file("a.iv"));
            pdms_fail_allocations(0, UINT64_MAX);
            int result = iv::wt_object_iv(dir.file("a.iv").c_str(), obj, mode[0], mode[1],
                                          "in.obj");
            pdms_fail_allocations(0, 0);
            EXPECT_EQ(result, 1);
            EXPECT_EQ(read_text(dir.file("a.iv")), with_buckets);
        }
    }
}

TEST(wt_object_iv, empty_object_gives_the_skeleton)
{
    TempDir dir;
    // in_text is the input name as it must appear in the Info node: stdin for a null path, and
    // with a backslash before each quote.
    struct Case {
        const char *name;
        const char *in_path;
        std::string in_text;
    } cases[] = {
        {"named_input", "models/in.obj", "models/in.obj"},
        {"standard_input", nullptr, "stdin"},
        {"quotes_escaped", "my \"model\".obj", "my \\\"model\\\".obj"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OBJECT *obj = new_object();
        std::string out = dir.file("x\"y.iv");
        std::string expected = head(c.in_text, dir.file("x\\\"y.iv")) + coordinates("") +
                               texture_coordinates("") + normals("") + default_material +
                               group_open + closing;
        EXPECT_EQ(write_scene(obj, 1, 1, out, c.in_path), expected);
    }
}

// Names after DEF end at white space in Inventor, so blanks and control characters become
// hyphens in both DEF lines.
TEST(wt_object_iv, def_names_have_no_white_space)
{
    TempDir dir;
    OBJECT *obj = new_object();
    add_square_corners(obj);
    ASSERT_EQ(add_group_name(obj, "default"), 0);
    // The literal is broken up because a hex escape takes in every hex digit that follows: written
    // as one piece, \x01d would be a single escape. The name has a tab, a blank, a control
    // character and DEL, and each becomes one hyphen.
    ASSERT_EQ(add_group_name(obj, "a\tb c\x01" "d\x7f" "e"), 1);
    ASSERT_EQ(add_mtl(obj, "sk in", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1.0f, 0), 0);
    add_polygon(obj, 1, 0, {0, 1, 2});
    std::string node = "\tMaterial { \n"
                       "\t\tambientColor 0 0 0\n"
                       "\t\tdiffuseColor 0 0 0\n"
                       "\t\tspecularColor 0 0 0\n"
                       "\t\tshininess 5\n"
                       "\t\ttransparency 0.000000\n"
                       "\t}\n" + overall_binding;
    // The material line is empty because a set for one material has no materialIndex list.
    Lines tri{"\t\t 0, 1, 2, -1,\n", "\t\t 0, 0, 0, -1,\n", "\t\t 0, 0, 0, -1,\n", ""};
    std::string out = dir.file("names.iv");
    std::string expected =
        head("in.obj", out) + coordinates(square_points) + texture_coordinates("") +
        normals(up) + default_material + group_open +
        group_separator("a-b-c-d-e", face_set("a-b-c-d-e:sk-in", node, {tri})) + closing;
    EXPECT_EQ(write_scene(obj, 1, 1, out), expected);
}

TEST(wt_object_iv, textured_material_gets_a_texture2_node_in_material_face_sets)
{
    TempDir dir;
    for (int group_sep : {1, 0}) {
        SCOPED_TRACE(group_sep);
        OBJECT *obj = new_object();
        add_square_corners(obj);
        ASSERT_EQ(add_group_name(obj, "default"), 0);
        // The first colour map has no file name, so the decal's is used; a bump map never is.
        ASSERT_EQ(add_mtl(obj, "wood", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.0f, diffuse_on,
                          {tex_map(MAP_BUMP, "bump.tga"), tex_map(MAP_KD, nullptr),
                           tex_map(MAP_DECAL, "maps/wood.tga")}),
                  0);
        add_polygon(obj, 0, 0, {0, 1, 2});
        // The image name keeps its directory and changes its ending from tga to rgb. The node is
        // the same whether or not groups are split; only the set's name and the Separator round it
        // differ.
        std::string node = "\tMaterial { \n"
                           "\t\tambientColor 0 0 0\n"
                           "\t\tdiffuseColor 1.000000 1.000000 1.000000\n"
                           "\t\tspecularColor 0 0 0\n"
                           "\t\tshininess 5\n"
                           "\t\ttransparency 0.000000\n"
                           "\t}\n" + overall_binding +
                           "\tTexture2 { \n\t\tfilename \"maps/wood.rgb\"\t}\n";
        Lines tri{"\t\t 0, 1, 2, -1,\n", "\t\t 0, 0, 0, -1,\n", "\t\t 0, 0, 0, -1,\n", ""};
        std::string sets = group_sep ? group_separator("default", face_set("default:wood", node, {tri}))
                                     : face_set("wood", node, {tri});
        std::string out = dir.file("wood.iv");
        std::string expected = head("in.obj", out) + coordinates(square_points) +
                               texture_coordinates("") + normals(up) + default_material +
                               group_open + sets + closing;
        EXPECT_EQ(write_scene(obj, group_sep, 1, out), expected);
    }
}

// Lines of polygons that cannot be drawn: one or two vertices, or no vertex list at all.
TEST(wt_object_iv, polygons_that_cannot_be_drawn_get_no_line)
{
    TempDir dir;
    OBJECT *obj = new_object();
    add_square_corners(obj);
    ASSERT_EQ(add_group_name(obj, "default"), 0);
    ASSERT_EQ(add_group_name(obj, "short"), 1);
    add_polygon(obj, 1, -1, {0, 1});     // two vertices: still makes its face set
    add_polygon(obj, 0, -1, {0, 1, 2});  // line 1
    add_polygon(obj, 0, -1, {0, 1, 2});  // loses its vertex data below
    // The polygon's data is released by hand and the pointer set to null, which leaves an element
    // of type polygon without data. The order matters, as vlist is reached through the block freed
    // after it.
    POLY_DATA *lost = obj->elems[2].poly;
    pdms_free(lost->vlist);
    pdms_free(lost);
    obj->elems[2].poly = nullptr;
    add_polygon(obj, 0, -1, {2});        // one vertex
    add_polygon(obj, 0, -1, {1, 3, 2});  // line 2

    std::string out = dir.file("short.iv");
    // The normal indices show who took a normal: element 0 with two corners has 0, element 1 has
    // 1, element 3 with one corner has 2 and element 4 has 3. Element 2 has no data and takes
    // none, so four normals are expected.
    Lines first{"\t\t 0, 1, 2, -1,\n", "\t\t 1, 1, 1, -1,\n", "\t\t 0, 0, 0, -1,\n", ""};
    Lines second{"\t\t 1, 3, 2, -1,\n", "\t\t 3, 3, 3, -1,\n", "\t\t 0, 0, 0, -1,\n", ""};
    std::string expected = head("in.obj", out) + coordinates(square_points) +
                           texture_coordinates("") + normals(up + up + up + up) +
                           default_material + group_open +
                           face_set("default", "", {first, second}) + face_set("short", "", {}) +
                           closing;
    // The number in the report counts from one along the lines written: one line comes before the
    // lost polygon, so it is 2. The report is expected twice for the one scene.
    const std::string null_vlist =
        "n\nwt_iv:wt_iv_element: WARNING: NULL vlist detected for element 2\n\n";
    {
        Verbosity verbose(true);
        CaptureStderr();
        std::string scene = write_scene(obj, 1, 1, out);
        EXPECT_EQ(GetCapturedStderr(),
                  "Generating normals for all polygons without explicitnormals defined\n"
                  "NOTE: smoothing groups are currently not accounted for\n" +
                      null_vlist + null_vlist);
        EXPECT_EQ(scene, expected);
    }
}

// A scene of several output buffers, written by the writing thread, comes out whole and in
// order, and the report on a polygon without vertex data has the polygon's number in its list.
TEST(wt_object_iv, long_lists_keep_their_order)
{
    constexpr int N = 20000;  // polygons; vertices and texture vertices N + 2
    // Both lie in the group back, where i / 3000 is odd: 5000 / 3000 = 1 and 9000 / 3000 = 3.
    constexpr int SHORT = 5000, LOST = 9000;
    TempDir dir;
    OBJECT *obj = new_object();
    ASSERT_EQ(add_group_name(obj, "front"), 0);
    ASSERT_EQ(add_group_name(obj, "back"), 1);
    char line[128];
    std::string points, tpoints, vectors;
    // The expected lines are built by snprintf from the same floats that are stored, so the test
    // does not depend on how a value such as i * 0.001 is rounded.
    for (int i = 0; i < N + 2; i++) {
        float x = float(i % 101), y = float(i / 101) * -1.5f, z = float(i % 7) * 0.25f - 1.0f;
        add_v(obj, x, y, z);
        std::snprintf(line, sizeof line, "\t%10.6f %10.6f %10.6f,\n", x, y, z);
        points += line;
        float u = float(i) * 0.001f, v = 1.0f - float(i) * 0.0005f;
        add_tv(obj, u, v);
        std::snprintf(line, sizeof line, "\t%10.6f %10.6f,\n", u, v);
        tpoints += line;
    }
    for (int i = 0; i < N; i++) {
        float x = float(i) / N, y = 0.5f, z = -1.0f;
        add_n(obj, x, y, z);
        std::snprintf(line, sizeof line, "\t%f %f %f,\n", x, y, z);
        vectors += line;
    }
    // runs of 3000 polygons alternate between the groups
    auto group_of = [](int i) { return (i / 3000) % 2; };
    for (int i = 0; i < N; i++) {
        std::vector<int32_t> vlist{i, i + 1, i + 2};
        if (i == SHORT)
            vlist.pop_back();
        // The three lists differ in order, so a mix-up between them would show. The modulo keeps
        // the last polygon inside the table: for i = 19999 the third normal is 0. Normals are
        // marked as given, so the writer adds none of its own.
        add_polygon(obj, group_of(i), -1, vlist, {i + 2, i + 1, i}, {i, i, (i + 1) % N}, true);
    }
    free_poly_data(obj->elems[LOST].poly);
    pdms_free(obj->elems[LOST].poly);
    obj->elems[LOST].poly = nullptr;

    auto face_set_of = [&](const std::string &name, int group) {
        std::string coord, normal, texture;
        for (int i = 0; i < N; i++) {
            if ((group >= 0 && group_of(i) != group) || i == SHORT || i == LOST)
                continue;
            std::snprintf(line, sizeof line, "\t\t %d, %d, %d, -1,\n", i, i + 1, i + 2);
            coord += line;
            std::snprintf(line, sizeof line, "\t\t %d, %d, %d, -1,\n", i, i, (i + 1) % N);
            normal += line;
            std::snprintf(line, sizeof line, "\t\t %d, %d, %d, -1,\n", i + 2, i + 1, i);
            texture += line;
        }
        return "Separator {\nDEF " + name + "\nIndexedFaceSet {\n\tcoordIndex [\n" + coord +
               "\t]\n\tnormalIndex [\n" + normal + "\t]\n\ttextureCoordIndex [\n" + texture +
               "\t]\n\t}\n\t# end of Indexed Face Set\n}\n\t# end of element Separator\n";
    };
    auto lost_report = [](int number) {
        return "n\nwt_iv:wt_iv_element: WARNING: NULL vlist detected for element " +
               std::to_string(number) + "\n\n";
    };
    const std::string normals_notice =
        "Generating normals for all polygons without explicitnormals defined\n"
        "NOTE: smoothing groups are currently not accounted for\n";
    // The report counts from one and only along lines written. In the single set 8999 lines come
    // before polygon 9000, since the short one has none, which gives 9000. In back there are 2999
    // lines from polygons 3000 to 5999, which gives 3000.
    struct {
        int group_sep;
        std::string face_sets;
        int lost_number;  // the polygon's number in its face set's lists
    } modes[] = {
        {0, face_set_of("WAVEFRONT", -1), LOST},
        {1, face_set_of("front", 0) + face_set_of("back", 1), 3000},
    };
    for (const auto &mode : modes) {
        for (bool verbose : {false, true}) {
            SCOPED_TRACE(testing::Message() << "group_sep " << mode.group_sep << " verbose " << verbose);
            std::string out = dir.file("long.iv");
            Verbosity verbosity(verbose);
            CaptureStderr();
            std::string scene = write_scene(obj, mode.group_sep, mode.group_sep, out);
            std::string err = GetCapturedStderr();
            EXPECT_EQ(scene, head("in.obj", out) + coordinates(points) +
                                 texture_coordinates(tpoints) + normals(vectors) +
                                 default_material + group_open + mode.face_sets + closing);
            EXPECT_EQ(err, verbose ? normals_notice + lost_report(mode.lost_number) +
                                         lost_report(mode.lost_number)
                                   : "");
        }
    }
    free_pdms();
}

// A scene of some tens of megabytes replacing a longer file: the file holds the scene and
// nothing after it.
TEST(wt_object_iv, large_scene_replaces_a_longer_file)
{
    constexpr int N = 700000;
    TempDir dir;
    OBJECT *obj = new_object();
    char line[128];
    std::string points;
    for (int i = 0; i < N; i++) {
        float x = float(i) * 0.25f, y = -float(i % 1000), z = float(i % 3);
        add_v(obj, x, y, z);
        std::snprintf(line, sizeof line, "\t%10.6f %10.6f %10.6f,\n", x, y, z);
        points += line;
    }
    std::string out = dir.file("big.iv");
    // The old file is twice as long as the point list, so a writer that did not shorten it would
    // leave x characters after the scene.
    write_text(out, std::string(points.size() * 2, 'x'));
    // vertices without elements: a point cloud
    const std::string cloud = "Separator {\nDEF points\nLightModel {\n\tmodel BASE_COLOR\n}\n"
                              "NormalBinding {\n\tvalue OVERALL\n}\nMaterialBinding {\n\tvalue OVERALL\n}\n"
                              "PointSet {\n\t}\n\t# end of Point Set\n}\n\t# end of point Separator\n";
    // A bare comparison, because EXPECT_EQ would print both texts of many megabytes on failure.
    EXPECT_TRUE(write_scene(obj, 1, 1, out) == head("in.obj", out) + coordinates(points) +
                                                   texture_coordinates("") + normals("") +
                                                   default_material + group_open + cloud + closing);
    free_pdms();
}

TEST(wt_object_iv, normal_index_lines)
{
    TempDir dir;
    OBJECT *obj = new_object();
    add_square_corners(obj);
    ASSERT_EQ(add_group_name(obj, "default"), 0);
    // These two given normals take indices 0 and 1. The face normals for the second and third
    // polygon are appended after them as 2 and 3, so the given ones keep their numbers.
    add_n(obj, 1, 0, 0);
    add_n(obj, 0, 1, 0);
    add_polygon(obj, 0, -1, {0, 1, 2}, {}, {1, 0, 1}, true);  // a normal per vertex
    add_polygon(obj, 0, -1, {0, 1, 2});                       // gets face normal 2
    add_polygon(obj, 0, -1, {1, 3, 2}, {}, {0});              // its single normal is replaced
    add_polygon(obj, 0, -1, {0, 1, 3}, {}, {1, 1, 0}, true);
    std::string out = dir.file("normals.iv");
    Lines a{"\t\t 0, 1, 2, -1,\n", "\t\t 1, 0, 1, -1,\n", "\t\t 0, 0, 0, -1,\n", ""};
    Lines b{"\t\t 0, 1, 2, -1,\n", "\t\t 2, 2, 2, -1,\n", "\t\t 0, 0, 0, -1,\n", ""};
    Lines c{"\t\t 1, 3, 2, -1,\n", "\t\t 3, 3, 3, -1,\n", "\t\t 0, 0, 0, -1,\n", ""};
    Lines d{"\t\t 0, 1, 3, -1,\n", "\t\t 1, 1, 0, -1,\n", "\t\t 0, 0, 0, -1,\n", ""};
    std::string expected =
        head("in.obj", out) + coordinates(square_points) + texture_coordinates("") +
        normals("\t1.000000 0.000000 0.000000,\n\t0.000000 1.000000 0.000000,\n" + up + up) +
        default_material + group_open + face_set("WAVEFRONT", "", {a, b, c, d}) + closing;
    EXPECT_EQ(write_scene(obj, 0, 0, out), expected);
}

// Standard output is closed at the end of the scene, so these run in a child process.
TEST(wt_object_iv, standard_output)
{
    // In the fast style the child is forked from this point and goes on with the objects already
    // built. The threadsafe style would run the test program anew instead.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    std::string out = dir.file("stdout.iv");
    OBJECT *obj = new_object();
    EXPECT_EXIT(
        {
            if (!std::freopen(out.c_str(), "w", stdout))
                std::_Exit(2);
            std::exit(iv::wt_object_iv(nullptr, obj, 1, 1, nullptr) == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // A null output path means standard output and a null input path standard input; the Info node
    // names them stdout and stdin. The parent reads the file only after EXPECT_EXIT has waited for
    // the child.
    EXPECT_EQ(read_text(out), head("stdin", "stdout") + coordinates("") + texture_coordinates("") +
                                  normals("") + default_material + group_open + closing);
}

TEST(wt_object_iv, write_failure_on_standard_output)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    OBJECT *obj = new_object();
    // Writes to /dev/full fail with ENOSPC. The child turns the expected result 0 into exit code
    // 0, and verbosity is set in the child only, so the parent's level stays as it was. The
    // pattern is tied to the end of the output because the notices about normals come first.
    EXPECT_EXIT(
        {
            if (!std::freopen("/dev/full", "w", stdout))
                std::_Exit(2);
            set_pdms_verbose();
            std::exit(iv::wt_object_iv(nullptr, obj, 1, 1, nullptr) == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "\nWT_OBJ: Error writing stdout: No space left on device\n$");
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST(wt_object_iv, output_that_cannot_be_opened)
{
    TempDir dir;
    OBJECT *obj = new_object();
    std::string out = dir.file("missing/x.iv");
    Verbosity verbose(true);
    CaptureStderr();
    EXPECT_EQ(iv::wt_object_iv(out.c_str(), obj, 1, 1, "in.obj"), 0);
    // The notices come before the error, which shows that normals are made before the output is
    // opened.
    EXPECT_EQ(GetCapturedStderr(),
              "Generating normals for all polygons without explicitnormals defined\n"
              "NOTE: smoothing groups are currently not accounted for\n"
              "WT_OBJ: Error opening " + out + ": No such file or directory\n");
}

TEST(wt_object_iv, write_failure_on_a_device)
{
    OBJECT *obj = new_object();
    add_square_corners(obj);
    Verbosity verbose(true);
    CaptureStderr();
    EXPECT_EQ(iv::wt_object_iv("/dev/full", obj, 1, 1, "in.obj"), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "Generating normals for all polygons without explicitnormals defined\n"
              "NOTE: smoothing groups are currently not accounted for\n"
              "WT_OBJ: Error writing /dev/full: No space left on device\n");
    // The removal of a failed scene must not touch a device; compare
    // partly_written_file_is_removed, where a regular file does go.
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// A scene cut short by a file size limit is removed, so no partial scene passes for a whole one.
TEST(wt_object_iv, partly_written_file_is_removed)
{
    TempDir dir;
    OBJECT *obj = new_object();
    // The point lines alone come to at least 2000 * 35 = 70000 bytes, far past the limit of 4096
    // set below.
    for (int i = 0; i < 2000; i++)
        add_v(obj, float(i), 0, 0);
    std::string out = dir.file("cut.iv");

    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 4096;
    // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored
    // the write fails with EFBIG instead, and the writer can report it through its result.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int result = iv::wt_object_iv(out.c_str(), obj, 1, 1, "in.obj");
    // Limit and handler are put back before the checks, since both hold for the whole process and
    // would affect later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(wt_object_iv, out_of_memory_for_normals_writes_nothing)
{
    TempDir dir;
    // With no normal yet the normals table must grow first; with one it has room, and the
    // polygon's normal list is what cannot be allocated.
    for (bool table_has_room : {false, true}) {
        SCOPED_TRACE(table_has_room);
        OBJ_SIZES sizes{};
        OBJECT *obj = gen_object("wave", &sizes);
        add_square_corners(obj);
        if (table_has_room)
            add_n(obj, 0, 0, 1);
        add_polygon(obj, 0, -1, {0, 1, 2});
        std::string out = dir.file("oom.iv");
        CaptureStderr();
        pdms_fail_allocations(0, UINT64_MAX);
        int result = iv::wt_object_iv(out.c_str(), obj, 1, 1, "in.obj");
        pdms_fail_allocations(0, 0);
        EXPECT_EQ(result, 0);
        // The message is expected although no verbosity is set here.
        EXPECT_EQ(GetCapturedStderr(), "ERROR: out of memory generating normals\n");
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// ---------------------------------------------------------------------------------------------
// Entry and node writers on their own

// Every float reaches the scene with exactly the digits printf gives it.
TEST(wt_iv_entries, numbers_are_formatted_as_printf_does)
{
    // Besides zeros and limits the list has values at or next to half a millionth, where the sixth
    // decimal is decided, values such as 9.9999995 that may carry into a new digit, and infinities
    // and NaNs, which have their own spelling in printf.
    std::vector<float> values = {
        0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -1.5f, 0.5f, 10.0f, 123.0f, 12345678.0f, 16777216.0f,
        1e-7f, -1e-7f, 4e-7f, 5e-7f, 6e-7f, 4.9999997e-7f, 5.0000001e-7f, 0.0000005f, 0.0000015f,
        0.0000025f, 1.0000005f, 0.1234565f, 0.9999995f, 9.9999995f, 999.9999f, 99999.99f,
        1e10f, -1e10f, 3e38f, -3e38f, FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, FLT_TRUE_MIN,
        0.1f, 0.2f, 0.3f, 2.675f, 1.005f, 0.125f, 0.0625f, 1.0f / 3.0f, 2.0f / 3.0f,
        std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), 1048575.9f, 123456.789f,
        INFINITY, -INFINITY, NAN, -NAN,
    };
    std::mt19937 random(12345);
    while (values.size() < 200000) {
        // Random bit patterns cover the exponents evenly, which gives many values far outside a
        // model's size; the second push adds values of up to about 1953 (2000000 / 1024) either
        // side of zero.
        uint32_t bits = random();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f))
            values.push_back(f);
        if (values.size() % 3 == 0)  // values of the sizes models have
            values.push_back(float(int32_t(random()) % 2000000) / 1024.0f);
    }

    std::string expected;
    int lengths_ok = 1;
    std::string text = capture_nodes([&] {
        char line[512];
        for (float f : values) {
            VERTEX v{f, -f, f, 1, -1, 0, 0};
            TVERTEX tv{f, -f, 0};
            VECTOR n{f, -f, f};
            int len = std::snprintf(line, sizeof line, "\t%10.6f %10.6f %10.6f,\n", double(f),
                                    double(-f), double(f));
            expected += line;
            // Like snprintf, the writers return the number of characters they wrote. The results
            // are gathered in one flag so that a difference is reported once and not for each of
            // some 200000 values.
            lengths_ok &= iv::wt_iv_vertex(nullptr, &v) == len;
            len = std::snprintf(line, sizeof line, "\t%10.6f %10.6f,\n", double(f), double(-f));
            expected += line;
            lengths_ok &= iv::wt_iv_tvert(&tv) == len;
            len = std::snprintf(line, sizeof line, "\t%f %f %f,\n", double(f), double(-f),
                                double(f));
            expected += line;
            lengths_ok &= iv::wt_iv_norm(&n) == len;
        }
    });
    EXPECT_TRUE(lengths_ok);
    // Equal sizes are asserted first because the search below runs until it finds a difference and
    // has no check for the end of either text.
    ASSERT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);
    if (text != expected) {
        size_t at = 0;
        while (text[at] == expected[at])
            at++;
        size_t from = expected.rfind('\n', at);
        from = from == std::string::npos ? 0 : from;
        ADD_FAILURE() << "first difference: " << expected.substr(from, 120) << " vs "
                      << text.substr(from, 120);
    }
}

float float_of_bits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t bits_of_float(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The floats near which printing six decimals goes wrong most easily: ties and near ties at the
// seventh decimal, the smallest floats that still round to a millionth, carries into a new
// digit, and integers of every size.
std::vector<float> hard_floats()
{
    std::vector<float> values;
    // For positive floats neighbouring bit patterns are neighbouring values, so adding d to the
    // pattern moves d steps. The sum is taken in 64 bits so that steps below zero can be seen and
    // dropped; 0x7F800000 is infinity and ends the range from above. Negative values are not made
    // here, as lines_unlike_printf writes each value with both signs.
    auto add_around = [&values](float centre, int ulps) {
        uint32_t bits = bits_of_float(centre);
        for (int64_t d = -ulps; d <= ulps; d++) {
            int64_t b = int64_t(bits) + d;
            if (b >= 0 && b < 0x7F800000)
                values.push_back(float_of_bits(uint32_t(b)));
        }
    };
    // The seed is fixed so that each run tests the same floats. An example of a tie from the first
    // loop is 1 / 2^7 = 0.0078125, which lies exactly between 0.007812 and 0.007813.
    std::mt19937 random(2024);

    // k / 2^n: from the seventh fractional bit on these include exact ties
    for (int n = 0; n <= 32; n++)
        for (int k = 0; k < 4096; k++)
            values.push_back(std::ldexp(float(k), -n));
    // a stride through [0, 2]
    for (uint32_t bits = 0; bits <= 0x40000000u; bits += 4093)
        values.push_back(float_of_bits(bits));
    // every exponent, subnormals included, with its extreme and random mantissas
    for (uint32_t biased = 0; biased < 255; biased++) {
        // An exponent field of 0 gives zero and the subnormals; 255 is left out because it holds
        // only infinities and NaNs.
        for (uint32_t mantissa : {0u, 1u, 2u, 0x400000u, 0x7FFFFEu, 0x7FFFFFu})
            values.push_back(float_of_bits(biased << 23 | mantissa));
        for (int i = 0; i < 256; i++)
            values.push_back(float_of_bits(biased << 23 | (random() & 0x7FFFFFu)));
    }
    // the binades about 2^-44, where a float's millionths fall below one half, and the floats
    // about half a millionth itself
    for (uint32_t biased = 104; biased <= 107; biased++) {
        // Exponent fields 104 to 107 stand for 2^-23 to 2^-20, so these floats lie between about
        // 1.2e-7 and 1.9e-6. Both ends of each binade are taken with 4096 neighbours either side.
        add_around(float_of_bits(biased << 23), 4096);
        add_around(float_of_bits(biased << 23 | 0x7FFFFFu), 4096);
    }
    add_around(5e-7f, 32768);
    add_around(1.5e-6f, 4096);
    // the neighbours of decimal halfway points (j + 1/2) millionths in every decade
    for (int64_t decade = 1; decade <= 10000000000000LL; decade *= 10)
        for (int i = 0; i < 256; i++) {
            // The offset is below 9 * decade so that j stays inside its decade: for decade 1 it
            // runs from 1 to 9, which gives 1.5 to 9.5 millionths. For large decades the span is
            // capped at 2^30 so that it fits 32 bits.
            uint32_t span = uint32_t(std::min<int64_t>(9 * decade, 1 << 30));
            int64_t j = decade + int64_t(random() % span);
            add_around(float((double(j) + 0.5) / 1e6), 4);
        }
    // the neighbours of powers of ten, where a carry adds a digit
    for (int k = -10; k <= 38; k++)
        add_around(float(std::pow(10.0, k)), 64);
    for (double v : {0.9999995, 9.9999995, 99.9999995, 999.9999995, 9999.9999995})
        add_around(float(v), 64);
    // powers of two, which are the integers from 2^24 on, up to the largest float
    for (int n = -149; n <= 127; n++)
        add_around(std::ldexp(1.0f, n), 16);
    add_around(FLT_MAX, 64);
    return values;
}

// What the writers give for values, compared with printf line by line; the count of lines
// that differ, with the first of them reported.
int lines_unlike_printf(const std::vector<float> &values)
{
    std::string expected;
    char line[512];
    std::string text = capture_nodes([&] {
        for (float f : values) {
            TVERTEX tv{f, -f, 0};
            VECTOR n{f, -f, 0};
            iv::wt_iv_tvert(&tv);
            iv::wt_iv_norm(&n);
            std::snprintf(line, sizeof line, "\t%10.6f %10.6f,\n\t%f %f %f,\n", double(f),
                          double(-f), double(f), double(-f), 0.0);
            expected += line;
        }
    });
    // The texts are normally equal, and one comparison settles it. Only otherwise are they split
    // into lines to count and show the differences.
    if (text == expected)
        return 0;
    int differing = 0;
    std::istringstream got(text), want(expected);
    std::string a, b;
    while (std::getline(want, b)) {
        if (!std::getline(got, a))
            a = "(nothing)";
        // The counter is raised for each differing line but only the first is reported, as one
        // cause could spoil many thousands of lines.
        if (a != b && differing++ == 0)
            ADD_FAILURE() << "printf: \"" << b << "\", written: \"" << a << "\"";
    }
    return differing;
}

TEST(wt_iv_entries, hard_floats_are_formatted_as_printf_does)
{
    std::vector<float> values = hard_floats();
    EXPECT_GT(values.size(), 500000u);
    EXPECT_EQ(lines_unlike_printf(values), 0);
}

// Index lists of long polygons with indices of every length, also those no polygon of the
// reader has: a line is written whole, however long, and megabytes of them cross the end of
// any output buffer.
TEST(wt_iv_elements, index_lines_of_any_length)
{
    // The positive values straddle the changes in the number of digits, such as 99 and 100. The
    // negative ones test the sign, and INT32_MIN has no positive counterpart in 32 bits, so it
    // cannot simply be negated.
    const int32_t extremes[] = {0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 99999, 100000,
                                999999, 1000000, 9999999, 10000000, 99999999, 100000000,
                                999999999, 1000000000, INT32_MAX, -1, -10, INT32_MIN};
    const int copies = 64;
    for (int32_t nv : {3, 23, 1024, 1025, 5000}) {
        SCOPED_TRACE(nv);
        std::vector<int32_t> vlist, tvlist, nlist;
        for (int32_t k = 0; k < nv; k++) {
            bool extreme = size_t(k) < std::size(extremes);
            // The unsigned product wraps, which is well defined, and the remainder keeps the index
            // from 0 to INT32_MAX - 1.
            vlist.push_back(extreme ? extremes[k] : int32_t(uint32_t(k) * 2654435761u % INT32_MAX));
            tvlist.push_back(k * 7);
            nlist.push_back(nv - k);
        }
        POLY_DATA poly{};
        poly.nverts = nv;
        poly.vlist = vlist.data();
        poly.tvlist = tvlist.data();
        poly.nlist = nlist.data();
        poly.flags = POLY_VNORMALS;
        OBJECT *obj = new_object();
        add_square_corners(obj);
        std::vector<POLY_DATA *> stored;
        for (int i = 0; i < copies; i++) {
            add_polygon(obj, 0, 0, {0, 1, 2});
            stored.push_back(obj->elems[i].poly);
            // The element is added with a small valid polygon and its pointer is then switched, so
            // that add_element never sees the extreme indices. All 64 elements share the one poly
            // on the stack, which is why the original pointers are kept in stored.
            obj->elems[i].poly = &poly;
        }

        auto lines = [nv](const std::vector<int32_t> &list) {
            std::string line = "\t\t";
            for (int32_t k = 0; k < nv; k++) {
                line += ' ';
                line += std::to_string(list[k]);
                line += ',';
            }
            line += " -1,\n";
            std::string text;
            for (int i = 0; i < copies; i++)
                text += line;
            return text;
        };
        std::string expected =
            "Separator {\nDEF WAVEFRONT\nIndexedFaceSet {\n"
            "\tcoordIndex [\n" + lines(vlist) + "\t]\n"
            "\tnormalIndex [\n" + lines(nlist) + "\t]\n"
            "\ttextureCoordIndex [\n" + lines(tvlist) + "\t]\n"
            "\t}\n\t# end of Indexed Face Set\n}\n\t# end of element Separator\n";
        EXPECT_TRUE(capture_nodes([&] { iv::wt_iv_elements(obj, -1, -1); }) == expected);
        // The elements get their own polygons back before poly goes out of scope, so the object is
        // not left with pointers into this frame.
        for (int i = 0; i < copies; i++)
            obj->elems[i].poly = stored[size_t(i)];
    }
}

TEST(wt_iv_entries, entry_writers_fail_without_an_open_output)
{
    VERTEX v{1, 2, 3, 1, -1, 0, 0};
    TVERTEX tv{1, 2, 0};
    VECTOR n{1, 2, 3};
    // No wt_iv_begin has been called in this test, so the writers have no stream. They answer with
    // a negative number, which cannot be mistaken for a count of characters.
    EXPECT_LT(iv::wt_iv_vertex(nullptr, &v), 0);
    EXPECT_LT(iv::wt_iv_tvert(&tv), 0);
    EXPECT_LT(iv::wt_iv_norm(&n), 0);
}

TEST(wt_iv_materials, one_entry_per_material_with_commas_between)
{
    // count is the number of materials added, red first. With two the first entry of each list
    // gains a comma, and a colour without its flag is 0 0 0.
    struct Case {
        const char *name;
        int count;
        std::string expected;
    } cases[] = {
        {"one", 1,
         "\tMaterial { \n"
         "\t\tambientColor[ \n\t\t\t0.200000 0.200000 0.200000\n\t\t]\n"
         "\t\tdiffuseColor[ \n\t\t\t1.000000 0.000000 0.000000\n\t\t]\n"
         "\t\tspecularColor[ \n\t\t\t0 0 0\n\t\t]\n"
         "\t\ttransparency[ \n\t\t\t0.000000\n\t\t]\n"
         "\t}\n"},
        {"two", 2,
         "\tMaterial { \n"
         "\t\tambientColor[ \n\t\t\t0.200000 0.200000 0.200000,\n\t\t\t0 0 0\n\t\t]\n"
         "\t\tdiffuseColor[ \n\t\t\t1.000000 0.000000 0.000000,\n"
         "\t\t\t0.000000 0.000000 1.000000\n\t\t]\n"
         "\t\tspecularColor[ \n\t\t\t0 0 0,\n\t\t\t1.000000 1.000000 1.000000\n\t\t]\n"
         "\t\ttransparency[ \n\t\t\t0.000000,\n\t\t\t0.750000\n\t\t]\n"
         "\t}\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OBJECT *obj = new_object();
        add_mtl(obj, "red", {0.2f, 0.2f, 0.2f}, {1, 0, 0}, {0.5f, 0.5f, 0.5f}, 1.0f,
                ambient_on | diffuse_on);
        if (c.count == 2)
            add_mtl(obj, "blue", {0.1f, 0.1f, 0.1f}, {0, 0, 1}, {1, 1, 1}, 0.25f,
                    diffuse_on | specular_on);
        // The function's own result is carried out through this variable because capture_nodes
        // returns the text. It starts at the wrong value, so a call that did not happen would fail
        // the test.
        int result = 0;
        EXPECT_EQ(capture_nodes([&] { result = iv::wt_iv_materials(obj); }), c.expected);
        EXPECT_EQ(result, 1);
    }
}

TEST(wt_iv_materials, nothing_without_a_material_table)
{
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object("wave", &sizes);
    ASSERT_EQ(obj->materials, nullptr);
    int result = 1;
    EXPECT_EQ(capture_nodes([&] { result = iv::wt_iv_materials(obj); }), "");
    EXPECT_EQ(result, 0);
}

TEST(wt_iv_tex, image_names_end_in_rgb)
{
    // Only a dot in the last part of the path starts an ending: maps/old.set/wood has none there
    // and gets rgb added. Backslashes become slashes, so they also count as separators: in
    // C:\maps\old.set\wood the dot again belongs to a directory. Quotes get a backslash.
    struct Case {
        const char *filename;
        const char *written;
    } cases[] = {
        {"wood.tga", "wood.rgb"},
        {"wood", "wood.rgb"},
        {"wood.old.tga", "wood.old.rgb"},
        {"maps/old.set/wood", "maps/old.set/wood.rgb"},
        {"maps/old.set/wood.tga", "maps/old.set/wood.rgb"},
        {"my \"best\" wood.tga", "my \\\"best\\\" wood.rgb"},
        {"maps\\wood.tga", "maps/wood.rgb"},
        {".\\Tex.jpg", "./Tex.rgb"},
        {"C:\\maps\\old.set\\wood", "C:/maps/old.set/wood.rgb"},
        {"maps\\old.set/wood", "maps/old.set/wood.rgb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filename);
        std::vector<TEX_MAP> maps = {tex_map(MAP_KS, c.filename)};
        MATERIAL m{};
        mtl_default(&m);
        m.num_maps = 1;
        m.maps = maps.data();
        int result = 0;
        EXPECT_EQ(capture_nodes([&] { result = iv::wt_iv_tex(&m); }),
                  std::string("\tTexture2 { \n\t\tfilename \"") + c.written + "\"\t}\n");
        EXPECT_EQ(result, 1);
        EXPECT_STREQ(maps[0].filename, c.filename);  // the map keeps the name as read
    }
}

TEST(wt_iv_tex, no_node_without_a_colour_map_with_a_file)
{
    // The first three maps have files but types that are passed over, and the last lacks a file
    // name, so no map qualifies.
    std::vector<TEX_MAP> maps = {tex_map(MAP_D, "alpha.tga"), tex_map(MAP_BUMP, "bump.tga"),
                                 tex_map(MAP_REFL_SPHERE, "sky.tga"), tex_map(MAP_KA, nullptr)};
    MATERIAL m{};
    mtl_default(&m);
    m.num_maps = int32_t(maps.size());
    m.maps = maps.data();
    Verbosity verbose(true);
    int result = 1;
    CaptureStderr();
    EXPECT_EQ(capture_nodes([&] { result = iv::wt_iv_tex(&m); }), "");
    EXPECT_EQ(GetCapturedStderr(), "\tNo texture for this material\n");
    EXPECT_EQ(result, 0);
}

// The public face-set writer, which scans the table itself, on the partition object.
TEST(wt_iv_elements, writes_one_face_set_and_counts_its_polygons)
{
    OBJECT *obj = new_object();
    build_partition_object(obj, true);
    // wt_object_iv, which makes the normals for a whole scene, is not called here, so this call
    // has to provide the normal indices 0 to 7 in the expected lines.
    ASSERT_GE(gen_single_normals(obj), 0);
    // An argument of -1 means no restriction: group 1 with material -1 gives all of e0, e2 and e3,
    // not just the polygon without a material as in the scene split by both. Sets not restricted
    // to a material carry materialIndex. The result is the number of polygons, but 0 for the
    // unrestricted set although it writes eight.
    struct Case {
        int32_t g, m;
        int count;
        std::string expected;
    } cases[] = {
        {1, 0, 1, face_set("left-arm:red", red_node, {e0})},
        {1, -1, 3, face_set("left-arm", "", {e0, e2, e3}, true)},
        {-1, 1, 2, face_set("blue", blue_node, {e1, e2})},
        {2, -1, 0, ""},
        {-1, 2, 0, ""},
        {-1, -1, 0, face_set("WAVEFRONT", "", {e0, e1, e2, e3, e4, e6, e7, e8}, true)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.g << " " << c.m);
        int result = -1;
        EXPECT_EQ(capture_nodes([&] { result = iv::wt_iv_elements(obj, c.g, c.m); }),
                  c.expected);
        EXPECT_EQ(result, c.count);
    }
}

// ---------------------------------------------------------------------------------------------
// Material library lookup

struct EnvVar {
    std::string name;
    std::string old_value;
    // Kept apart from old_value because a variable set to an empty string is not the same as an
    // unset one.
    bool was_set;
    EnvVar(const char *var, const char *value) : name(var)
    {
        // The old value is copied before setenv, which may overwrite or move the text that getenv
        // points to.
        const char *old = std::getenv(var);
        was_set = old != nullptr;
        if (old)
            old_value = old;
        if (value)
            setenv(var, value, 1);
        else
            unsetenv(var);
    }
    ~EnvVar()
    {
        if (was_set)
            setenv(name.c_str(), old_value.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

char *store_copy(const std::string &text)
{
    // The name will belong to the object, so it comes from pdms_malloc and can be released like
    // the store's other blocks. The extra byte is for the terminating zero.
    char *copy = static_cast<char *>(pdms_malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

const std::string no_library =
    "WARNING: NO MATERIAL LIBRARY FOUND\n"
    " IF YOU WANT TO USE MATERIALS, PLEASE SET THE\n"
    " WF_MTL_LIB ENVIRONMENT VARIABLE TO POINT TO ONE\n";

// $D stands for the directory of the OBJ file and its libraries.
struct LookupCase {
    const char *name;
    bool with_material;
    const char *mtllib;  // null: none
    const char *env;     // null: unset
    int result;
    const char *read;    // which library's colour material 0 ends with, or null
    // The full text at level 1, in order; reported below holds the part of it that remains at
    // level 0.
    std::string messages;
    std::string reported;  // what level 0 shows with failure reports on
};

const std::string read_one = " \nrd_wave_mtl: read 1 material descriptions\n"
                             "           : object has 1 total materials \n";

// The library named by the object is tried first, then WF_MTL_LIB, and the final warning appears
// when both fail. missing_library_and_environment goes through the fallback: after the message on
// the failed name it ends with result 1 and the material from env.mtl. Directories and devices
// count as libraries that cannot be opened, while a link to a regular file is accepted.
const LookupCase lookup_cases[] = {
    {"no_materials", false, "beside.mtl", nullptr, 0, nullptr,
     "\nINFO: no materials defined in file\n\n", ""},
    {"nothing_at_all", true, nullptr, nullptr, 0, nullptr,
     "No material library defined in file\n"
     "Checking WF_MTL_LIB environment variable\n" + no_library, no_library},
    {"environment_not_readable", true, nullptr, "$D/nowhere.mtl", 0, nullptr,
     "No material library defined in file\n"
     "Checking WF_MTL_LIB environment variable\n"
     "WARNING: WF_MTL_LIB was defined as <$D/nowhere.mtl>"
     "but could not be found or had access denied\n" + no_library, no_library},
    {"library_beside_the_obj_file", true, "beside.mtl", nullptr, 1, "beside",
     "Using mtllib (material library) defined in file\n"
     "Opened material library <$D/beside.mtl>" + read_one, ""},
    {"absolute_library", true, "$D/beside.mtl", nullptr, 1, "beside",
     "Using mtllib (material library) defined in file\n"
     "Opened material library <$D/beside.mtl>" + read_one, ""},
    {"missing_library_and_environment", true, "missing.mtl", "$D/env.mtl", 1, "env",
     "material library defined in file <missing.mtl>could not be opened\n"
     "Checking WF_MTL_LIB environment variable\n"
     "Using the environment variable for the material file name\n"
     "Opened material library <$D/env.mtl>" + read_one,
     "material library defined in file <missing.mtl>could not be opened\n"},
    {"library_is_a_directory", true, "$D", nullptr, 0, nullptr,
     "material library defined in file <$D>could not be opened\n"
     "Checking WF_MTL_LIB environment variable\n" + no_library,
     "material library defined in file <$D>could not be opened\n" + no_library},
    {"library_is_a_device", true, "/dev/zero", nullptr, 0, nullptr,
     "material library defined in file </dev/zero>could not be opened\n"
     "Checking WF_MTL_LIB environment variable\n" + no_library,
     "material library defined in file </dev/zero>could not be opened\n" + no_library},
    {"environment_is_a_directory", true, nullptr, "$D", 0, nullptr,
     "No material library defined in file\n"
     "Checking WF_MTL_LIB environment variable\n"
     "WARNING: WF_MTL_LIB was defined as <$D>"
     "but could not be found or had access denied\n" + no_library, no_library},
    {"link_to_a_library", true, "link.mtl", nullptr, 1, "beside",
     "Using mtllib (material library) defined in file\n"
     "Opened material library <$D/link.mtl>" + read_one, ""},
};

TEST(rd_mtl4iv, finds_the_library)
{
    TempDir dir;
    // The two libraries give red different diffuse colours, pure green here and pure blue in
    // env.mtl, so the colour found later tells which one was read.
    write_text(dir.file("beside.mtl"), "newmtl red\nKd 0 1 0\nillum 1\n");
    write_text(dir.file("env.mtl"), "newmtl red\nKd 0 0 1\nillum 1\n");
    std::filesystem::create_symlink("beside.mtl", dir.file("link.mtl"));
    for (const LookupCase &c : lookup_cases) {
        for (bool verbose : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (verbose ? " at level 1" : " with failure reports"));
            OBJECT *obj = new_object();
            // The material starts with equal diffuse parts of 0.8, so neither expected colour can
            // be there unless a library was read.
            if (c.with_material)
                add_mtl(obj, "red", {0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}, {0, 0, 0}, 1.0f,
                        ambient_on | diffuse_on);
            if (c.mtllib)
                obj->mtllib = store_copy(replace_all(c.mtllib, "$D", dir.path));
            EnvVar env("WF_MTL_LIB", c.env ? replace_all(c.env, "$D", dir.path).c_str() : nullptr);
            std::string obj_path = dir.file("model.obj");
            Verbosity level(verbose);
            FailureReports reports;
            CaptureStderr();
            int result = iv::rd_mtl4iv(obj, obj_path.c_str());
            EXPECT_EQ(GetCapturedStderr(),
                      replace_all(verbose ? c.messages : c.reported, "$D", dir.path));
            EXPECT_EQ(result, c.result);
            if (c.read) {
                // The library's red must replace the entry of that name and not add a second one.
                ASSERT_EQ(obj->num_materials, 1u);
                float green = std::string(c.read) == "beside" ? 1.0f : 0.0f;
                EXPECT_EQ(obj->materials[0].diffuse[1], green);
                EXPECT_EQ(obj->materials[0].diffuse[2], 1.0f - green);
            }
        }
    }
}

// Without -v the lookup says nothing, whatever it finds.
TEST(rd_mtl4iv, silent_below_level_one)
{
    OBJECT *obj = new_object();
    add_mtl(obj, "red", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1.0f, 0);
    EnvVar env("WF_MTL_LIB", nullptr);
    Verbosity quiet(false);
    CaptureStderr();
    // These are the conditions of nothing_at_all, which gives the full warning at level 1. Here
    // neither verbosity nor failure reports are on, and the input path may be null.
    EXPECT_EQ(iv::rd_mtl4iv(obj, nullptr), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
}

}  // namespace
