// The face normals the passes give, on one thread and on several, are bit for bit those that
// calc_normal gives each polygon (+z where it has no direction), for polygons of every shape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "seeded.h"

using namespace pdms;

namespace {

// The normal pass takes its thread setting from the library, not from the object. TearDown
// therefore resets it and frees the objects even when an ASSERT leaves a test before its own
// cleanup.
class FaceNormalPaths : public ::testing::Test {
protected:
    void TearDown() override
    {
        set_parallel_normals(0);
        free_pdms();
    }
};

// One polygon and the vertices it needs. Indices in vlist are relative to corners; model() moves
// them to where the corners land in the object's table.
struct SHAPE {
    const char *name;
    std::vector<VECTOR> corners;
    std::vector<int32_t> vlist;  // into corners; empty: corners in order
};

// In float, 3e38 + 3e38 passes the largest value (about 3.4e38) and becomes infinite, while 1e-41
// is already subnormal and its square is 0.
const float HUGE_COORD = 3e38f, TINY_COORD = 1e-41f;  // sums overflow; products underflow
const int32_t OUTSIDE = 1 << 30;                       // beyond every vertex table here

// Corners run counterclockwise seen from +z. Their heights cycle through z, z + 1/64 and z + 2/64,
// so the polygon is not quite flat and all three components of the normal have work to do.
std::vector<VECTOR> circle(int count, float radius, float z)
{
    std::vector<VECTOR> corners;
    for (int k = 0; k < count; k++) {
        const double a = 2 * M_PI * k / count;
        corners.push_back({radius * float(std::cos(a)), radius * float(std::sin(a)), z + float(k % 3) / 64.0f});
    }
    return corners;
}

// The order matters: model() adds these first, one element each, so element i of the first copy is
// shapes[i], and the test names its failures by that.
const std::vector<SHAPE> shapes = {
    {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}},
    {"triangle, clockwise", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {}},
    {"triangle, skew", {{0.1f, -2.7f, 3.3f}, {5.5f, 0.25f, -1.0f}, {-3.0f, 7.0f, 0.5f}}, {}},
    {"triangle, corners out of order", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 3, 3}}, {3, 1, 0}},
    {"triangle in a plane of negative z, all products of one axis -0",
     {{0, 5, -1}, {1, 5, -2}, {0, 5, -3}}, {}},
    {"triangle, two corners alike", {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}}, {}},
    {"triangle, one point", {{1, 2, 3}}, {0, 0, 0}},
    {"triangle, collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {}},
    {"triangle, huge", {{HUGE_COORD, 0, 0}, {0, HUGE_COORD, 0}, {0, 0, HUGE_COORD}}, {}},
    {"triangle, huge and small", {{HUGE_COORD, 1, 0}, {-HUGE_COORD, 2, 0}, {0, 3, 1e-30f}}, {}},
    {"triangle, tiny", {{0, 0, 0}, {TINY_COORD, 0, 0}, {0, TINY_COORD, 0}}, {}},
    {"triangle, small", {{1e-19f, 0, 0}, {0, 1e-19f, 0}, {0, 0, 1e-19f}}, {}},
    {"triangle, far from the origin", {{1e6f, 1e6f, 1e6f}, {1e6f + 0.5f, 1e6f, 1e6f}, {1e6f, 1e6f + 0.5f, 1e6f}}, {}},
    {"triangle, a corner outside the table", {{0, 0, 0}, {1, 0, 0}}, {0, 1, OUTSIDE}},
    {"triangle, a negative corner", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, -1, 2}},
    {"triangle, NaN", {{0, 0, 0}, {NAN, 0, 0}, {0, 1, 0}}, {}},
    {"triangle, infinite", {{0, 0, 0}, {INFINITY, 0, 0}, {0, 1, 0}}, {}},
    {"one corner", {{1, 2, 3}}, {}},
    {"two corners", {{1, 2, 3}, {4, 5, 7}}, {}},
    {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {}},
    {"square, corners out of order", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {2, 0, 3, 1}},
    {"quad, concave", {{0, 0, 0}, {2, 0, 0}, {0.5f, 0.5f, 0.1f}, {0, 2, 0}}, {}},
    {"quad, collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {}},
    {"quad in a plane of negative z", {{0, 5, -1}, {1, 5, -2}, {2, 5, -3}, {0, 5, -4}}, {}},
    {"quad, a corner outside the table", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 1, 2, OUTSIDE}},
    {"pentagon, a corner named twice", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 2, 3}},
    {"star, self-crossing", circle(5, 1.0f, 0.0f), {0, 2, 4, 1, 3}},
    {"polygon of 17 corners", circle(17, 3.0f, 1.0f), {}},
    {"polygon of 512 corners", circle(512, 1000.0f, -7.0f), {}},
    {"polygon of 512 corners, huge", circle(512, 1e37f, 0.0f), {}},
    {"polygon of 512 corners, tiny", circle(512, 1e-20f, 0.0f), {}},
};

