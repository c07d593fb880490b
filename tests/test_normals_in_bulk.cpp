// The face normals settled in bulk give what the adds one polygon at a time give: the same
// normals bit for bit in the same places, the same lists, the same growths of the table, and on
// running out of memory the same stop and result; also where elements share one polygon record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "pdms/pdms.h"

using namespace pdms;

namespace {

class NormalsInBulk : public ::testing::Test {
protected:
    void TearDown() override
    {
        pdms_verbose = 0;
        pdms_fail_allocations(0, 0);
        set_parallel_normals(0);
        free_pdms();
    }
};

// Polygons of one to six corners from a fixed seed, some with vertex normals, some degenerate or
// outside the vertex table, among lines and points; with shared, every ninth element takes the
// record of one before it, as an element copy does.
OBJECT *bulk_model(uint32_t elements, bool shared)
{
    uint64_t seed = 4242;
    auto next = [&seed](uint32_t below) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return uint32_t((seed >> 33) % below);
    };
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object(nullptr, &sizes);
    const uint32_t num_verts = elements / 3 + 5;
    for (uint32_t i = 0; i < num_verts; i++) {
        VERTEX v{float(next(1000)) / 7.0f, float(next(1000)) / 11.0f, float(next(30)), 1.0f, -1, 0, 0};
        EXPECT_EQ(add_vert(obj, &v), 1);
    }
    VECTOR up{0, 0, 1};
    EXPECT_EQ(add_normal(obj, &up), 1);
    for (uint32_t i = 0; i < elements; i++) {
        std::vector<int32_t> vlist(1 + next(6));
        for (int32_t &v : vlist) v = int32_t(next(num_verts));
        if (next(60) == 0) vlist[0] = int32_t(num_verts + 3);
        std::vector<int32_t> nlist;
        uint32_t flags = 0;
        if (next(8) == 0) {
            nlist.assign(vlist.size(), 0);
            flags = POLY_VNORMALS;
        }
        POLY_DATA poly{int32_t(vlist.size()), vlist.data(), nullptr, nlist.empty() ? nullptr : nlist.data(),
                       0, flags};
        ELEMENT e{ELM_POLYGON, &poly, nullptr, -1, -1, 0, nullptr, 0, 0};
        if (next(30) == 0) e.type = next(2) ? ELM_LINE : ELM_POINT;
        EXPECT_EQ(add_element(obj, &e), 1);
        if (shared && i % 9 == 8) {
            EXPECT_EQ(elmcpy(&obj->elems[i], &obj->elems[i - 1 - next(8)]), 1);
        }
    }
    return obj;
}

struct OUTCOME {
    int result;
    std::string growths;  // the table's REALLOC lines
    std::vector<uint32_t> norm_bits;
    std::vector<std::vector<int32_t>> lists;  // each polygon's normal list, after its flag
    uint32_t max_norms;
};

// One by one: at level 3, where every add traces itself; in bulk: at level 1.
OUTCOME run(uint32_t elements, bool shared, bool one_by_one, int threads, uint64_t skip, uint64_t failures)
{
    set_parallel_normals(1, threads);
    OBJECT *obj = bulk_model(elements, shared);
    pdms_verbose = one_by_one ? 3 : 1;
    testing::internal::CaptureStderr();
    pdms_fail_allocations(skip, failures);
    OUTCOME out;
    out.result = gen_single_normals(obj);
    pdms_fail_allocations(0, 0);
    std::istringstream messages(testing::internal::GetCapturedStderr());
    pdms_verbose = 0;
    for (std::string line; std::getline(messages, line);)
        if (line.rfind("REALLOC: added", 0) == 0 || line.rfind("REALLOC: could not", 0) == 0)
            out.growths += line + "\n";
    out.max_norms = obj->max_norms;
    for (uint32_t i = 0; i < obj->num_norms; i++) {
        uint32_t bits[3];
        std::memcpy(bits, &obj->norms[i], sizeof bits);
        out.norm_bits.insert(out.norm_bits.end(), bits, bits + 3);
    }
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const POLY_DATA *p = obj->elems[i].poly;
        std::vector<int32_t> list{p ? int32_t(p->flags & POLY_VNORMALS ? 1 : 0) : -1};
        if (p && p->nlist) list.insert(list.end(), p->nlist, p->nlist + (p->flags & POLY_VNORMALS ? p->nverts : 1));
        out.lists.push_back(list);
    }
    free_pdms();
    return out;
}

void expect_same(const OUTCOME &bulk, const OUTCOME &one_by_one)
{
    EXPECT_EQ(bulk.result, one_by_one.result);
    EXPECT_EQ(bulk.growths, one_by_one.growths);
    EXPECT_EQ(bulk.max_norms, one_by_one.max_norms);
    EXPECT_TRUE(bulk.norm_bits == one_by_one.norm_bits);
    EXPECT_TRUE(bulk.lists == one_by_one.lists);
}

}  // namespace

// Tables that take several growths, lists over several blocks, on one thread and on several.
TEST_F(NormalsInBulk, as_one_by_one)
{
    for (bool shared : {false, true})
        for (uint32_t elements : {1u, 5u, 2999u, 3001u, 40000u}) {
            const OUTCOME expected = run(elements, shared, true, 1, 0, 0);
            ASSERT_GT(expected.result, 0);
            for (int threads : {1, 2, 5}) {
                SCOPED_TRACE(std::to_string(elements) + (shared ? " elements, some sharing, " : " elements, ") +
                             std::to_string(threads) + " threads");
                expect_same(run(elements, shared, false, threads, 0, 0), expected);
            }
        }
}

// An allocation failing at a growth of the table, at the start of a block of lists (for the last
// polygon too), or at every one from there on.
TEST_F(NormalsInBulk, same_stop_when_memory_runs_out)
{
    for (bool shared : {false, true})
        for (uint32_t elements : {1u, 40000u})
            for (uint64_t skip : {0u, 1u, 2u, 3u, 5u, 8u, 13u, 21u})
                for (uint64_t failures : {uint64_t(1), UINT64_MAX}) {
                    const OUTCOME expected = run(elements, shared, true, 1, skip, failures);
                    for (int threads : {1, 4}) {
                        SCOPED_TRACE(std::to_string(elements) + " elements, skip " + std::to_string(skip) +
                                     ", failures " + std::to_string(failures) +
                                     (shared ? ", some sharing, " : ", ") + std::to_string(threads) + " threads");
                        expect_same(run(elements, shared, false, threads, skip, failures), expected);
                    }
                }
}
