// Runs of pooled lists: alloc_obj_int_lists places each list where as many calls of
// alloc_obj_int_list put them, block ends and failing allocations included.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pdms/pdms.h"

using namespace pdms;

namespace {

// Each list by the room from it to its block's end, and the lists obtained before a failure.
std::vector<size_t> rooms(int32_t entries, uint32_t lists, uint32_t most_in_a_run, uint64_t fail_after)
{
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object("runs", &sizes);
    std::vector<size_t> out;
    if (fail_after) pdms_fail_allocations(fail_after - 1, 1);
    while (out.size() < lists) {
        std::vector<char *> placed;
        if (most_in_a_run == 0) {
            if (int32_t *list = alloc_obj_int_list(obj, entries)) placed.push_back(reinterpret_cast<char *>(list));
        } else {
            const INT_LIST_RUN run = alloc_obj_int_lists(obj, entries, std::min<uint32_t>(most_in_a_run, lists - uint32_t(out.size())));
            for (uint32_t k = 0; k < run.taken; k++)
                placed.push_back(reinterpret_cast<char *>(run.first) + k * run.stride);
        }
        if (placed.empty()) break;
        for (char *list : placed) {
            out.push_back(pdms_pooled_room(obj, list));
            if (entries > 0) reinterpret_cast<int32_t *>(list)[entries - 1] = 7;  // writable to its end
        }
    }
    pdms_fail_allocations(0, 0);
    free_pdms();
    return out;
}

TEST(int_list_runs, placed_as_one_by_one)
{
    for (int32_t entries : {1, 3, 0})
        for (uint64_t fail_after : {0u, 1u, 2u, 4u})
            for (uint32_t most : {1u, 7u, 100000u}) {
                SCOPED_TRACE(std::to_string(entries) + " entries, run of at most " + std::to_string(most) +
                             ", failing allocation " + std::to_string(fail_after));
                const std::vector<size_t> expected = rooms(entries, 20000, 0, fail_after);
                EXPECT_EQ(rooms(entries, 20000, most, fail_after), expected);
            }
}

}  // namespace
