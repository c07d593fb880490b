// The normals passes shared out over threads give what the one-thread passes give: the same
// values bit for bit, in the same table order, the same lists, and on running out of memory the
// same stop, result and messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "normals_runs.h"
#include "pdms/pdms.h"

using namespace pdms;
using namespace normals_runs;

namespace {

class ParallelNormals : public normals_runs::Fixture {};

int single(OBJECT *obj) { return gen_single_normals(obj); }
int smooth(OBJECT *obj) { return gen_smooth_normals(obj, 0); }
int one_surface(OBJECT *obj) { return gen_smooth_normals(obj, 1); }

void expect_same(const OUTCOME &shared, const OUTCOME &alone)
{
    EXPECT_EQ(shared.result, alone.result);
    EXPECT_EQ(shared.messages, alone.messages);
    EXPECT_EQ(shared.max_norms, alone.max_norms);
    EXPECT_TRUE(shared.norm_bits == alone.norm_bits);
    EXPECT_TRUE(shared.lists == alone.lists);
}

struct PASS {
    const char *name;
    int (*pass)(OBJECT *);
};
const PASS passes[] = {{"single", single}, {"smooth", smooth}, {"one_surface", one_surface}};

}  // namespace

// Tables split into parts of every size from one element up, over two to five threads.
TEST_F(ParallelNormals, same_as_one_thread)
{
    for (const PASS &p : passes) {
        SCOPED_TRACE(p.name);
        for (uint32_t polygons : {1u, 7u, 3001u, 20000u}) {
            SCOPED_TRACE(polygons);
            const OUTCOME alone = run(p.pass, polygons, UINT32_MAX, 1, 0, 0);
            ASSERT_GT(alone.result, 0);
            for (int threads : {2, 3, 5})
                expect_same(run(p.pass, polygons, 1, threads, 0, 0), alone);
        }
    }
}

// An allocation failing at each point of the pass in turn, or every one from there on.
TEST_F(ParallelNormals, same_when_memory_runs_out)
{
    const uint32_t polygons = 7000;
    for (const PASS &p : passes) {
        SCOPED_TRACE(p.name);
        for (uint64_t skip : {0u, 1u, 2u, 3u, 4u, 6u, 9u, 17u, 40u}) {
            for (uint64_t failures : {uint64_t(1), UINT64_MAX}) {
                SCOPED_TRACE("skip " + std::to_string(skip) + ", failures " + std::to_string(failures));
                const OUTCOME alone = run(p.pass, polygons, UINT32_MAX, 1, skip, failures);
                expect_same(run(p.pass, polygons, 1, 4, skip, failures), alone);
            }
        }
    }
}
