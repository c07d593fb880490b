// The normals passes shared out over threads give what the one-thread passes give: the same
// values bit for bit, in the same table order, the same lists, and on running out of memory the
// same stop, result and messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pdms/pdms.h"

using namespace pdms;

namespace {

class ParallelNormals : public ::testing::Test {
protected:
    void TearDown() override
    {
        pdms_verbose = 0;
        pdms_fail_allocations(0, 0);
        set_parallel_normals(0);
        free_pdms();
    }
};

// A model of every kind of element the passes meet, from a fixed seed: polygons of one to seven
// corners (degenerate ones, repeated corners, corners outside the vertex table, coordinates whose
// sums overflow), polygons with vertex normals or an old one-entry list, lines and points, in
// several smoothing groups.
OBJECT *mixed_model(uint32_t polygons)
{
    uint64_t seed = 12345;
    auto next = [&seed](uint32_t below) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return uint32_t((seed >> 33) % below);
    };
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object(nullptr, &sizes);
    const uint32_t num_verts = polygons / 2 + 8;
    for (uint32_t i = 0; i < num_verts; i++) {
        const float big = next(100) == 0 ? 3e38f : 1.0f;
        VERTEX v{big * float(next(2000)) / 7.0f, float(next(2000)) / 13.0f, float(next(50)) / 3.0f,
                 1.0f, -1, 0, 0};
        EXPECT_EQ(add_vert(obj, &v), 1);
    }
    VECTOR up{0, 0, 1};
    EXPECT_EQ(add_normal(obj, &up), 1);
    for (uint32_t i = 0; i < polygons; i++) {
        std::vector<int32_t> vlist(1 + next(7));
        for (int32_t &v : vlist) v = int32_t(next(num_verts));
        if (next(50) == 0) vlist[0] = int32_t(num_verts + next(5));  // outside the table
        if (next(20) == 0) vlist.back() = vlist.front();
        std::vector<int32_t> nlist;
        uint32_t flags = 0;
        switch (next(10)) {
        case 0: nlist.assign(vlist.size(), 0); flags = POLY_VNORMALS; break;  // from the file
        case 1: nlist = {0}; break;                                           // an old face normal
        default: break;
        }
        POLY_DATA poly{int32_t(vlist.size()), vlist.data(), nullptr, nlist.empty() ? nullptr : nlist.data(),
                       int32_t(next(4)), flags};
        ELEMENT e{ELM_POLYGON, &poly, nullptr, -1, -1, 0, nullptr, 0, 0};
        if (next(40) == 0) e.type = next(2) ? ELM_LINE : ELM_POINT;
        EXPECT_EQ(add_element(obj, &e), 1);
    }
    return obj;
}

struct OUTCOME {
    int result;
    std::string messages;
    std::vector<uint32_t> norm_bits;          // every normal's three floats
    std::vector<std::vector<int32_t>> lists;  // every polygon's normal list, with its flag
    uint32_t max_norms;
};

OUTCOME run(int (*pass)(OBJECT *), uint32_t polygons, uint32_t min_elems, int threads, uint64_t skip,
            uint64_t failures)
{
    set_parallel_normals(min_elems, threads);
    OBJECT *obj = mixed_model(polygons);
    pdms_verbose = 1;
    testing::internal::CaptureStderr();
    pdms_fail_allocations(skip, failures);
    OUTCOME out;
    out.result = pass(obj);
    pdms_fail_allocations(0, 0);
    out.messages = testing::internal::GetCapturedStderr();
    pdms_verbose = 0;
    out.max_norms = obj->max_norms;
    for (uint32_t i = 0; i < obj->num_norms; i++) {
        uint32_t bits[3];
        std::memcpy(bits, &obj->norms[i], sizeof bits);
        out.norm_bits.insert(out.norm_bits.end(), bits, bits + 3);
    }
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const POLY_DATA *p = obj->elems[i].poly;
        if (!p) {
            out.lists.push_back({-1});
            continue;
        }
        std::vector<int32_t> list{int32_t(p->flags & POLY_VNORMALS ? 1 : 0)};
        if (p->nlist) list.insert(list.end(), p->nlist, p->nlist + (p->flags & POLY_VNORMALS ? p->nverts : 1));
        out.lists.push_back(list);
    }
    free_pdms();
    return out;
}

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
