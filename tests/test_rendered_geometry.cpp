// What the scenes of lines, points, vertex colours and concave polygons draw, rendered by Coin
// looking along -z at the unit box: pixel (px, py) of a size x size image shows
// x = (px + 0.5) / size, y = 1 - (py + 0.5) / size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scene_run.h"

using namespace scene_run;

namespace {

constexpr int SIZE = 64;

int px(double x) { return int(x * SIZE); }
int py(double y) { return int((1.0 - y) * SIZE); }

bool dark(const uint8_t *p) { return p[0] < 20 && p[1] < 20 && p[2] < 20; }
bool red(const uint8_t *p) { return p[0] > 200 && p[1] < 40 && p[2] < 40; }
bool green(const uint8_t *p) { return p[1] > 200 && p[0] < 40 && p[2] < 40; }

// Whether some pixel within reach of (x, y) passes the test.
template <class TEST>
bool near(const FRAME &f, int x, int y, int reach, TEST test)
{
    for (int yy = y - reach; yy <= y + reach; yy++)
        for (int xx = x - reach; xx <= x + reach; xx++)
            if (xx >= 0 && yy >= 0 && xx < f.size && yy < f.size && test(f.at(xx, yy)))
                return true;
    return false;
}

const std::string RED_MTL = "newmtl red\nKd 1 0 0\nillum 1\nnewmtl green\nKd 0 1 0\nillum 1\n";

void render_front(const fs::path &scene, FRAME *frame)
{
#ifdef IV_RENDER_BIN
    render(scene, "front", SIZE, frame);
#else
    (void)scene;
    (void)frame;
    GTEST_SKIP() << "no renderer";
#endif
}

// Converts obj (with the red and green library) and renders its scene; the scene's text is
// kept in *scene when asked for.
void convert_and_render(const std::string &obj, FRAME *frame, std::string *scene = nullptr)
{
    test_files::TEMP_DIR dir("meshport-rendered");
    write_file(dir.path / "model.obj", "mtllib model.mtl\n" + obj);
    write_file(dir.path / "model.mtl", RED_MTL);
    RESULT r = meshport(dir.path, {"-q", "model.obj", "model.iv"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (scene)
        *scene = read_file(dir.path / "model.iv");
    render_front(dir.path / "model.iv", frame);
}

void render_text(const std::string &scene, FRAME *frame)
{
    test_files::TEMP_DIR dir("meshport-rendered");
    write_file(dir.path / "model.iv", scene);
    render_front(dir.path / "model.iv", frame);
}

}  // namespace

// Four lines round a square: its edges in the material's colour, nothing inside or outside.
TEST(rendered, a_wireframe_square_draws_its_edges)
{
    FRAME f;
    convert_and_render("v 0.25 0.25 0.5\nv 0.75 0.25 0.5\nv 0.75 0.75 0.5\nv 0.25 0.75 0.5\n"
                       "usemtl red\nl 1 2\nl 2 3\nl 3 4\nl 4 1\n", &f);
    if (IsSkipped() || HasFatalFailure())
        return;
    for (double t : {0.35, 0.5, 0.65}) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(near(f, px(t), py(0.25), 1, red)) << "bottom edge";
        EXPECT_TRUE(near(f, px(t), py(0.75), 1, red)) << "top edge";
        EXPECT_TRUE(near(f, px(0.25), py(t), 1, red)) << "left edge";
        EXPECT_TRUE(near(f, px(0.75), py(t), 1, red)) << "right edge";
    }
    for (int y = py(0.7); y <= py(0.3); y++)
        for (int x = px(0.3); x <= px(0.7); x++)
            EXPECT_TRUE(dark(f.at(x, y))) << "inside at " << x << ", " << y;
    EXPECT_TRUE(dark(f.at(px(0.1), py(0.1))));
    EXPECT_TRUE(dark(f.at(px(0.9), py(0.9))));
}

// Points are drawn where their vertices are, and nowhere else.
TEST(rendered, points_are_drawn_at_their_vertices)
{
    FRAME f;
    convert_and_render("v 0.25 0.75 0.5\nv 0.5 0.5 0.5\nv 0.75 0.25 0.5\nusemtl green\np 1 3\n", &f);
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_TRUE(near(f, px(0.25), py(0.75), 1, green));
    EXPECT_TRUE(near(f, px(0.75), py(0.25), 1, green));
    EXPECT_TRUE(near(f, px(0.5), py(0.5), 3, dark) && !near(f, px(0.5), py(0.5), 3, green))
        << "the vertex without a point statement";
    int lit = 0;
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++)
            lit += !dark(f.at(x, y));
    EXPECT_LE(lit, 2 * 9);
    EXPECT_GE(lit, 2);
}

