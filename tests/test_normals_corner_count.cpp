// The face normal pass tells the most corners of the object's polygons, which it reads on its
// way, on one thread and on several; -1 where it did not read them all.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "normals_runs.h"
#include "pdms/normals_along.h"
#include "pdms/pdms.h"

using namespace pdms;

namespace {

class NormalsCornerCount : public normals_runs::Fixture {};

enum KIND { FACE, WITH_NORMALS, OLD_LIST, LINE, POINT };

struct ELEMENT_OF {
    KIND    kind;
    int32_t corners;
};

struct CASE {
    const char *name;
    std::vector<ELEMENT_OF> elements;
    int32_t most;
};

// Each pattern repeated so that the passes on several threads share it out.
constexpr uint32_t REPEATS = 1000;

const std::vector<CASE> cases = {
    {"no elements", {}, 0},
    {"lines and points", {{LINE, 2}, {POINT, 1}}, 0},
    {"triangles", {{FACE, 3}, {FACE, 3}}, 3},
    {"fewer corners", {{FACE, 1}, {FACE, 2}, {FACE, 0}}, 2},
    {"a quad among triangles", {{FACE, 3}, {FACE, 4}, {FACE, 3}}, 4},
    {"a quad with normals of its own", {{FACE, 3}, {WITH_NORMALS, 4}}, 4},
    {"a heptagon beside lines", {{LINE, 9}, {FACE, 7}, {POINT, 8}}, 7},
    {"an old face normal", {{FACE, 3}, {OLD_LIST, 5}}, -1},
};

OBJECT *model(const CASE &c, uint32_t repeats)
{
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object(nullptr, &sizes);
    for (int k = 0; k < 16; k++) {
        VERTEX v{float(k), float(k * k % 7), float(k % 3), 1.0f, -1, 0, 0};
        EXPECT_EQ(add_vert(obj, &v), 1);
    }
    VECTOR up{0, 0, 1};
    EXPECT_EQ(add_normal(obj, &up), 1);
    for (uint32_t r = 0; r < repeats; r++)
        for (const ELEMENT_OF &of : c.elements) {
            std::vector<int32_t> vlist(size_t(of.corners)), nlist;
            for (int32_t k = 0; k < of.corners; k++) vlist[size_t(k)] = (k * 5 + int32_t(r)) % 16;
            uint32_t flags = 0;
            if (of.kind == WITH_NORMALS) {
                nlist.assign(vlist.size(), 0);
                flags = POLY_VNORMALS;
            } else if (of.kind == OLD_LIST) {
                nlist = {0};
            }
            POLY_DATA poly{of.corners, vlist.data(), nullptr, nlist.empty() ? nullptr : nlist.data(), 0, flags};
            ELEMENT e{ELM_POLYGON, &poly, nullptr, -1, -1, 0, nullptr, 0, 0};
            if (of.kind == LINE) e.type = ELM_LINE;
            if (of.kind == POINT) e.type = ELM_POINT;
            EXPECT_EQ(add_element(obj, &e), 1);
        }
    return obj;
}

}  // namespace

TEST_F(NormalsCornerCount, most_corners_of_the_polygons)
{
    for (const CASE &c : cases)
        for (int threads : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            set_parallel_normals(1, threads);
            OBJECT *obj = model(c, REPEATS);
            int32_t most = -2;
            EXPECT_GT(gen_single_normals(obj, &most), 0);
            EXPECT_EQ(most, c.most);
            free_pdms();
        }
}

// At the trace level every polygon's normal is added and traced one by one.
TEST_F(NormalsCornerCount, not_told_one_by_one)
{
    OBJECT *obj = model(cases[2], 3);
    pdms_verbose = 3;
    testing::internal::CaptureStderr();
    int32_t most = -2;
    EXPECT_EQ(gen_single_normals(obj, &most), 7);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(most, -1);
}

// A pass that runs out of memory has not read every polygon.
TEST_F(NormalsCornerCount, not_told_when_memory_runs_out)
{
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        set_parallel_normals(1, threads);
        OBJECT *obj = model(cases[4], REPEATS);
        int32_t most = -2;
        pdms_fail_allocations(0, UINT64_MAX);
        EXPECT_LT(gen_single_normals(obj, &most), 0);
        pdms_fail_allocations(0, 0);
        EXPECT_EQ(most, -1);
        free_pdms();
    }
}

// A pass on several threads tells, once, when every polygon has its place and its list, and the
// most corners it will give; a pass on fewer threads, one that hands over to the adds one by one,
// and one that runs out of memory never tell.
struct SETTLED_SEEN {
    const OBJECT *obj;
    int calls = 0;
    int32_t most = -2;
    uint32_t num_norms = 0;
    bool every_list = true;
};

void note_settled(void *work, int32_t most_corners)
{
    auto *seen = static_cast<SETTLED_SEEN *>(work);
    seen->calls++;
    seen->most = most_corners;
    seen->num_norms = seen->obj->num_norms;
    for (uint32_t i = 0; i < seen->obj->num_elems; i++) {
        const ELEMENT &e = seen->obj->elems[i];
        if (e.type == ELM_POLYGON && e.poly && !(e.poly->flags & POLY_VNORMALS) && !e.poly->nlist)
            seen->every_list = false;
    }
}

TEST_F(NormalsCornerCount, told_once_settled)
{
    for (const CASE &c : cases)
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            set_parallel_normals(1, threads);
            OBJECT *obj = model(c, REPEATS);
            SETTLED_SEEN seen{obj};
            int32_t most = -2;
            const int result = gen_single_normals(obj, &most, ALONG_THE_TABLE{nullptr, nullptr},
                                                  ONCE_SETTLED{note_settled, &seen});
            EXPECT_GT(result, 0);
            const bool in_bulk = threads >= 3 && c.most >= 0 && !c.elements.empty();
            EXPECT_EQ(seen.calls, in_bulk ? 1 : 0);
            if (in_bulk) {
                EXPECT_EQ(seen.most, most);
                EXPECT_EQ(seen.num_norms, obj->num_norms);
                EXPECT_TRUE(seen.every_list);
            }
            free_pdms();
        }
    for (uint64_t skip : {0, 1}) {
        SCOPED_TRACE(skip);
        set_parallel_normals(1, 3);
        OBJECT *obj = model(cases[4], REPEATS);
        SETTLED_SEEN seen{obj};
        int32_t most = -2;
        pdms_fail_allocations(skip, UINT64_MAX);
        EXPECT_LT(gen_single_normals(obj, &most, ALONG_THE_TABLE{nullptr, nullptr},
                                     ONCE_SETTLED{note_settled, &seen}), 0);
        pdms_fail_allocations(0, 0);
        EXPECT_EQ(seen.calls, 0);
        free_pdms();
    }
}
