// The model and the run that the tests of the normals passes share: every kind of element the
// passes meet, and what a pass leaves (its result, messages, normals bit for bit and lists).
#ifndef TESTS_NORMALS_RUNS_H
#define TESTS_NORMALS_RUNS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "seeded.h"

namespace normals_runs {

using namespace pdms;

// The store's level, failures and thread counts back to their defaults after each test.
class Fixture : public ::testing::Test {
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
// sums overflow), polygons with vertex normals or (with old_lists) an old one-entry list, lines
// and points, in several smoothing groups; with shared, every ninth element takes the record of
// one before it, as an element copy does.
inline OBJECT *mixed_model(uint32_t polygons, bool old_lists = true, bool shared = false)
{
    SEEDED next{12345};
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
        case 1: if (old_lists) nlist = {0}; break;                            // an old face normal
        default: break;
        }
        POLY_DATA poly{int32_t(vlist.size()), vlist.data(), nullptr, nlist.empty() ? nullptr : nlist.data(),
                       int32_t(next(4)), flags};
        ELEMENT e{ELM_POLYGON, &poly, nullptr, -1, -1, 0, nullptr, 0, 0};
        if (next(40) == 0) e.type = next(2) ? ELM_LINE : ELM_POINT;
        EXPECT_EQ(add_element(obj, &e), 1);
        if (shared && i % 9 == 8) {
            EXPECT_EQ(elmcpy(&obj->elems[i], &obj->elems[i - 1 - next(8)]), 1);
        }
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

// The pass over the model of polygons (old_lists, shared) at the given level of messages.
inline OUTCOME run(int (*pass)(OBJECT *), uint32_t polygons, uint32_t min_elems, int threads, uint64_t skip,
                   uint64_t failures, bool old_lists = true, bool shared = false, int verbose = 1)
{
    set_parallel_normals(min_elems, threads);
    OBJECT *obj = mixed_model(polygons, old_lists, shared);
    pdms_verbose = verbose;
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

}  // namespace normals_runs

#endif
