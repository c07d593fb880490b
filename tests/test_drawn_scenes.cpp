// Whole runs of models that are more than closed polygon meshes: lines, points, point clouds,
// vertex colours and concave polygons. Each case compares the whole scene, standard error and
// exit status; the scenes are put together from the node texts below, written out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "run_texts.h"
#include "scene_run.h"

using namespace run_texts;
using namespace scene_run;

namespace {

// ---------------------------------------------------------------------------------------------
// Node texts

using XYZ = std::array<float, 3>;

// Takes exactly three floating-point conversions in fmt. snprintf cuts a longer line at the
// buffer's end instead of overrunning it.
std::string format(const char *fmt, double a, double b, double c)
{
    char line[128];
    std::snprintf(line, sizeof line, fmt, a, b, c);
    return line;
}

// Coordinates are padded to ten characters, so 1 becomes "  1.000000"; normals and colours,
// written by vector_lines, are not. The scenes are compared character by character, so the two
// cannot be exchanged.
std::string point_lines(const std::vector<XYZ> &points)
{
    std::string text;
    for (const XYZ &p : points)
        text += format("\t%10.6f %10.6f %10.6f,\n", p[0], p[1], p[2]);
    return text;
}

std::string vector_lines(const std::vector<XYZ> &vectors)
{
    std::string text;
    for (const XYZ &v : vectors)
        text += format("\t%f %f %f,\n", v[0], v[1], v[2]);
    return text;
}

// The scene's default material; with vertex colours its diffuse colour is their list.
std::string default_material(const std::vector<XYZ> &colours = {})
{
    // The colour list and the binding at the end change together: without colours there is one
    // diffuse colour bound OVERALL, with them a list bound PER_VERTEX_INDEXED.
    std::string diffuse = colours.empty() ? "diffuseColor\t0.000 0.014 0.423 \n"
                                          : "diffuseColor\t[\n" + vector_lines(colours) + "\t]\n";
    return "BaseColor {\n\trgb 0.000  0.000 1.000\n}\n"
           "Material {\nambientColor\t0.003 0.057 0.400 ~\n" + diffuse +
           "specularColor\t0.300 0.300 0.300 \nemissiveColor\t0 0 0 \nshininess\t0.200 ~\n"
           "transparency\t0.000 ~\n}\n"
           "MaterialBinding {\n\tvalue " + (colours.empty() ? "OVERALL" : "PER_VERTEX_INDEXED") + "\n}\n";
}

// The parts of a scene that differ between cases, with defaults for the rest, so that a case names
// only what it changes. The designated initialisers in the cases must follow the order of these
// members.
struct SCENE {
    std::string in = "model.obj", out = "stdout";
    std::vector<XYZ> points = {};
    std::string tverts = {};  // TextureCoordinate2 lines, if any
    std::vector<XYZ> normals = {};
    std::string face_type = "CONVEX";
    std::string materials = default_material();
    std::string body = {};
};

// Puts the nodes in the order of the expected output. TextureCoordinate2 is left out when there
// are no lines for it, while Coordinate3 and Normal are written even when their lists are empty.
// The outer Separator and its Group are closed here, so body must close whatever it opens itself.
std::string text(const SCENE &s)
{
    std::string t = "#Inventor V2.0 ascii\n\nShapeHints {\n    vertexOrdering  COUNTERCLOCKWISE\n"
                    "    shapeType\tSOLID\n    faceType\t" + s.face_type + "\n}\n"
                    "Separator {\nInfo {\n\tstring \"Converted by Meshport from " + s.in + " to " +
                    s.out + "\"\n}\n"
                    "Coordinate3 {\n\tpoint [\n" + point_lines(s.points) + "\t]\n}\n";
    if (!s.tverts.empty())
        t += "TextureCoordinate2 {\n\tpoint [\n" + s.tverts + "\t]\n}\n";
    t += "TextureCoordinateBinding {\n\tvalue PER_VERTEX_INDEXED\n}\n"
         "Normal {\n\tvector [  \n" + vector_lines(s.normals) + "\t]\n}\n"
         "NormalBinding {\n\tvalue PER_VERTEX_INDEXED\n}\n" + s.materials +
         "Group {\n\tLightModel {\n\t\tmodel PHONG\n\t}\n\tTransform {\n\t\ttranslation 0 0 0\n\t}\n" +
         s.body + "\t}\n\t# end of group Separator\n}\n\t# end of Separator\n";
    return t;
}

// "\t\t a, b, c, -1,\n" for each list, or "\t\t a, b,\n" without the end mark.
std::string index_lines(const std::vector<std::vector<int>> &lists, bool end_mark = true)
{
    std::string text;
    for (const auto &list : lists) {
        text += "\t\t";
        for (int i : list)
            text += " " + std::to_string(i) + ",";
        text += end_mark ? " -1,\n" : "\n";
    }
    return text;
}

std::string binding(const char *value) { return std::string("MaterialBinding {\n\tvalue ") + value + "\n}\n"; }

const std::string RED = "\tMaterial { \n\t\tambientColor 0.000000 0.000000 0.000000\n"
                        "\t\tdiffuseColor 1.000000 0.000000 0.000000\n\t\tspecularColor 0 0 0\n"
                        "\t\tshininess 5\n\t\ttransparency 0.000000\n\t}\n";
// Follows from "blue" in RED_BLUE_MTL: d 0.25 becomes a transparency of 1 - 0.25 = 0.75, and Ka,
// Kd and Ks are carried over. "red" gives no Ka, Ks or d and so has black ambient and specular
// colours and a transparency of 0.
const std::string BLUE = "\tMaterial { \n\t\tambientColor 0.100000 0.100000 0.100000\n"
                         "\t\tdiffuseColor 0.000000 0.000000 1.000000\n"
                         "\t\tspecularColor 0.500000 0.500000 0.500000\n\t\tshininess 5\n"
                         "\t\ttransparency 0.750000\n\t}\n";
const std::string WOOD = "\tMaterial { \n\t\tambientColor 0.000000 0.000000 0.000000\n"
                         "\t\tdiffuseColor 1.000000 1.000000 1.000000\n\t\tspecularColor 0 0 0\n"
                         "\t\tshininess 5\n\t\ttransparency 0.000000\n\t}\n";
const std::string RED_BLUE_MTL = "newmtl red\nKd 1 0 0\nillum 1\n"
                                 "newmtl blue\nKa 0.1 0.1 0.1\nKd 0 0 1\nKs 0.5 0.5 0.5\nd 0.25\nillum 2\n";
// Holds red as entry 0 and blue as entry 1, the order of the library. The materialIndex numbers in
// the cases count in this order.
const std::string ALL_MATERIALS =
    "\tMaterial { \n"
    "\t\tambientColor[ \n\t\t\t0.000000 0.000000 0.000000,\n\t\t\t0.100000 0.100000 0.100000\n\t\t]\n"
    "\t\tdiffuseColor[ \n\t\t\t1.000000 0.000000 0.000000,\n\t\t\t0.000000 0.000000 1.000000\n\t\t]\n"
    "\t\tspecularColor[ \n\t\t\t0 0 0,\n\t\t\t0.500000 0.500000 0.500000\n\t\t]\n"
    "\t\ttransparency[ \n\t\t\t0.000000,\n\t\t\t0.750000\n\t\t]\n"
    "\t}\n" + binding("PER_FACE_INDEXED");

// A material node with its diffuse colour marked ignored, so that vertex colours show.
std::string without_diffuse(std::string material)
{
    // The space after the word matches only the form with a single colour, not the list form
    // "diffuseColor[", so the material passed in must have such a line. The mark goes just before
    // the line break: "diffuseColor 0.000000 0.000000 1.000000 ~" for BLUE.
    const size_t at = material.find("\t\tdiffuseColor ");
    const size_t end = material.find('\n', at);
    return material.insert(end, " ~");
}

// The lists run in parallel: entry i of coords, normals and textures describes polygon i, and each
// entry has one number per corner. A FACES with nothing in it gives a face set with three empty
// lists.
struct FACES {
    std::vector<std::vector<int>> coords = {}, normals = {}, textures = {};
    std::vector<int> materials = {};  // materialIndex entries, when the set has that list
};

// An empty material leaves out the material, its binding and the texture together, so bound and
// texture have an effect only when a material is given. The three index lists are always written,
// with zeros in the texture list when the model has no texture vertices.
std::string face_set(const std::string &name, const std::string &material, const FACES &f,
                     const char *bound = "OVERALL", const std::string &texture = "")
{
    std::string t = "Separator {\nDEF " + name + "\n";
    if (!material.empty())
        t += material + binding(bound) + texture;
    t += "IndexedFaceSet {\n\tcoordIndex [\n" + index_lines(f.coords) + "\t]\n\tnormalIndex [\n" +
         index_lines(f.normals) + "\t]\n\ttextureCoordIndex [\n" + index_lines(f.textures) + "\t]\n";
    // One number per polygon, each on its own line and without a -1 at the end, unlike the lists
    // above.
    if (!f.materials.empty()) {
        t += "\tmaterialIndex [\n";
        for (int m : f.materials)
            t += "\t\t " + std::to_string(m) + ",\n";
        t += "\t]\n";
    }
    return t + "\t}\n\t# end of Indexed Face Set\n}\n\t# end of element Separator\n";
}

// The unlit start of a line or point Separator.
std::string unlit(const std::string &name)
{
    return "Separator {\nDEF " + name + "\nLightModel {\n\tmodel BASE_COLOR\n}\n"
           "NormalBinding {\n\tvalue OVERALL\n}\n";
}

// material: the part's node, if any; materials: the materialIndex lines, one per segment, if any.
std::string line_set(const std::string &name, const std::string &material, const char *bound,
                     const std::vector<std::vector<int>> &lines,
                     const std::vector<std::vector<int>> &materials = {})
{
    // Adds "-lines" to the part's name, as point_set adds "-points", so a face set, lines and
    // points from one part get different DEF names. The binding is written even when there is no
    // material node.
    std::string t = unlit(name + "-lines") + material + binding(bound) +
                    "IndexedLineSet {\n\tcoordIndex [\n" + index_lines(lines) + "\t]\n";
    if (!materials.empty())
        t += "\tmaterialIndex [\n" + index_lines(materials, false) + "\t]\n";
    return t + "\t}\n\t# end of Indexed Line Set\n}\n\t# end of line Separator\n";
}

// A per-point colour list, in the form of the all-materials node.
std::string point_colours(const std::vector<std::string> &colours)
{
    std::string t = "\tMaterial { \n\t\tdiffuseColor[ \n";
    // A comma follows each colour except the last.
    for (size_t i = 0; i < colours.size(); i++)
        t += "\t\t\t" + colours[i] + (i + 1 < colours.size() ? ",\n" : "\n");
    return t + "\t\t]\n\t}\n";
}

// Writes the part's own Coordinate3, because a PointSet has no index list and draws the current
// coordinates in order. The points must therefore be given in the order in which the model names
// them, and a vertex used twice is written twice.
std::string point_set(const std::string &name, const std::string &material, const char *bound,
                      const std::vector<XYZ> &points)
{
    return unlit(name + "-points") + material + binding(bound) + "Coordinate3 {\n\tpoint [\n" +
           point_lines(points) + "\t]\n}\n" + "PointSet {\n\t}\n\t# end of Point Set\n}\n\t# end of point Separator\n";
}

std::string group(const std::string &name, const std::string &inside)
{
    return "Separator {\nDEF " + name + "\n" + inside + "\t}\n\t# end of Group\n";
}

// ---------------------------------------------------------------------------------------------
// The cases

struct CASE {
    const char *name;
    std::vector<std::string> args;  // the model is model.obj, its library model.mtl
    std::string obj, mtl;
    int status;
    std::string err;
    // The empty text also stands for a failed run, for which no scene file is checked.
    std::string scene;  // the whole scene on standard output; empty when none
};

// Runs one case in a directory of its own and compares status, standard error and scene in full.
// The model is passed by its bare name, so the "from model.obj to stdout" line does not depend on
// where the directory is.
void run(const CASE &c)
{
    SCOPED_TRACE(c.name);
    test_files::TEMP_DIR dir("meshport-drawn");
    write_file(dir.path / "model.obj", c.obj);
    // A case without a library leaves no model.mtl behind.
    if (!c.mtl.empty())
        write_file(dir.path / "model.mtl", c.mtl);
    std::vector<std::string> args = c.args;
    args.push_back("model.obj");
    RESULT r = meshport(dir.path, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.scene);
    if (!c.scene.empty()) {
        write_file(dir.path / "scene.iv", r.out);
        // check_scene returns an empty text when it finds nothing wrong, so a failure shows its
        // message.
        EXPECT_EQ(check_scene(dir.path / "scene.iv"), "");
    }
}

// What standard error holds after a successful run without warnings. Cases with a warning build
// the same sequence by hand, with the warning before COMPLETE.
const std::string OK = BANNER + READ_DONE + TO_STDOUT + COMPLETE;
const std::vector<XYZ> SQUARE = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
// The same four vertices as SQUARE, in the same order; a change to one needs the same change to
// the other.
const std::string SQUARE_OBJ = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

}  // namespace

