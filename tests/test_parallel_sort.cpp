// The face-set order shared out over threads is the order of one thread: the same polygon
// indices, stable within each bucket, in every separation mode, and on running out of memory the
// same failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iv/face_set_order.h"
#include "pdms/pdms.h"

using namespace pdms;

namespace {

class ParallelSort : public ::testing::Test {
protected:
    void TearDown() override
    {
        pdms_fail_allocations(0, 0);
        iv::set_parallel_sort(0);
        free_pdms();
    }
};

// Elements from a fixed seed: polygons (some without vertex data), lines and points with and
// without their vertex lists, in groups and materials that exist and some that do not.
OBJECT *mixed_model(uint32_t elements, uint32_t groups, uint32_t materials)
{
    uint64_t seed = 977;
    auto next = [&seed](uint32_t below) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return uint32_t((seed >> 33) % below);
    };
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object(nullptr, &sizes);
    for (uint32_t g = 0; g < groups; g++)
        EXPECT_GE(add_group_name(obj, ("g" + std::to_string(g)).c_str()), 0);
    for (uint32_t m = 0; m < materials; m++) {
        std::string name = "m" + std::to_string(m);
        MATERIAL mat{};
        mat.name = name.data();
        EXPECT_GE(add_material(obj, &mat), 0);
    }
    for (int i = 0; i < 3; i++) {
        VERTEX v{float(i), float(i * i), 0, 1.0f, -1, 0, 0};
        EXPECT_EQ(add_vert(obj, &v), 1);
    }
    int32_t corners[3] = {0, 1, 2};
    for (uint32_t i = 0; i < elements; i++) {
        POLY_DATA poly{3, corners, nullptr, nullptr, 0, 0};
        ELEMENT e{ELM_POLYGON, &poly, nullptr, int32_t(next(materials + 3)) - 1, -1,
                  int32_t(next(groups + 3)) - 1, nullptr, 0, 0};
        switch (next(12)) {
        case 0: e.poly = nullptr; break;
        case 1: e.type = ELM_LINE; e.poly = nullptr; break;
        case 2: e.type = ELM_POINT; e.poly = nullptr; break;
        default: break;
        }
        EXPECT_EQ(add_element(obj, &e), 1);
        if (e.type != ELM_POLYGON && next(3) != 0) {
            EXPECT_EQ(add_elm_verts(obj, obj->num_elems - 1, e.type == ELM_LINE ? 2 : 1, corners), 1);
        }
    }
    return obj;
}

struct OUTCOME {
    bool sorted;
    std::vector<uint32_t> order;
};

OUTCOME sort(uint32_t elements, uint32_t groups, uint32_t materials, int group_sep, int mtl_sep,
             int threads, uint64_t skip = 0, uint64_t failures = 0)
{
    OBJECT *obj = mixed_model(elements, groups, materials);
    iv::set_parallel_sort(1, threads);
    iv::BUCKETS buckets;
    pdms_fail_allocations(skip, failures);
    OUTCOME out;
    out.sorted = iv::sort_face_sets(obj, group_sep, mtl_sep, &buckets);
    pdms_fail_allocations(0, 0);
    if (out.sorted)
        out.order.assign(buckets.order, buckets.order + buckets.count);
    free_pdms();
    return out;
}

TEST_F(ParallelSort, same_order_as_one_thread)
{
    struct MODE { const char *name; int group_sep, mtl_sep; };
    const MODE modes[] = {{"groups and materials", 1, 1}, {"groups", 1, 0}, {"materials", 0, 1}};
    struct SIZE { uint32_t elements, groups, materials; };
    const SIZE sizes[] = {{1, 1, 1}, {7, 2, 3}, {3001, 5, 4}, {20000, 40, 9}, {20000, 3, 0}};
    for (const MODE &mode : modes)
        for (const SIZE &size : sizes) {
            const OUTCOME alone =
                sort(size.elements, size.groups, size.materials, mode.group_sep, mode.mtl_sep, 1);
            ASSERT_TRUE(alone.sorted);
            for (int threads : {2, 3, 5, 8}) {
                SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(size.elements) +
                             " elements, " + std::to_string(threads) + " threads");
                const OUTCOME shared = sort(size.elements, size.groups, size.materials,
                                            mode.group_sep, mode.mtl_sep, threads);
                EXPECT_TRUE(shared.sorted);
                EXPECT_EQ(shared.order, alone.order);
            }
        }
}

// The store's allocations of the sort fail at the same points whichever way it is done.
TEST_F(ParallelSort, out_of_memory_as_one_thread)
{
    for (uint64_t skip : {0, 1, 2, 3}) {
        SCOPED_TRACE("allocations before the failing one: " + std::to_string(skip));
        const OUTCOME alone = sort(20000, 40, 9, 1, 1, 1, skip, 1);
        const OUTCOME shared = sort(20000, 40, 9, 1, 1, 5, skip, 1);
        EXPECT_EQ(shared.sorted, alone.sorted);
        EXPECT_EQ(shared.order, alone.order);
    }
}

}  // namespace
