// Sums scaled to unit length one at a time, two at once and four at once give the same bits:
// each component divided in double precision by the square root of the single-precision sum of
// squares, +z where that sum is 0, infinite or a NaN; whatever place in a group of lanes a sum
// takes, and through the normal pass as through calc_normal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "pdms/unit_normals.h"
#include "seeded.h"

using namespace pdms;

namespace {

const int WAYS[] = {1, 2, 4};

class UnitNormals : public ::testing::Test {
protected:
    void TearDown() override
    {
        set_unit_scaling(0);
        free_pdms();
    }
};

std::vector<uint32_t> bits_of(const VECTOR &n)
{
    uint32_t bits[3];
    std::memcpy(bits, &n, sizeof bits);
    return {bits[0], bits[1], bits[2]};
}

VECTOR scaled(const VECTOR &n)
{
    float s = n.x * n.x + n.y * n.y;
    s = s + n.z * n.z;
    const double sum = s;
    if (sum == 0.0 || !std::isfinite(sum)) return {0.0f, 0.0f, 1.0f};
    const double length = std::sqrt(sum);
    return {float(n.x / length), float(n.y / length), float(n.z / length)};
}

const float MAX = 3.40282347e38f, DENORMAL = 1e-42f;

const std::vector<VECTOR> sums = {
    {0, 0, 0},
    {-0.0f, -0.0f, -0.0f},
    {-0.0f, 0, 2},
    {0, -3, 0},
    {1, 2, 3},
    {-1e-3f, 5e-4f, -2e-5f},
    {1.5e19f, 1.5e19f, 1.5e19f},    // the sum of squares overflows
    {MAX, 0, 0},
    {INFINITY, 1, 1},
    {NAN, 0, 1},
    {0, NAN, 0},
    {DENORMAL, DENORMAL, DENORMAL}, // the squares underflow to 0
    {1e-19f, 0, 0},                 // the square is the least normal number, or near it
    {3e-20f, -4e-20f, 0},
    {123456.7f, -0.001f, 9e9f},
    {0.3f, 0.4f, 0.5f},
};

}  // namespace

TEST_F(UnitNormals, every_way_gives_the_bits_of_one_at_a_time)
{
    // every sum at every place of a group of four, in stretches of every length up to nine
    for (int way : WAYS) {
        if (!set_unit_scaling(way)) continue;
        for (size_t k = 0; k < sums.size(); k++) {
            for (uint32_t count = 1; count <= 9; count++) {
                for (uint32_t at = 0; at < count; at++) {
                    SCOPED_TRACE("way " + std::to_string(way) + ", sum " + std::to_string(k) + " at " +
                                 std::to_string(at) + " of " + std::to_string(count));
                    std::vector<VECTOR> v(count);
                    for (uint32_t j = 0; j < count; j++) v[j] = sums[(k + 3 * j) % sums.size()];
                    v[at] = sums[k];
                    std::vector<VECTOR> expected;
                    for (const VECTOR &n : v) expected.push_back(scaled(n));
                    scale_to_unit(v.data(), count);
                    for (uint32_t j = 0; j < count; j++) {
                        ASSERT_EQ(bits_of(v[j]), bits_of(expected[j])) << "entry " << j;
                        ASSERT_EQ(bits_of(unit_normal(sums[(k + 3 * j) % sums.size()])),
                                  bits_of(scaled(sums[(k + 3 * j) % sums.size()])));
                    }
                }
            }
        }
    }
}

TEST_F(UnitNormals, seeded_sums_of_every_scale)
{
    SEEDED next{4711};
    const float scales[] = {1.0f, 1e-30f, 1e-12f, 1e12f, 1e19f, 1e30f};
    std::vector<VECTOR> v(10001);
    for (VECTOR &n : v) {
        const float scale = scales[next(6)];
        auto coord = [&] { return scale * (float(next(200001)) - 100000.0f) / 777.0f; };
        n = {coord(), coord(), coord()};
    }
    std::vector<std::vector<uint32_t>> expected;
    for (const VECTOR &n : v) expected.push_back(bits_of(scaled(n)));
    for (int way : WAYS) {
        if (!set_unit_scaling(way)) continue;
        std::vector<VECTOR> w = v;
        scale_to_unit(w.data(), uint32_t(w.size()));
        for (size_t j = 0; j < w.size(); j++) ASSERT_EQ(bits_of(w[j]), expected[j]) << "way " << way << ", entry " << j;
    }
}

// The normal pass in every way: calc_normal's normal for each polygon, +z without a direction.
TEST_F(UnitNormals, normal_pass_gives_the_normals_of_calc_normal)
{
    for (int way : WAYS) {
        if (!set_unit_scaling(way)) continue;
        SCOPED_TRACE("way " + std::to_string(way));
        OBJ_SIZES sizes{};
        OBJECT *obj = gen_object(nullptr, &sizes);
        SEEDED next{1234};
        const float scales[] = {1.0f, 1e-30f, 1e-20f, 1e12f, 1e20f, 3e38f};
        for (int k = 0; k < 200; k++) {
            const float scale = scales[next(6)];
            auto coord = [&] { return scale * (float(next(20001)) - 10000.0f) / 999.0f; };
            VERTEX v{coord(), coord(), coord(), 1.0f, -1, 0, 0};
            ASSERT_EQ(add_vert(obj, &v), 1);
        }
        // mostly triangles, some with a corner named twice or outside the table, some polygons
        for (int k = 0; k < 5000; k++) {
            std::vector<int32_t> vlist(next(5) == 0 ? 4 + next(6) : 3);
            for (int32_t &v : vlist) v = int32_t(next(200));
            if (next(50) == 0) vlist[1] = vlist[0];
            if (next(100) == 0) vlist[2] = 1 << 20;
            POLY_DATA poly{int32_t(vlist.size()), vlist.data(), nullptr, nullptr, 0, 0};
            ELEMENT e{ELM_POLYGON, &poly, nullptr, -1, -1, 0, nullptr, 0, 0};
            ASSERT_EQ(add_element(obj, &e), 1);
        }
        std::vector<std::vector<uint32_t>> expected;
        for (uint32_t i = 0; i < obj->num_elems; i++) {
            VECTOR n;
            const double length = calc_normal(obj, &obj->elems[i], &n);
            if (length == 0.0 || !std::isfinite(length)) n = {0.0f, 0.0f, 1.0f};
            expected.push_back(bits_of(n));
        }
        ASSERT_EQ(gen_single_normals(obj), int(obj->num_elems));
        for (uint32_t i = 0; i < obj->num_elems; i++)
            ASSERT_EQ(bits_of(obj->norms[obj->elems[i].poly->nlist[0]]), expected[i]) << "element " << i;
        free_pdms();
    }
}

TEST_F(UnitNormals, ways_the_processor_lacks_are_refused)
{
    EXPECT_TRUE(set_unit_scaling(0));
    EXPECT_TRUE(set_unit_scaling(1));
    EXPECT_FALSE(set_unit_scaling(3));
    EXPECT_FALSE(set_unit_scaling(8));
}
