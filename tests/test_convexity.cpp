// The convexity test behind the scene's shape hints.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "iv/convexity.h"
#include "pdms/pdms.h"
#include "store_test.h"

using namespace pdms;

namespace {

// One polygon corner; brace lists of these keep the test tables short, and the remaining VERTEX
// fields are filled in where the tables are built.
struct Corner { float x, y, z; };

// Gives each corner its own table entry and lists the entries in order, so a corner given twice
// arrives as two different indices at one position. The test under trial therefore has to
// recognise it by coordinates, not by index.
bool convex(const std::vector<Corner> &corners)
{
    std::vector<VERTEX> verts;
    std::vector<int32_t> vlist;
    for (const Corner &c : corners) {
        vlist.push_back(int32_t(verts.size()));
        verts.push_back(VERTEX{c.x, c.y, c.z, 1, -1, 0, 0});
    }
    return iv::polygon_convex(verts.data(), vlist.data(), int32_t(vlist.size()));
}

// The regular star {5/2}: every second corner of a pentagon.
std::vector<Corner> star()
{
    std::vector<Corner> corners;
    for (int k = 0; k < 5; k++) {
        // For k from 0 to 4 the angles are 0, 144, 288, 432 and 576 degrees, which are corners 0,
        // 2, 4, 1 and 3 of the pentagon.
        const double a = 2 * M_PI * (2 * k) / 5;
        corners.push_back(Corner{float(std::cos(a)), float(std::sin(a)), 0});
    }
    return corners;
}

// n corners round a circle; with dent above 1, corner 5 is pulled halfway to the centre.
std::vector<Corner> circle(int n, int dent)
{
    std::vector<Corner> corners;
    for (int k = 0; k < n; k++) {
        // Only the radius of corner 5 changes, not its angle. With n = 24 the chord between
        // corners 4 and 6 passes at cos(15°), about 0.97, from the centre, so a corner at 0.5 lies
        // well inside it. The dent needs n above 5.
        const double a = 2 * M_PI * k / n, r = dent > 1 && k == 5 ? 0.5 : 1.0;
        corners.push_back(Corner{float(r * std::cos(a)), float(r * std::sin(a)), 0});
    }
    return corners;
}

}  // namespace

TEST(convexity, polygons)
{
    struct Case { const char *name; std::vector<Corner> corners; bool convex; };
    // The star and the square gone round twice turn the same way at every corner, so comparing
    // turn directions alone would accept them. Their turns add up to 5 x 144 and 8 x 90 degrees,
    // both 720, where a convex polygon makes 360.
    const Case cases[] = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, true},
        {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true},
        {"square turning the other way", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, true},
        {"square in the y z plane", {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}, true},
        {"square tilted", {{0, 0, 0}, {1, 0, 1}, {1, 1, 1}, {0, 1, 0}}, true},
        {"collinear corners", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0}}, true},
        {"a corner given twice", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true},
        {"large coordinates", {{1000.5f, 2000.25f, 7}, {1001.5f, 2000.25f, 7}, {1001.5f, 2001.25f, 7}, {1000.5f, 2001.25f, 7}}, true},
        {"concave quad (a dart)", {{0, 0, 0}, {2, 1, 0}, {0, 2, 0}, {1, 1, 0}}, false},
        {"L shape", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, false},
        {"star pentagon", star(), false},
        {"a square gone round twice", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, false},
        {"all corners on one line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, true},
        {"regular 24-gon", circle(24, 1), true},
        {"24 corners, one pushed in", circle(24, 2), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convex(c.corners), c.convex);
    }
}

TEST(convexity, only_drawn_polygons_count)
{
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object("model", &sizes);
    const Corner dart[] = {{0, 0, 0}, {2, 1, 0}, {0, 2, 0}, {1, 1, 0}};
    for (const Corner &c : dart) {
        VERTEX v{c.x, c.y, c.z, 1, -1, 0, 0};
        add_vert(obj, &v);
    }
    add_group_name(obj, "default");
    auto add_polygon = [obj](std::vector<int32_t> vlist, int32_t group) {
        // The POLY_DATA and its list live only for this call, so the checks below rely on
        // add_element taking its own copy.
        POLY_DATA poly{int32_t(vlist.size()), vlist.data(), nullptr, nullptr, 0, 0};
        ELEMENT e{ELM_POLYGON, &poly, nullptr, -1, -1, group, nullptr, 0, 0};
        add_element(obj, &e);
    };
    add_polygon({0, 1, 2}, 0);
    add_polygon({0, 1, 2, 9}, 0);  // a vertex outside the table: not looked at
    EXPECT_TRUE(iv::scene_polygons_convex(obj, 1));
    add_polygon({0, 1, 2, 3}, 5);  // no such group: drawn only when groups do not separate
    EXPECT_TRUE(iv::scene_polygons_convex(obj, 1));
    // Group 5 lies beyond the single name "default", so the dart counts only when the second
    // argument is 0.
    EXPECT_FALSE(iv::scene_polygons_convex(obj, 0));
}

// A large table is tested in parts on several threads: a concave polygon is found in any part.
TEST(convexity, large_tables)
{
    constexpr uint32_t N = 450000;
    // -1 matches no index and leaves the table all squares; the others put one dart first, in the
    // middle (225000) and last (449999).
    for (int64_t concave : {int64_t(-1), int64_t(0), int64_t(N / 2), int64_t(N - 1)}) {
        SCOPED_TRACE(concave);
        OBJ_SIZES sizes{};
        OBJECT *obj = gen_object("model", &sizes);
        const Corner corners[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.9f, 0.1f, 0}};
        for (const Corner &c : corners) {
            VERTEX v{c.x, c.y, c.z, 1, -1, 0, 0};
            add_vert(obj, &v);
        }
        add_group_name(obj, "default");
        // The dart takes vertex 4, (0.9, 0.1), in place of (0, 1). That point lies inside the
        // triangle of the other three corners, so the polygon is concave there.
        int32_t square[] = {0, 1, 2, 3}, dart[] = {0, 1, 2, 4};
        for (uint32_t i = 0; i < N; i++) {
            POLY_DATA poly{4, int64_t(i) == concave ? dart : square, nullptr, nullptr, 0, 0};
            ELEMENT e{ELM_POLYGON, &poly, nullptr, -1, -1, 0, nullptr, 0, 0};
            ASSERT_EQ(add_element(obj, &e), 1);
        }
        EXPECT_EQ(iv::scene_polygons_convex(obj, 1), concave < 0);
        // Each pass starts from an empty store and does not keep another 450000 elements alive.
        pdms::free_pdms();
    }
}
