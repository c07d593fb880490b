// Where the pooled copies of stored polygons land: a polygon whose record and lists fit in the
// newest block is placed with one test of the room, and every piece must still land where
// taking the pieces one by one puts it (as the store does while it traces), across block ends
// and allocation failures alike, with the same results.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "pdms/pdms.h"
#include "store_test.h"

using namespace pdms;

namespace {

struct POLYGON {
    int32_t  nverts;
    bool     textured, with_normals;
    uint32_t flags;
};

// Polygons of every length and kind, so that every kind of piece meets a block's end somewhere.
std::vector<POLYGON> polygons()
{
    const int32_t lengths[] = {3, 4, 1, 3, 7, 2, 3, 3, 5, 0, 4, MAX_VPE, MAX_VPE + 5, 33, 3, 6, -2};
    std::vector<POLYGON> table;
    for (int k = 0; k < 5000; k++)
        table.push_back({lengths[k % std::size(lengths)], k % 4 != 1, k % 3 != 0, k % 3 == 1 ? POLY_VNORMALS : 0u});
    return table;
}

// Each piece by the room from it to its block's end (0 when it is not pooled) and its values.
struct PIECE {
    size_t               room;
    std::vector<int32_t> values;
    bool operator==(const PIECE &) const = default;
};

struct STORED {
    std::vector<int>   results;
    std::vector<PIECE> pieces;
    bool operator==(const STORED &) const = default;
};

STORED store(const std::vector<POLYGON> &table, int verbosity, uint64_t fail_after)
{
    std::vector<int32_t> v(MAX_VPE + 5), tv(v.size()), n(v.size());
    std::iota(v.begin(), v.end(), 0);
    std::iota(tv.begin(), tv.end(), 5000);
    std::iota(n.begin(), n.end(), 9000);
    OBJ_SIZES sizes{};
    sizes.max_elems = 3000;
    OBJECT *obj = gen_object("layout", &sizes);
    STORED out;
    {
        store_test::Level level(verbosity);
        testing::internal::CaptureStderr();
        if (fail_after) pdms_fail_allocations(fail_after, 1);
        for (const POLYGON &p : table) {
            POLY_DATA poly{p.nverts, v.data(), p.textured ? tv.data() : nullptr,
                           p.with_normals ? n.data() : nullptr, 7, p.flags};
            const ELEMENT e{ELM_POLYGON, &poly, nullptr, 0, -1, 0, nullptr, 0, 0};
            out.results.push_back(add_element(obj, &e));
        }
        testing::internal::GetCapturedStderr();
    }
    for (uint32_t k = 0; k < obj->num_elems; k++) {
        const POLY_DATA *p = obj->elems[k].poly;
        if (!p) {
            out.pieces.push_back({0, {}});
            continue;
        }
        out.pieces.push_back({pdms_pooled_room(obj, p), {p->nverts, p->smth_grp, int32_t(p->flags)}});
        const int32_t normals = p->flags & POLY_VNORMALS ? p->nverts : 1;
        const std::pair<const int32_t *, int32_t> lists[] = {
            {p->vlist, p->nverts}, {p->tvlist, p->nverts}, {p->nlist, normals}};
        for (const auto &[list, count] : lists)
            out.pieces.push_back(list ? PIECE{pdms_pooled_room(obj, list), std::vector<int32_t>(list, list + count)}
                                      : PIECE{0, {}});
    }
    free_obj(obj);
    return out;
}

}  // namespace

TEST(pooled_layout, every_piece_lands_where_taking_them_one_by_one_puts_it)
{
    const std::vector<POLYGON> table = polygons();
    // no failure, a failure of the first blocks, and failures well into the run
    for (const uint64_t fail_after : {0u, 1u, 2u, 3u, 4u, 6u, 9u, 15u, 40u}) {
        SCOPED_TRACE(fail_after);
        const STORED quick = store(table, 0, fail_after), traced = store(table, 3, fail_after);
        EXPECT_EQ(quick.results, traced.results);
        EXPECT_TRUE(quick.pieces == traced.pieces);
        EXPECT_GT(quick.pieces.size(), 100u);
    }
}