TEST(drawn_scenes, lines)
{
    // References count from 1 in the model and from 0 in the scene, so "l 1 2" becomes 0, 1.
    // Negative ones count back from the latest vertex: with four vertices "l -1 -3" is 3, 1. In
    // the third case the line stands between two faces, yet both faces come first, in one set.
    // With -s each corner has a normal of its own, hence 0, 1, 2. The two failing cases refer to a
    // vertex that does not exist when the record is read, and they give status 1 and no scene.
    const CASE cases[] = {
        {"wireframe_square", {}, SQUARE_OBJ + "l 1 2\nl 2 3\nl 3 4\nl 4 1\n", "", 0, OK,
         text({.points = SQUARE,
               .body = line_set("default", "", "OVERALL", {{0, 1}, {1, 2}, {2, 3}, {3, 0}})})},
        {"polyline_texture_and_negative_references", {},
         SQUARE_OBJ + "vt 0 0\nvt 1 1\nl 1/1 2/2 3/1 4/2 1/1\nl -1 -3\n", "", 0, OK,
         text({.points = SQUARE, .tverts = "\t  0.000000   0.000000,\n\t  1.000000   1.000000,\n",
               .body = line_set("default", "", "OVERALL", {{0, 1, 2, 3, 0}, {3, 1}})})},
        {"lines_after_the_face_set_of_their_group", {},
         SQUARE_OBJ + "g side\nf 1 2 3\nl 1 2\nf 1 3 4\n", "", 0, OK,
         text({.points = SQUARE, .normals = {{0, 0, 1}, {0, 0, 1}},
               .body = face_set("side", "", {{{0, 1, 2}, {0, 2, 3}}, {{0, 0, 0}, {1, 1, 1}}, {{0, 0, 0}, {0, 0, 0}}}) +
                       line_set("side", "", "OVERALL", {{0, 1}})})},
        {"lines_with_smooth_shading_and_texture_images", {"-s", "-t"},
         "mtllib model.mtl\n" + SQUARE_OBJ + "vt 0 0\nvt 1 0\nvt 1 1\nusemtl wood\nf 1/1 2/2 3/3\nl 3 4 1\n",
         "newmtl wood\nKd 1 1 1\nillum 1\nmap_Kd wood.png\n", 0,
         BANNER + READ_DONE + TO_STDOUT +
             "WT_IMG: WARNING: texture image wood.rgb not written: no readable image file wood.png\n" + COMPLETE,
         text({.points = SQUARE,
               .tverts = "\t  0.000000   0.000000,\n\t  1.000000   0.000000,\n\t  1.000000   1.000000,\n",
               .normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
               .body = group("default", face_set("default:wood", WOOD, {{{0, 1, 2}}, {{0, 1, 2}}, {{0, 1, 2}}},
                                                 "OVERALL", "\tTexture2 { \n\t\tfilename \"wood.rgb\"\t}\n") +
                                            line_set("default:wood", WOOD, "OVERALL", {{2, 3, 0}}))})},
        {"points", {}, SQUARE_OBJ + "p 3\np 1 2 -1\n", "", 0, OK,
         text({.points = SQUARE,
               .body = point_set("default", "", "OVERALL", {{1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}})})},
        {"lines_and_points_name_their_vertices_as_faces_do", {}, SQUARE_OBJ + "l 1 9\nf 1 2 3\n", "", 1,
         BANNER + "ERROR: Bad element record - line 5\n", ""},
        {"a_point_before_the_first_vertex", {}, "p -1\n" + SQUARE_OBJ, "", 1,
         BANNER + "ERROR: Bad element record - line 1\n", ""},
    };
    for (const CASE &c : cases)
        run(c);
}

