// The face-set order of models whose elements come in runs of one group and material, as a model
// made part after part does: runs long and short, in key order and out of it, with elements left
// out between them, and runs that turn short part of the way through, on one thread and several;
// the order is the stable sort by key every time, and running out of memory stops the sort at the
// same allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <malloc.h>

#include "iv/face_set_order.h"
#include "pdms/pdms.h"
#include "run_models.h"

using namespace pdms;
using namespace run_models;

namespace {

// Blocks come from malloc filled with a byte that is no key here, so that a key the sort never
// wrote is not taken for one that an earlier sort left in the same block.
class FaceSetOrderRuns : public ::testing::Test {
protected:
    void SetUp() override { mallopt(M_PERTURB, 0x21); }
    void TearDown() override
    {
        mallopt(M_PERTURB, 0);
        pdms_fail_allocations(0, 0);
        iv::set_parallel_sort(0);
        free_pdms();
    }
};

}  // namespace

TEST_F(FaceSetOrderRuns, stable_sort_by_key)
{
    struct MODE { const char *name; int group_sep, mtl_sep; };
    const MODE modes[] = {{"groups and materials", 1, 1}, {"groups", 1, 0}, {"materials", 0, 1}};
    for (const MODEL &model : models)
        for (const MODE &mode : modes)
            for (int threads : {1, 2, 3, 8}) {
                SCOPED_TRACE(std::string(model.name) + ", " + mode.name + ", " + std::to_string(threads) + " threads");
                OBJECT *obj = run_model(model.groups, model.materials, model.runs);
                iv::set_parallel_sort(1, threads);
                iv::BUCKETS buckets;
                ASSERT_TRUE(iv::sort_face_sets(obj, mode.group_sep, mode.mtl_sep, &buckets));
                EXPECT_EQ(std::vector<uint32_t>(buckets.order, buckets.order + buckets.count),
                          stable_order(obj, mode.group_sep, mode.mtl_sep));
                free_pdms();
            }
}

// The sort takes two of the store's allocations, whether it sorts runs or elements: the first
// failing or the second fails the sort, and none after them is the sort's.
TEST_F(FaceSetOrderRuns, stops_at_the_same_allocations)
{
    for (const MODEL &model : models)
        for (int threads : {1, 4})
            for (uint64_t skip : {0u, 1u, 2u}) {
                SCOPED_TRACE(std::string(model.name) + ", " + std::to_string(threads) + " threads, " +
                             std::to_string(skip) + " allocations before the failure");
                OBJECT *obj = run_model(model.groups, model.materials, model.runs);
                iv::set_parallel_sort(1, threads);
                iv::BUCKETS buckets;
                pdms_fail_allocations(skip, 1000);
                const bool sorted = iv::sort_face_sets(obj, 1, 1, &buckets);
                pdms_fail_allocations(0, 0);
                EXPECT_EQ(sorted, skip >= 2);
                if (sorted) {
                    EXPECT_EQ(std::vector<uint32_t>(buckets.order, buckets.order + buckets.count),
                              stable_order(obj, 1, 1));
                }
                free_pdms();
            }
}