// A point cloud, vertices and nothing else, shows every vertex.
TEST(rendered, a_point_cloud_shows_every_vertex)
{
    FRAME f;
    convert_and_render("v 0.25 0.25 0.5 0 1 0\nv 0.75 0.25 0.5 0 1 0\nv 0.5 0.75 0.5 0 1 0\n", &f);
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_TRUE(near(f, px(0.25), py(0.25), 1, green));
    EXPECT_TRUE(near(f, px(0.75), py(0.25), 1, green));
    EXPECT_TRUE(near(f, px(0.5), py(0.75), 1, green));
    EXPECT_TRUE(dark(f.at(px(0.5), py(0.4))));
}

// A quad with four vertex colours shows them at its corners, in its material's light.
TEST(rendered, vertex_colours_show_at_the_corners)
{
    FRAME f;
    convert_and_render("v 0 0 0.5 1 0 0\nv 1 0 0.5 0 1 0\nv 1 1 0.5 0 0 1\nv 0 1 0.5 1 1 0\n"
                       "usemtl green\nf 1 2 3 4\n", &f);
    if (IsSkipped() || HasFatalFailure())
        return;
    auto strongest = [](const uint8_t *p, int channel) {
        for (int c = 0; c < 3; c++)
            if (c != channel && p[c] + 60 > p[channel])
                return false;
        return p[channel] > 150;
    };
    EXPECT_TRUE(strongest(f.at(2, SIZE - 3), 0)) << "red corner";
    EXPECT_TRUE(strongest(f.at(SIZE - 3, SIZE - 3), 1)) << "green corner";
    EXPECT_TRUE(strongest(f.at(SIZE - 3, 2), 2)) << "blue corner";
    const uint8_t *yellow = f.at(2, 2);
    EXPECT_TRUE(yellow[0] > 150 && yellow[1] > 150 && yellow[2] + 60 < yellow[0]) << "yellow corner";
}

// An L-shaped polygon whose fan from its first corner would cover the L's missing corner:
// declared UNKNOWN_FACE_TYPE, it is triangulated and covers the L alone.
TEST(rendered, a_concave_polygon_covers_its_shape)
{
    const std::string obj = "v 0.9 0.5 0.5\nv 0.5 0.5 0.5\nv 0.5 0.9 0.5\nv 0.1 0.9 0.5\nv 0.1 0.1 0.5\n"
                            "v 0.9 0.1 0.5\nusemtl red\nf 1 2 3 4 5 6\n";
    std::string scene;
    FRAME f;
    convert_and_render(obj, &f, &scene);
    if (IsSkipped() || HasFatalFailure())
        return;
    auto covered = [](const uint8_t *p) { return p[0] > 60 && p[1] < 40 && p[2] < 40; };
    EXPECT_TRUE(covered(f.at(px(0.3), py(0.3))));
    EXPECT_TRUE(covered(f.at(px(0.3), py(0.8))));
    EXPECT_TRUE(covered(f.at(px(0.8), py(0.3))));
    EXPECT_TRUE(dark(f.at(px(0.6), py(0.6)))) << "the missing corner";

    // the same scene declared convex covers the missing corner
    const std::string unknown = "faceType\tUNKNOWN_FACE_TYPE";
    ASSERT_NE(scene.find(unknown), std::string::npos);
    scene.replace(scene.find(unknown), unknown.size(), "faceType\tCONVEX");
    FRAME fan;
    render_text(scene, &fan);
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_TRUE(covered(fan.at(px(0.6), py(0.6))));
}