TEST(drawn_scenes, a_line_of_600_references_keeps_512)
{
    std::string obj = SQUARE_OBJ + "l";
    std::vector<int> kept;
    for (int i = 0; i < 600; i++) {
        // Goes round the four vertices of the square, so the 512 references kept are 0, 1, 2, 3
        // repeated 128 times.
        obj += " " + std::to_string(i % 4 + 1);
        if (i < 512)
            kept.push_back(i % 4);
    }
    obj += "\n";
    const std::string cut = "LD_ELEMS: 600 vertices detected for element 0 truncated to 512 MAX_VPE\n"
                            "NON-FATAL ERROR: line 5\n";
    run({"default_mode", {}, obj, "", 0, BANNER + cut + READ_DONE + TO_STDOUT + COMPLETE,
         text({.points = SQUARE, .body = line_set("default", "", "OVERALL", {kept})})});
    // With -q the warning and the usual messages both disappear, while the line is cut in the same
    // way.
    run({"quiet", {"-q"}, obj, "", 0, "", text({.points = SQUARE, .body = line_set("default", "", "OVERALL", {kept})})});
}

// One model in the four ways of splitting: a face and a polyline of arm in red, a line and
// points of leg in blue, a point of leg in red. Within a group the parts follow the materials'
// order.
TEST(drawn_scenes, lines_and_points_in_every_split)
{
    const std::string obj = "mtllib model.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                            "g arm\nusemtl red\nf 1 2 3\nl 1 2 3\n"
                            "g leg\nusemtl blue\nl 1 4\np 2 3\nusemtl red\np 4\n";
    const std::vector<XYZ> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const FACES arm_face{{{0, 1, 2}}, {{0, 0, 0}}, {{0, 0, 0}}};
    FACES indexed_face = arm_face;
    // Entry 0 of ALL_MATERIALS, red, for the one face. It is needed only in the splits that do not
    // separate materials; the other splits put the material itself in front of the set.
    indexed_face.materials = {0};
    // "p 2 3" under blue names the vertices (1, 0, 0) and (0, 1, 0), and "p 4" under red names (0,
    // 0, 1).
    const std::vector<XYZ> leg_blue_points = {{1, 0, 0}, {0, 1, 0}}, leg_red_point = {{0, 0, 1}};
    const std::vector<XYZ> all_points = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    // Without an option the scene is split by group and material, with -g by group alone, with -m
    // by material alone and with -n not at all. Where materials are separated, each part carries
    // its own node bound OVERALL. Where they are not, faces and lines refer to ALL_MATERIALS by
    // index, and points get a colour list, blue, blue, red, that matches all_points. With -n the
    // two polylines share one set, and its material entries 0, 0, 1 are two red segments and one
    // blue.
    const CASE cases[] = {
        {"groups_and_materials", {}, obj, RED_BLUE_MTL, 0, OK,
         text({.points = points, .normals = {{0, 0, 1}},
               .body = group("arm", face_set("arm:red", RED, arm_face) + line_set("arm:red", RED, "OVERALL", {{0, 1, 2}})) +
                       group("leg", point_set("leg:red", RED, "OVERALL", leg_red_point) +
                                        line_set("leg:blue", BLUE, "OVERALL", {{0, 3}}) +
                                        point_set("leg:blue", BLUE, "OVERALL", leg_blue_points))})},
        {"groups", {"-g"}, obj, RED_BLUE_MTL, 0, OK,
         text({.points = points, .normals = {{0, 0, 1}}, .materials = ALL_MATERIALS,
               .body = face_set("arm", "", indexed_face) +
                       line_set("arm", "", "PER_PART_INDEXED", {{0, 1, 2}}, {{0}, {0}}) +
                       line_set("leg", "", "PER_PART_INDEXED", {{0, 3}}, {{1}}) +
                       point_set("leg", "\tMaterial { \n\t\tdiffuseColor[ \n\t\t\t0.000000 0.000000 1.000000,\n"
                                        "\t\t\t0.000000 0.000000 1.000000,\n\t\t\t1.000000 0.000000 0.000000\n\t\t]\n\t}\n",
                                 "PER_VERTEX", all_points)})},
        {"materials", {"-m"}, obj, RED_BLUE_MTL, 0, OK,
         text({.points = points, .normals = {{0, 0, 1}},
               .body = face_set("red", RED, arm_face) + line_set("red", RED, "OVERALL", {{0, 1, 2}}) +
                       point_set("red", RED, "OVERALL", leg_red_point) +
                       line_set("blue", BLUE, "OVERALL", {{0, 3}}) +
                       point_set("blue", BLUE, "OVERALL", leg_blue_points)})},
        {"none", {"-n"}, obj, RED_BLUE_MTL, 0, OK,
         text({.points = points, .normals = {{0, 0, 1}}, .materials = ALL_MATERIALS,
               .body = face_set("WAVEFRONT", "", indexed_face) +
                       line_set("WAVEFRONT", "", "PER_PART_INDEXED", {{0, 1, 2}, {0, 3}}, {{0}, {0}, {1}}) +
                       point_set("WAVEFRONT", "\tMaterial { \n\t\tdiffuseColor[ \n\t\t\t0.000000 0.000000 1.000000,\n"
                                              "\t\t\t0.000000 0.000000 1.000000,\n\t\t\t1.000000 0.000000 0.000000\n\t\t]\n\t}\n",
                                 "PER_VERTEX", all_points)})},
    };
    for (const CASE &c : cases)
        run(c);
}

