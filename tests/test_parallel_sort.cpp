// The face-set order shared out over threads is the order of one thread: the same polygon
// indices, stable within each bucket, in every separation mode, and on running out of memory the
// same failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iv/face_set_order.h"
#include "pdms/pdms.h"
#include "sort_models.h"

using namespace pdms;

namespace {

// Each case sorts freshly built, identical models through sort(), first on one thread for the
// reference and then on several, and compares the two outcomes. The thread setting outlives a
// sort() call, so TearDown puts it back even when an ASSERT leaves a test early.
class ParallelSort : public ::testing::Test {
protected:
    void TearDown() override
    {
        pdms_fail_allocations(0, 0);
        iv::set_parallel_sort(0);
        free_pdms();
    }
};

// After a failed sort the order stays empty, so two failed outcomes compare equal.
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
    // Armed only once the model is built, so skip counts from the sort's own allocations: skip 2
    // with failures 1 lets two succeed and fails the third.
    pdms_fail_allocations(skip, failures);
    OUTCOME out;
    out.sorted = iv::sort_face_sets(obj, group_sep, mtl_sep, &buckets);
    pdms_fail_allocations(0, 0);
    // Copied out before free_pdms(), so that the outcome can be compared after the store is gone.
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
    // One and seven elements leave fewer elements than threads in some runs, and 3001 divides
    // evenly by none of the thread counts.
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
    // Success is not ruled out: where a skip passes the sort's last allocation, two complete
    // orders are compared.
    for (uint64_t skip : {0, 1, 2, 3}) {
        SCOPED_TRACE("allocations before the failing one: " + std::to_string(skip));
        const OUTCOME alone = sort(20000, 40, 9, 1, 1, 1, skip, 1);
        const OUTCOME shared = sort(20000, 40, 9, 1, 1, 5, skip, 1);
        EXPECT_EQ(shared.sorted, alone.sorted);
        EXPECT_EQ(shared.order, alone.order);
    }
}

}  // namespace