// Every shape, then seeded polygons of 3 to 12 corners anywhere in a table of vertices of every
// scale, in one object; with several copies of all of it, so that a large one crosses blocks and
// the threads' parts.
OBJECT *model(int copies)
{
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object(nullptr, &sizes);
    // Fixed seed, so every run builds the same model. It is set up outside the loop over copies,
    // so each copy draws different seeded polygons.
    SEEDED next{2718};
    for (int c = 0; c < copies; c++) {
        for (const SHAPE &shape : shapes) {
            const int32_t base = int32_t(obj->num_verts);
            for (const VECTOR &p : shape.corners) {
                VERTEX v{p.x, p.y, p.z, 1.0f, -1, 0, 0};
                EXPECT_EQ(add_vert(obj, &v), 1);
            }
            std::vector<int32_t> vlist = shape.vlist;
            if (vlist.empty())
                for (int32_t k = 0; k < int32_t(shape.corners.size()); k++) vlist.push_back(k);
            // Negative and OUTSIDE indices stay as they are. With base 3, a shifted -1 would
            // become 2, a real vertex, and the case would no longer test a bad corner.
            for (int32_t &v : vlist)
                if (v >= 0 && v != OUTSIDE) v += base;
            POLY_DATA poly{int32_t(vlist.size()), vlist.data(), nullptr, nullptr, 0, 0};
            ELEMENT e{ELM_POLYGON, &poly, nullptr, -1, -1, 0, nullptr, 0, 0};
            EXPECT_EQ(add_element(obj, &e), 1);
        }
        const float scales[] = {1.0f, 1e-30f, 1e-12f, 1e12f, 1e30f, 3e38f};
        const int32_t base = int32_t(obj->num_verts);
        for (int k = 0; k < 64; k++) {
            // The scale is drawn per vertex, not per polygon, so one polygon can mix corners near
            // 1e-30 with corners near 1e30.
            const float scale = scales[next(6)];
            // The product is taken before the division: at scale 1 the range is about -10 to 10,
            // but at 3e38 any drawn integer beyond ±1 overflows to infinity first and stays
            // infinite after the division by 999.
            auto coord = [&] { return scale * (float(next(20001)) - 10000.0f) / 999.0f; };
            VERTEX v{coord(), coord(), coord(), 1.0f, -1, 0, 0};
            EXPECT_EQ(add_vert(obj, &v), 1);
        }
        for (int k = 0; k < 400; k++) {
            std::vector<int32_t> vlist(3 + next(10));
            // Corners are drawn independently, so a polygon may name the same vertex more than
            // once.
            for (int32_t &v : vlist) v = base + int32_t(next(64));
            POLY_DATA poly{int32_t(vlist.size()), vlist.data(), nullptr, nullptr, 0, 0};
            ELEMENT e{ELM_POLYGON, &poly, nullptr, -1, -1, 0, nullptr, 0, 0};
            EXPECT_EQ(add_element(obj, &e), 1);
        }
    }
    return obj;
}

// Comparing bits tells -0 from +0 and lets a NaN equal an identical NaN; comparing floats with ==
// would do neither.
std::vector<uint32_t> bits_of(const VECTOR &n)
{
    uint32_t bits[3];
    std::memcpy(bits, &n, sizeof bits);
    return {bits[0], bits[1], bits[2]};
}

// What the passes must give each polygon: calc_normal's normal, or +z where it has no direction.
std::vector<uint32_t> expected_bits(const OBJECT *obj, const ELEMENT &e)
{
    VECTOR n;
    const double length = calc_normal(obj, &e, &n);
    // isfinite is false for NaN as well as infinity, so overflowing and NaN corners take +z just
    // as collinear ones of length 0 do.
    if (length == 0.0 || !std::isfinite(length)) n = {0.0f, 0.0f, 1.0f};
    return bits_of(n);
}

}  // namespace

TEST_F(FaceNormalPaths, same_bits_as_calc_normal)
{
    struct RUN {
        int copies;
        int threads;  // 0: the usual choice, one thread for an object this small
    };
    // One copy holds 31 shapes and 400 seeded polygons, so 40 copies make 17240 elements.
    for (RUN run : {RUN{1, 0}, RUN{40, 0}, RUN{40, 3}}) {
        SCOPED_TRACE(std::to_string(run.copies) + " copies, " + std::to_string(run.threads) + " threads");
        if (run.threads) set_parallel_normals(1, run.threads);
        OBJECT *obj = model(run.copies);
        std::vector<std::vector<uint32_t>> expected;
        // Taken before the pass runs, so the expected values come from the object as it was built.
        for (uint32_t i = 0; i < obj->num_elems; i++) expected.push_back(expected_bits(obj, obj->elems[i]));
        // One normal per element is required, including those with one or two corners or none of a
        // usable direction.
        ASSERT_EQ(gen_single_normals(obj), int(obj->num_elems));
        for (uint32_t i = 0; i < obj->num_elems; i++) {
            const POLY_DATA *p = obj->elems[i].poly;
            // Must stop here on null, since nlist[0] is read below as the index into norms.
            ASSERT_TRUE(p->nlist);
            const char *name = i < shapes.size() ? shapes[i].name : "seeded polygon";
            EXPECT_EQ(bits_of(obj->norms[p->nlist[0]]), expected[i]) << "element " << i << ": " << name;
        }
        free_pdms();
        // Back to the usual choice, because a run with threads 0 does not set it.
        set_parallel_normals(0);
    }
}