// A model of vertices and no elements is a point cloud, drawn from the scene's own coordinates.
TEST(drawn_scenes, point_clouds)
{
    // Unlike the result of point_set, this node has no Coordinate3 of its own, so the PointSet
    // draws the coordinates at the head of the scene.
    const std::string cloud = "Separator {\nDEF points\nLightModel {\n\tmodel BASE_COLOR\n}\n"
                              "NormalBinding {\n\tvalue OVERALL\n}\n" + binding("OVERALL") +
                              "PointSet {\n\t}\n\t# end of Point Set\n}\n\t# end of point Separator\n";
    // A group name or normals do not make a model anything but a cloud; only elements would. With
    // -n the WAVEFRONT face set is still written, with empty lists, before the cloud. An empty
    // model has no points to draw, so it gets no cloud, and it still ends with status 0.
    const CASE cases[] = {
        {"vertices_only", {}, SQUARE_OBJ, "", 0, OK, text({.points = SQUARE, .body = cloud})},
        {"with_normals", {}, SQUARE_OBJ + "vn 0 0 1\nvn 0 1 0\n", "", 0, OK,
         text({.points = SQUARE, .normals = {{0, 0, 1}, {0, 1, 0}}, .body = cloud})},
        {"without_separation", {"-n"}, SQUARE_OBJ + "g part\n", "", 0, OK,
         text({.points = SQUARE, .body = face_set("WAVEFRONT", "", {}) + cloud})},
        {"nothing_at_all", {}, "", "", 0, OK, text({.body = ""})},
    };
    for (const CASE &c : cases)
        run(c);
}

