// The keys of the face-set order read by the normal pass a stretch at a time: the sort from them
// gives the order of the sort alone, and where the pass did not read the whole table (it handed
// over to the adds one by one, ran out of memory, ran on several threads or did not run) or read
// it for another separation, the sort reads the table itself. Running out of memory stops the
// sort at the same allocations.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iv/face_set_order.h"
#include "pdms/normals_along.h"
#include "pdms/pdms.h"
#include "run_models.h"
#include "sort_models.h"

using namespace pdms;
using namespace run_models;

namespace {

class FaceSetKeysAhead : public ::testing::Test {
protected:
    void TearDown() override
    {
        pdms_fail_allocations(0, 0);
        set_parallel_normals(0);
        free_pdms();
    }
};

struct MODE { const char *name; int group_sep, mtl_sep; };
const MODE modes[] = {{"groups and materials", 1, 1}, {"groups", 1, 0}, {"materials", 0, 1}};

std::vector<uint32_t> sorted(const OBJECT *obj, int group_sep, int mtl_sep, iv::KEYS_READ_AHEAD *ahead)
{
    iv::BUCKETS buckets;
    EXPECT_TRUE(iv::sort_face_sets(obj, group_sep, mtl_sep, &buckets, ahead));
    return std::vector<uint32_t>(buckets.order, buckets.order + buckets.count);
}

}  // namespace

TEST_F(FaceSetKeysAhead, same_order_as_the_sort_alone)
{
    for (const MODEL &model : models)
        for (const MODE &mode : modes) {
            SCOPED_TRACE(std::string(model.name) + ", " + mode.name);
            OBJECT *obj = run_model(model.groups, model.materials, model.runs);
            iv::KEYS_READ_AHEAD ahead(obj, mode.group_sep, mode.mtl_sep);
            int32_t most_corners;
            ASSERT_GE(gen_single_normals(obj, &most_corners, ahead.along()), 0);
            EXPECT_EQ(sorted(obj, mode.group_sep, mode.mtl_sep, &ahead), stable_order(obj, mode.group_sep, mode.mtl_sep));
            free_pdms();
        }
    // keys of every element at random, which the reading puts in its table
    for (const MODE &mode : modes) {
        SCOPED_TRACE(std::string("mixed, ") + mode.name);
        OBJECT *obj = mixed_model(20000, 40, 9);
        const std::vector<uint32_t> alone = sorted(obj, mode.group_sep, mode.mtl_sep, nullptr);
        iv::KEYS_READ_AHEAD ahead(obj, mode.group_sep, mode.mtl_sep);
        int32_t most_corners;
        ASSERT_GT(gen_single_normals(obj, &most_corners, ahead.along()), 0);
        EXPECT_EQ(sorted(obj, mode.group_sep, mode.mtl_sep, &ahead), alone);
        free_pdms();
    }
}

TEST_F(FaceSetKeysAhead, sort_reads_the_table_where_the_pass_did_not)
{
    const MODEL &model = models[9];  // runs that turn short part of the way
    ASSERT_EQ(std::string(model.name), "runs that turn short part of the way");
    struct CASE {
        const char *name;
        int read_group_sep, read_mtl_sep;
        enum { ONE_PASS, HANDED_OVER, OUT_OF_MEMORY, THREE_THREADS, SMOOTH } pass;
    };
    const CASE cases[] = {
        {"read for groups only", 1, 0, CASE::ONE_PASS},
        {"read for materials only", 0, 1, CASE::ONE_PASS},
        {"a polygon that has a list hands over", 1, 1, CASE::HANDED_OVER},
        {"memory runs out in the pass", 1, 1, CASE::OUT_OF_MEMORY},
        {"on three threads", 1, 1, CASE::THREE_THREADS},
        {"smooth normals", 1, 1, CASE::SMOOTH},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        OBJECT *obj = run_model(model.groups, model.materials, model.runs);
        iv::KEYS_READ_AHEAD ahead(obj, c.read_group_sep, c.read_mtl_sep);
        int32_t most_corners;
        switch (c.pass) {
        case CASE::HANDED_OVER: {
            int32_t *list = static_cast<int32_t *>(pdms_malloc(sizeof(int32_t)));
            list[0] = 0;
            obj->elems[obj->num_elems / 2].poly->nlist = list;
            EXPECT_GT(gen_single_normals(obj, &most_corners, ahead.along()), 0);
            break;
        }
        case CASE::OUT_OF_MEMORY:
            pdms_fail_allocations(3, 1000000);
            EXPECT_LT(gen_single_normals(obj, &most_corners, ahead.along()), 0);
            pdms_fail_allocations(0, 0);
            break;
        case CASE::THREE_THREADS:
            set_parallel_normals(1, 3);
            EXPECT_GT(gen_single_normals(obj, &most_corners, ahead.along()), 0);
            break;
        case CASE::SMOOTH:
            EXPECT_GT(gen_smooth_normals(obj, 1), 0);
            break;
        default:
            EXPECT_GT(gen_single_normals(obj, &most_corners, ahead.along()), 0);
        }
        EXPECT_EQ(sorted(obj, 1, 1, &ahead), stable_order(obj, 1, 1));
        free_pdms();
        set_parallel_normals(0);
    }
}

TEST_F(FaceSetKeysAhead, stops_at_the_same_allocations)
{
    for (const MODEL &model : models)
        for (uint64_t skip : {0u, 1u, 2u}) {
            SCOPED_TRACE(std::string(model.name) + ", " + std::to_string(skip) + " allocations before the failure");
            OBJECT *obj = run_model(model.groups, model.materials, model.runs);
            iv::KEYS_READ_AHEAD ahead(obj, 1, 1);
            int32_t most_corners;
            ASSERT_GE(gen_single_normals(obj, &most_corners, ahead.along()), 0);
            iv::BUCKETS buckets;
            pdms_fail_allocations(skip, 1000);
            const bool done = iv::sort_face_sets(obj, 1, 1, &buckets, &ahead);
            pdms_fail_allocations(0, 0);
            EXPECT_EQ(done, skip >= 2);
            if (done) {
                EXPECT_EQ(std::vector<uint32_t>(buckets.order, buckets.order + buckets.count), stable_order(obj, 1, 1));
            }
            free_pdms();
        }
}
