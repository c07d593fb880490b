// The face normals settled in bulk give what the adds one polygon at a time give: the same
// normals bit for bit in the same places, the same lists, the same growths of the table, and on
// running out of memory the same stop and result; also where elements share one polygon record.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "normals_runs.h"
#include "pdms/pdms.h"

using namespace pdms;
using normals_runs::OUTCOME;

namespace {

class NormalsInBulk : public normals_runs::Fixture {};

int single(OBJECT *obj) { return gen_single_normals(obj); }

// One by one: at level 3, where every add traces itself; in bulk: at level 1.
// The models: polygons without lists, some sharing a record, and some with an old list too
// (which the adds one by one release in their order).
enum MODEL { PLAIN, SHARING, OLD_LISTS };
const char *const model_names[] = {" plain", " sharing", " old lists"};

OUTCOME run(uint32_t polygons, MODEL model, bool one_by_one, int threads, uint64_t skip, uint64_t failures)
{
    return normals_runs::run(single, polygons, 1, threads, skip, failures, model == OLD_LISTS, model != PLAIN,
                             one_by_one ? 3 : 1);
}

// The table's REALLOC lines among the messages.
std::string growths(const std::string &messages)
{
    std::istringstream lines(messages);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("REALLOC: added", 0) == 0 || line.rfind("REALLOC: could not", 0) == 0)
            kept += line + "\n";
    return kept;
}

void expect_same(const OUTCOME &bulk, const OUTCOME &one_by_one)
{
    EXPECT_EQ(bulk.result, one_by_one.result);
    EXPECT_EQ(growths(bulk.messages), growths(one_by_one.messages));
    EXPECT_EQ(bulk.max_norms, one_by_one.max_norms);
    EXPECT_TRUE(bulk.norm_bits == one_by_one.norm_bits);
    EXPECT_TRUE(bulk.lists == one_by_one.lists);
}

}  // namespace

// Tables that take several growths, lists over several blocks, on one thread and on several.
TEST_F(NormalsInBulk, as_one_by_one)
{
    for (MODEL model : {PLAIN, SHARING, OLD_LISTS})
        for (uint32_t elements : {1u, 5u, 2999u, 3001u, 40000u}) {
            const OUTCOME expected = run(elements, model, true, 1, 0, 0);
            ASSERT_GT(expected.result, 0);
            for (int threads : {1, 2, 5}) {
                SCOPED_TRACE(std::to_string(elements) + " elements," + model_names[model] + ", " +
                             std::to_string(threads) + " threads");
                expect_same(run(elements, model, false, threads, 0, 0), expected);
            }
        }
}

// An allocation failing at a growth of the table, at the start of a block of lists (for the last
// polygon too), or at every one from there on.
TEST_F(NormalsInBulk, same_stop_when_memory_runs_out)
{
    for (MODEL model : {PLAIN, SHARING, OLD_LISTS})
        for (uint32_t elements : {1u, 40000u})
            for (uint64_t skip : {0u, 1u, 2u, 3u, 5u, 8u, 13u, 21u})
                for (uint64_t failures : {uint64_t(1), UINT64_MAX}) {
                    const OUTCOME expected = run(elements, model, true, 1, skip, failures);
                    for (int threads : {1, 4}) {
                        SCOPED_TRACE(std::to_string(elements) + " elements, skip " + std::to_string(skip) +
                                     ", failures " + std::to_string(failures) +
                                     model_names[model] + ", " + std::to_string(threads) + " threads");
                        expect_same(run(elements, model, false, threads, skip, failures), expected);
                    }
                }
}