TEST(drawn_scenes, vertex_colours)
{
    // The colours of SQUARE's corners in order: red, green, blue and yellow.
    const std::vector<XYZ> rgby = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    const std::string quad = "f 1 2 3 4\n";
    const FACES quad_face{{{0, 1, 2, 3}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}};
    // The same cloud as for an uncoloured model except for the binding: PER_VERTEX gives each
    // point the colour of the same place in the scene's diffuse list.
    const std::string cloud = "Separator {\nDEF points\nLightModel {\n\tmodel BASE_COLOR\n}\n"
                              "NormalBinding {\n\tvalue OVERALL\n}\n" + binding("PER_VERTEX") +
                              "PointSet {\n\t}\n\t# end of Point Set\n}\n\t# end of point Separator\n";
    // Six numbers on a vertex line are a position and a colour. Seven are a position and a colour
    // from 0 to 255, so 255 becomes 1, and the last number, 9, appears nowhere in the scene. Four
    // or five leave the scene uncoloured. One coloured vertex is enough for a list over all
    // vertices, with 1 1 1 for the others. Where a material is written as well, its diffuse line
    // is marked ignored and the rest of it stays. "p 4 3" takes the colours of vertices 4 and 3,
    // yellow and then blue.
    const CASE cases[] = {
        {"six_numbers", {}, "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nv 0 1 0 1 1 0\n" + quad, "", 0, OK,
         text({.points = SQUARE, .normals = {{0, 0, 1}}, .materials = default_material(rgby),
               .body = face_set("default", "", quad_face)})},
        {"seven_numbers_of_0_to_255", {}, "v 0 0 0 255 0 0 9\nv 1 0 0 0 255 0 9\nv 1 1 0 0 0 255 9\nv 0 1 0 255 255 0 9\n" + quad,
         "", 0, OK,
         text({.points = SQUARE, .normals = {{0, 0, 1}}, .materials = default_material(rgby),
               .body = face_set("default", "", quad_face)})},
        {"four_and_five_numbers_are_weights", {}, "v 0 0 0 2\nv 1 0 0 2 3\nv 1 1 0\nv 0 1 0\n" + quad, "", 0, OK,
         text({.points = SQUARE, .normals = {{0, 0, 1}}, .body = face_set("default", "", quad_face)})},
        {"some_vertices_white", {}, "v 0 0 0\nv 1 0 0 0 0.5 0\nv 1 1 0\nv 0 1 0\n" + quad, "", 0, OK,
         text({.points = SQUARE, .normals = {{0, 0, 1}},
               .materials = default_material({{1, 1, 1}, {0, 0.5f, 0}, {1, 1, 1}, {1, 1, 1}}),
               .body = face_set("default", "", quad_face)})},
        {"a_material_keeps_its_other_fields", {}, "mtllib model.mtl\nusemtl blue\nv 0 0 0 1 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n" + quad,
         RED_BLUE_MTL, 0, OK,
         text({.points = SQUARE, .normals = {{0, 0, 1}},
               .materials = default_material({{1, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}),
               .body = group("default", face_set("default:blue", without_diffuse(BLUE), quad_face, "PER_VERTEX_INDEXED"))})},
        {"colours_win_over_the_all_materials_node", {"-n"},
         "mtllib model.mtl\nusemtl blue\nv 0 0 0 1 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n" + quad, RED_BLUE_MTL, 0, OK,
         text({.points = SQUARE, .normals = {{0, 0, 1}},
               .materials = default_material({{1, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}),
               .body = face_set("WAVEFRONT", "", quad_face)})},
        {"lines_and_points", {}, "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nv 0 1 0 1 1 0\nl 1 2\np 4 3\n", "", 0, OK,
         text({.points = SQUARE, .materials = default_material(rgby),
               .body = line_set("default", "", "PER_VERTEX_INDEXED", {{0, 1}}) +
                       point_set("default", point_colours({"1.000000 1.000000 0.000000", "0.000000 0.000000 1.000000"}),
                                 "PER_VERTEX", {{0, 1, 0}, {1, 1, 0}})})},
        {"colours_with_smooth_shading", {"-s"}, "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nv 0 1 0 1 1 0\n" + quad,
         "", 0, OK,
         text({.points = SQUARE, .normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
               .materials = default_material(rgby),
               .body = face_set("default", "", {{{0, 1, 2, 3}}, {{0, 1, 2, 3}}, {{0, 0, 0, 0}}})})},
        {"colours_with_texture_images", {"-t"},
         "mtllib model.mtl\nv 0 0 0 1 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
         "usemtl wood\nf 1/1 2/2 3/3 4/4\n",
         "newmtl wood\nKd 1 1 1\nillum 1\nmap_Kd wood.png\n", 0,
         BANNER + READ_DONE + TO_STDOUT +
             "WT_IMG: WARNING: texture image wood.rgb not written: no readable image file wood.png\n" + COMPLETE,
         text({.points = SQUARE,
               .tverts = "\t  0.000000   0.000000,\n\t  1.000000   0.000000,\n\t  1.000000   1.000000,\n\t  0.000000   1.000000,\n",
               .normals = {{0, 0, 1}}, .materials = default_material({{1, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}),
               .body = group("default",
                             face_set("default:wood",
                                      without_diffuse(WOOD),
                                      {{{0, 1, 2, 3}}, {{0, 0, 0, 0}}, {{0, 1, 2, 3}}}, "PER_VERTEX_INDEXED",
                                      "\tTexture2 { \n\t\tfilename \"wood.rgb\"\t}\n"))})},
        {"a_coloured_point_cloud", {}, "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nv 0 1 0 1 1 0\n", "", 0, OK,
         text({.points = SQUARE, .materials = default_material(rgby), .body = cloud})},
    };
    for (const CASE &c : cases)
        run(c);
}

TEST(drawn_scenes, concave_polygons)
{
    // The face type of a scene with at least one concave polygon; otherwise the default CONVEX is
    // expected.
    const std::string unknown = "UNKNOWN_FACE_TYPE";
    // The polygons are written as they were given, corner for corner, and only the face type in
    // the shape hints changes. The star turns left by about 144 degrees at every corner and is
    // still not convex, because it goes round twice. The last case keeps the corner in the middle
    // of a straight side and stays CONVEX.
    const CASE cases[] = {
        {"convex_quad", {}, SQUARE_OBJ + "f 1 2 3 4\n", "", 0, OK,
         text({.points = SQUARE, .normals = {{0, 0, 1}},
               .body = face_set("default", "", {{{0, 1, 2, 3}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}})})},
        {"concave_quad", {}, "v 0 0 0\nv 2 1 0\nv 0 2 0\nv 1 1 0\nf 1 2 3 4\n", "", 0, OK,
         text({.points = {{0, 0, 0}, {2, 1, 0}, {0, 2, 0}, {1, 1, 0}}, .normals = {{0, 0, 1}},
               .face_type = unknown,
               .body = face_set("default", "", {{{0, 1, 2, 3}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}})})},
        {"star_pentagon", {}, "v 1 0 0\nv -0.809 0.588 0\nv 0.309 -0.951 0\nv 0.309 0.951 0\nv -0.809 -0.588 0\nf 1 2 3 4 5\n",
         "", 0, OK,
         text({.points = {{1, 0, 0}, {-0.809f, 0.588f, 0}, {0.309f, -0.951f, 0}, {0.309f, 0.951f, 0}, {-0.809f, -0.588f, 0}},
               .normals = {{0, 0, 1}}, .face_type = unknown,
               .body = face_set("default", "", {{{0, 1, 2, 3, 4}}, {{0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}}})})},
        {"collinear_corners", {}, "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nf 1 2 3 4 5\n", "", 0, OK,
         text({.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, .normals = {{0, 0, 1}},
               .body = face_set("default", "", {{{0, 1, 2, 3, 4}}, {{0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}}})})},
    };
    for (const CASE &c : cases)
        run(c);
}
