// Face normals and vector operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pdms/pdms.h"

using namespace pdms;

namespace {

// Every test releases the objects it made and leaves the store quiet and failure-free.
class NormOps : public ::testing::Test {
protected:
    void TearDown() override
    {
        pdms_verbose = 0;
        pdms_fail_allocations(0, 0);
        free_pdms();
    }
};

OBJECT *new_object(const std::vector<VECTOR> &verts, uint32_t max_norms = 0)
{
    OBJ_SIZES sizes{};
    sizes.max_norms = max_norms;
    OBJECT *obj = gen_object(nullptr, &sizes);
    for (const VECTOR &p : verts) {
        VERTEX v{p.x, p.y, p.z, 1.0f, -1, 0, 0};
        EXPECT_EQ(add_vert(obj, &v), 1);
    }
    return obj;
}

void add_polygon(OBJECT *obj, std::vector<int32_t> vlist, std::vector<int32_t> nlist = {}, uint32_t flags = 0,
                 int32_t smth_grp = 0)
{
    POLY_DATA poly{int32_t(vlist.size()), vlist.data(), nullptr, nlist.empty() ? nullptr : nlist.data(), smth_grp,
                   flags};
    ELEMENT e{ELM_POLYGON, &poly, nullptr, -1, -1, 0, nullptr, 0, 0};
    ASSERT_EQ(add_element(obj, &e), 1);
}

void add_other(OBJECT *obj, int32_t type, POLY_DATA *data)
{
    ELEMENT e{type, data, nullptr, -1, -1, 0, nullptr, 0, 0};
    ASSERT_EQ(add_element(obj, &e), 1);
}

std::vector<int32_t> nlist_of(const ELEMENT &e)
{
    const POLY_DATA *p = e.poly;
    if (!p->nlist) return {};
    return std::vector<int32_t>(p->nlist, p->nlist + ((p->flags & POLY_VNORMALS) ? p->nverts : 1));
}

// The value rounded to single precision at this point, never fused with the next operation.
float f32(float value)
{
    volatile float rounded = value;
    return rounded;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_vector(const VECTOR &got, VECTOR want)
{
    EXPECT_TRUE(same_bits(got.x, want.x) && same_bits(got.y, want.y) && same_bits(got.z, want.z))
        << "got (" << got.x << ", " << got.y << ", " << got.z << "), want (" << want.x << ", " << want.y << ", "
        << want.z << ")";
}

const std::vector<VECTOR> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

}  // namespace

// One polygon per case; the pass appends its face normal as normal 0 and installs {0}.
TEST_F(NormOps, face_normal_of_one_polygon)
{
    struct Case {
        const char *name;
        std::vector<VECTOR> verts;
        std::vector<int32_t> vlist;
        VECTOR normal;
    };
    const Case cases[] = {
        {"ccw_square", square, {0, 1, 2, 3}, {0, 0, 1}},
        {"cw_square", square, {0, 3, 2, 1}, {0, 0, -1}},
        {"ccw_triangle_in_yz", {{0, 0, 0}, {0, 2, 0}, {0, 0, 2}}, {0, 1, 2}, {1, 0, 0}},
        {"two_vertices", square, {0, 2}, {0, 0, 1}},
        {"one_vertex", square, {1}, {0, 0, 1}},
        {"all_same_point", {{1, 2, 3}}, {0, 0, 0}, {0, 0, 1}},
        {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {0, 1, 2}, {0, 0, 1}},
        {"index_past_the_table", square, {0, 1, 4}, {0, 0, 1}},
        {"negative_index", square, {0, -1, 2}, {0, 0, 1}},
        {"index_far_outside", square, {2000000000, 1, 2}, {0, 0, 1}},
        // products overflow to infinity
        {"sum_overflows", {{0, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 0}}, {0, 1, 2}, {0, 0, 1}},
        // infinity minus infinity
        {"sum_not_a_number", {{3e38f, 3e38f, 0}, {-3e38f, -3e38f, 0}, {3e38f, -3e38f, 0}}, {0, 1, 2}, {0, 0, 1}},
        // the sum (0, 0, -1e38) is finite, its squared length is not
        {"length_overflows", {{0, 0, 0}, {0, 1e19f, 0}, {1e19f, 0, 0}}, {0, 1, 2}, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OBJECT *obj = new_object(c.verts);
        add_polygon(obj, c.vlist);
        ASSERT_EQ(gen_single_normals(obj), 1);
        ASSERT_EQ(obj->num_norms, 1u);
        expect_vector(obj->norms[0], c.normal);
        EXPECT_EQ(nlist_of(obj->elems[0]), std::vector<int32_t>{0});
        EXPECT_EQ(obj->elems[0].poly->flags & POLY_VNORMALS, 0u);
    }
}

// Newell's sum in single precision, each term rounded in order, normalised through a double
// square root: the expected values are computed here step by step with every rounding forced.
TEST_F(NormOps, single_precision_order_of_operations)
{
    const std::vector<VECTOR> verts = {
        {0.1f, 0.2f, 0.3f}, {1.7f, -0.4f, 0.25f}, {2.3f, 1.9f, -0.6f}, {0.8f, 2.6f, 0.45f}, {-0.9f, 1.1f, 0.15f}};
    const std::vector<int32_t> vlist = {0, 1, 2, 3, 4};

    float x = 0, y = 0, z = 0;
    for (size_t i = 0; i < vlist.size(); i++) {
        const VECTOR &p = verts[size_t(vlist[i])], &q = verts[size_t(vlist[(i + 1) % vlist.size()])];
        x = f32(x + f32(f32(p.y - q.y) * f32(p.z + q.z)));
        y = f32(y + f32(f32(p.z - q.z) * f32(p.x + q.x)));
        z = f32(z + f32(f32(p.x - q.x) * f32(p.y + q.y)));
    }
    const float sum = f32(f32(f32(x * x) + f32(y * y)) + f32(z * z));
    const double length = std::sqrt(double(sum));
    const VECTOR want = {float(double(x) / length), float(double(y) / length), float(double(z) / length)};

    OBJECT *obj = new_object(verts);
    add_polygon(obj, vlist);
    VECTOR n;
    EXPECT_EQ(calc_normal(obj, &obj->elems[0], &n), length);
    expect_vector(n, want);
    EXPECT_EQ(calc_norm(vlist.data(), int32_t(vlist.size()), obj->verts, &n), length);
    expect_vector(n, want);

    ASSERT_EQ(gen_single_normals(obj), 1);
    expect_vector(obj->norms[0], want);
}

TEST_F(NormOps, calc_normal_of_degenerate_and_outside_polygons_is_zero)
{
    struct Case {
        const char *name;
        std::vector<int32_t> vlist;
    };
    const Case cases[] = {{"collinear", {0, 2, 0}}, {"two_vertices", {1, 3}}, {"outside", {0, 1, 2, 4}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OBJECT *obj = new_object(square);
        add_polygon(obj, c.vlist);
        VECTOR n{7, 7, 7};
        EXPECT_EQ(calc_normal(obj, &obj->elems[0], &n), 0.0);
        expect_vector(n, {0, 0, 0});
    }
}

// A file's vertex normals stay; lines, points and polygons without data get nothing; computed
// normals follow those read, in element order.
TEST_F(NormOps, only_polygons_without_vertex_normals_gain_one)
{
    OBJECT *obj = new_object(square, 10);
    const VECTOR read[2] = {{1, 0, 0}, {0, 1, 0}};
    for (const VECTOR &r : read) ASSERT_EQ(add_normal(obj, &r), 1);

    int32_t ends[2] = {0, 1};
    POLY_DATA line{2, ends, nullptr, nullptr, 0, 0};
    add_polygon(obj, {0, 1, 2}, {0, 1, 0}, POLY_VNORMALS);  // 0
    add_other(obj, ELM_LINE, &line);                        // 1
    add_polygon(obj, {0, 3, 2, 1});                         // 2
    add_other(obj, ELM_POINT, &line);                       // 3
    add_other(obj, ELM_POLYGON, nullptr);                   // 4: stored without polygon data
    add_polygon(obj, {3, 2, 1, 0}, {1, 1, 1, 1}, POLY_VNORMALS);  // 5
    add_polygon(obj, {0, 1, 2, 3});                         // 6

    ASSERT_EQ(gen_single_normals(obj), 4);
    ASSERT_EQ(obj->num_norms, 4u);
    expect_vector(obj->norms[0], read[0]);
    expect_vector(obj->norms[1], read[1]);
    expect_vector(obj->norms[2], {0, 0, -1});
    expect_vector(obj->norms[3], {0, 0, 1});
    EXPECT_EQ(nlist_of(obj->elems[0]), (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(obj->elems[1].poly, nullptr);
    EXPECT_EQ(nlist_of(obj->elems[2]), std::vector<int32_t>{2});
    EXPECT_EQ(obj->elems[3].poly, nullptr);
    EXPECT_EQ(obj->elems[4].poly, nullptr);
    EXPECT_EQ(nlist_of(obj->elems[5]), (std::vector<int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(obj->elems[5].poly->flags & POLY_VNORMALS, POLY_VNORMALS);
    EXPECT_EQ(nlist_of(obj->elems[6]), std::vector<int32_t>{3});

    VECTOR untouched{7, 7, 7};
    EXPECT_EQ(calc_normal(obj, &obj->elems[1], &untouched), 0.0);
    expect_vector(untouched, {7, 7, 7});
}

TEST_F(NormOps, vertex_normals_everywhere_gain_nothing)
{
    OBJECT *obj = new_object(square);
    const VECTOR up{0, 0, 1};
    ASSERT_EQ(add_normal(obj, &up), 1);
    add_polygon(obj, {0, 1, 2}, {0, 0, 0}, POLY_VNORMALS);
    add_polygon(obj, {0, 2, 3}, {0, 0, 0}, POLY_VNORMALS);
    EXPECT_EQ(gen_single_normals(obj), 1);
    EXPECT_EQ(obj->num_norms, 1u);
    EXPECT_EQ(nlist_of(obj->elems[1]), (std::vector<int32_t>{0, 0, 0}));
}

// A polygon whose one-entry list is there already (a second pass, or a copy) gets a new normal
// and a new list; the old list is released.
TEST_F(NormOps, one_entry_nlist_is_replaced)
{
    OBJECT *obj = new_object(square);
    add_polygon(obj, {0, 1, 2, 3}, {7});
    ASSERT_EQ(nlist_of(obj->elems[0]), std::vector<int32_t>{7});
    ASSERT_EQ(gen_single_normals(obj), 1);
    EXPECT_EQ(nlist_of(obj->elems[0]), std::vector<int32_t>{0});
    ASSERT_EQ(gen_single_normals(obj), 2);
    EXPECT_EQ(nlist_of(obj->elems[0]), std::vector<int32_t>{1});
    expect_vector(obj->norms[1], {0, 0, 1});
}

// The one-entry lists of many polygons share the object's pooled storage, each a list of its own.
TEST_F(NormOps, face_normal_lists_of_many_polygons)
{
    OBJECT *obj = new_object(square);
    const int32_t count = 3000;
    for (int32_t i = 0; i < count; i++) add_polygon(obj, {0, 1, 2, 3}, i % 2 ? std::vector<int32_t>{7} : std::vector<int32_t>{});
    ASSERT_EQ(gen_single_normals(obj), count);
    for (int32_t i = 0; i < count; i++) {
        ASSERT_EQ(nlist_of(obj->elems[i]), std::vector<int32_t>{i});
        EXPECT_GT(pdms_pooled_room(obj, obj->elems[i].poly->nlist), 0u);
    }
}

// The pass stops at the polygon it cannot serve and returns minus the normals it holds then;
// later polygons keep what they had.
TEST_F(NormOps, out_of_memory_stops_the_pass)
{
    struct Case {
        const char *name;
        uint32_t max_norms;
        uint64_t skip;  // allocations that succeed before the one that fails
        int result;
        uint32_t num_norms;
        bool first_has_nlist;
    };
    const Case cases[] = {
        // the first one-entry list cannot be made: its normal is appended, its old list is gone
        {"nlist", 4, 0, -1, 1, false},
        // the first polygon is served, the normals table cannot grow for the second
        {"normals_table", 1, 1, -1, 1, true},
        // the normals table cannot be made at all
        {"no_normals_table", 0, 0, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OBJECT *obj = new_object(square, c.max_norms);
        add_polygon(obj, {0, 1, 2, 3}, {9});
        add_polygon(obj, {0, 1, 2, 3});
        pdms_fail_allocations(c.skip, 1);
        EXPECT_EQ(gen_single_normals(obj), c.result);
        pdms_fail_allocations(0, 0);
        EXPECT_EQ(obj->num_norms, c.num_norms);
        if (c.first_has_nlist)
            EXPECT_EQ(nlist_of(obj->elems[0]), std::vector<int32_t>{c.num_norms ? 0 : 9});
        else
            EXPECT_EQ(obj->elems[0].poly->nlist, nullptr);
        EXPECT_EQ(obj->elems[1].poly->nlist, nullptr);
    }
}

// Smooth normals: the pair normals in the order of first use, then the face normals in table
// order; every value typed from the geometry.
TEST_F(NormOps, smooth_normals)
{
    struct Polygon {
        std::vector<int32_t> vlist;
        int32_t smth_grp;
        std::vector<int32_t> nlist = {};  // the file's
        uint32_t flags = 0;
    };
    struct Case {
        const char *name;
        std::vector<VECTOR> verts;
        std::vector<VECTOR> read;  // normals of the file
        std::vector<Polygon> polygons;
        int one_surface;
        std::vector<VECTOR> normals;  // the whole table afterwards
        std::vector<std::vector<int32_t>> nlists;
    };
    const float r2 = float(1 / std::sqrt(2.0)), r3 = float(1 / std::sqrt(3.0)), r6 = float(1 / std::sqrt(6.0)),
                two_r6 = float(2 / std::sqrt(6.0));
    const std::vector<VECTOR> wedge = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
    const Case cases[] = {
        // (0, 0, 1) and (-1, -1, 1) share the corners 1 and 2
        {"one_surface_joins_every_group", wedge, {}, {{{0, 1, 2}, 0}, {{1, 3, 2}, 7}}, 1,
         {{0, 0, 1}, {-r6, -r6, two_r6}, {-r6, -r6, two_r6}, {-r3, -r3, r3}}, {{0, 1, 2}, {1, 3, 2}}},
        {"group_0_is_flat", wedge, {}, {{{0, 1, 2}, 0}, {{1, 3, 2}, 7}}, 0,
         {{-r3, -r3, r3}, {-r3, -r3, r3}, {-r3, -r3, r3}, {0, 0, 1}}, {{3}, {0, 1, 2}}},
        // (0, 0, 1) and (1, 0, 0) at vertex 0, which the second polygon names twice
        {"vertex_named_twice_counts_once", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 1}}, {},
         {{{0, 1, 2}, 1}, {{0, 2, 3, 0}, 1}}, 0, {{r2, 0, r2}, {0, 0, 1}, {r2, 0, r2}, {1, 0, 0}},
         {{0, 1, 2}, {0, 2, 3, 0}}},
        // the file's normals first, the smooth ones next, the flat polygons' last in table order;
        // a polygon with vertex normals keeps them and adds nothing to its group
        {"file_smooth_then_face_normals", square, {{1, 0, 0}},
         {{{0, 1, 2}, 0}, {{0, 1, 2, 3}, 5}, {{0, 3, 2}, 0, {9}}, {{1, 2, 3}, 5, {0, 0, 0}, POLY_VNORMALS}}, 0,
         {{1, 0, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, -1}},
         {{5}, {1, 2, 3, 4}, {6}, {0, 0, 0}}},
        // a polygon outside the vertex table shares nothing and faces +z
        {"outside_the_vertex_table", wedge, {}, {{{1, 3, 2}, 1}, {{1, 3, 9}, 1}}, 0,
         {{-r3, -r3, r3}, {-r3, -r3, r3}, {-r3, -r3, r3}, {0, 0, 1}}, {{0, 1, 2}, {3}}},
        // the sum (0, 0, inf) has no direction: the corners take the face normal, which faces +z
        {"sum_not_finite", {{0, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 0}}, {}, {{{0, 1, 2}, 1}}, 0, {{0, 0, 1}},
         {{0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OBJECT *obj = new_object(c.verts);
        for (const VECTOR &r : c.read) ASSERT_EQ(add_normal(obj, &r), 1);
        for (const Polygon &p : c.polygons) add_polygon(obj, p.vlist, p.nlist, p.flags, p.smth_grp);
        ASSERT_EQ(gen_smooth_normals(obj, c.one_surface), int(c.normals.size()));
        ASSERT_EQ(obj->num_norms, c.normals.size());
        for (size_t k = 0; k < c.normals.size(); k++) {
            SCOPED_TRACE(k);
            expect_vector(obj->norms[k], c.normals[k]);
        }
        for (size_t i = 0; i < c.nlists.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(nlist_of(obj->elems[i]), c.nlists[i]);
        }
        free_pdms();
    }
}

// A cone of forty triangles around one vertex, each in a group of its own: forty pairs at the
// apex, more than one per vertex in all. Each pair normal is its polygon's face normal.
TEST_F(NormOps, smooth_normals_of_many_groups_at_one_vertex)
{
    const int32_t count = 40;
    std::vector<VECTOR> verts = {{0, 0, 1}};
    for (int32_t i = 0; i < count; i++) {
        const double angle = 2 * M_PI * i / count;
        verts.push_back({float(std::cos(angle)), float(std::sin(angle)), 0});
    }
    OBJECT *obj = new_object(verts);
    for (int32_t i = 0; i < count; i++) add_polygon(obj, {0, 1 + i, 1 + (i + 1) % count}, {}, 0, 1 + i);
    ASSERT_EQ(gen_smooth_normals(obj, 0), 3 * count);
    for (int32_t i = 0; i < count; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(nlist_of(obj->elems[i]), (std::vector<int32_t>{3 * i, 3 * i + 1, 3 * i + 2}));
        VECTOR face;
        calc_normal(obj, &obj->elems[i], &face);
        for (int32_t k = 0; k < 3; k++) expect_vector(obj->norms[3 * i + k], face);
    }
}

// Out of memory, the smooth pass stops like the face normal pass; before any normal is appended
// it changes nothing.
TEST_F(NormOps, out_of_memory_stops_the_smooth_pass)
{
    struct Case {
        const char *name;
        uint32_t max_norms;
        uint64_t skip;  // allocations that succeed before the one that fails
        int result;
        uint32_t num_norms;
    };
    const Case cases[] = {
        {"vertex_heads", 8, 0, 0, 0},
        {"pair_table", 8, 1, 0, 0},
        // the four pair normals are appended; the smoothed polygon's list cannot be made
        {"per_corner_list", 8, 2, -4, 4},
        {"normals_table", 0, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OBJECT *obj = new_object(square, c.max_norms);
        add_polygon(obj, {0, 1, 2, 3}, {9}, 0, 1);
        add_polygon(obj, {0, 1, 2, 3});
        pdms_fail_allocations(c.skip, 1);
        EXPECT_EQ(gen_smooth_normals(obj, 0), c.result);
        pdms_fail_allocations(0, 0);
        EXPECT_EQ(obj->num_norms, c.num_norms);
        EXPECT_EQ(nlist_of(obj->elems[0]), std::vector<int32_t>{9});
        EXPECT_EQ(obj->elems[1].poly->nlist, nullptr);
        free_pdms();
    }
}

TEST_F(NormOps, normalize_vector)
{
    VECTOR v{3, 0, 4};
    EXPECT_EQ(normalize_vector(&v), 5.0);
    expect_vector(v, {0.6f, 0, 0.8f});

    VECTOR zero{0, 0, 0};
    EXPECT_EQ(normalize_vector(&zero), 0.0);
    expect_vector(zero, {0, 0, 0});

    // (1 + 2^-24) + 2^-24 is 1 in single precision; summed the other way round, or in double
    // precision, it is not
    VECTOR skewed{1, 0x1p-12f, 0x1p-12f};
    EXPECT_EQ(normalize_vector(&skewed), 1.0);
    expect_vector(skewed, {1, 0x1p-12f, 0x1p-12f});

    // squares below the single-precision range sum to zero: the vector stays as it was
    VECTOR tiny{1e-30f, 0, 0};
    EXPECT_EQ(normalize_vector(&tiny), 0.0);
    expect_vector(tiny, {1e-30f, 0, 0});
}

TEST_F(NormOps, dot_prod_and_vector_default)
{
    // 1e8 + 1 is 1e8 in single precision, so the sum is 0, not 1
    const VECTOR a{1e8f, 1, -1e8f}, b{1, 1, 1};
    EXPECT_EQ(dot_prod(&a, &b), 0.0);
    const VECTOR c{1, 2, 3}, d{4, -5, 6};
    EXPECT_EQ(dot_prod(&c, &d), 12.0);

    VECTOR v{1, 2, 3};
    vector_default(&v);
    expect_vector(v, {0, 0, 0});
}

TEST_F(NormOps, set_plane_eq)
{
    struct Case {
        const char *name;
        int level;
        VECTOR point, normal;
        float plane[4];
        const char *message;
    };
    const Case cases[] = {
        {"quiet", 0, {0, 0, 2}, {0, 0, 1}, {0, 0, 1, -2}, ""},
        {"verbose", 1, {0, 0, 2}, {0, 0, 1}, {0, 0, 1, -2},
         "set_plane_eq: vertice 0.000000 0.000000 2.000000 yielding planar eq 0.000000 0.000000 1.000000 "
         "-2.000000\n"},
        {"tilted", 1, {1, 2, 3}, {0.5f, -0.25f, 2}, {0.5f, -0.25f, 2, -6},
         "set_plane_eq: vertice 1.000000 2.000000 3.000000 yielding planar eq 0.500000 -0.250000 2.000000 "
         "-6.000000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pdms_verbose = c.level;
        float plane[4] = {9, 9, 9, 9};
        testing::internal::CaptureStderr();
        set_plane_eq(&c.point, &c.normal, plane);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        for (int i = 0; i < 4; i++) EXPECT_TRUE(same_bits(plane[i], c.plane[i])) << i << ": " << plane[i];
    }
}
