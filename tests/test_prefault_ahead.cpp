// The pages a prefault handler is told of while tables grow: the new room and, ahead of it, what
// the table's block already holds, never past the block; asked again only once the table has
// grown by a good part of the lead, so that a large table makes few requests for many growths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pdms/pdms.h"
#include "pdms/prefault.h"
#include "store_test.h"

using namespace pdms;

namespace {

struct REQUEST {
    uintptr_t begin, end;
};

std::vector<REQUEST> requests;

void record(void *block, size_t size)
{
    requests.push_back({uintptr_t(block), uintptr_t(block) + size});
}

// The bytes of [begin, end) that no request covers.
size_t uncovered(uintptr_t begin, uintptr_t end)
{
    std::vector<REQUEST> sorted = requests;
    std::sort(sorted.begin(), sorted.end(), [](const REQUEST &a, const REQUEST &b) { return a.begin < b.begin; });
    size_t missing = 0;
    uintptr_t at = begin;
    for (const REQUEST &r : sorted) {
        if (r.end <= at || r.begin >= end) continue;
        if (r.begin > at) missing += r.begin - at;
        at = std::max(at, r.end);
        if (at >= end) break;
    }
    return missing + (at < end ? end - at : 0);
}

constexpr size_t HALF_LEAD = size_t(512) << 10;

struct GROWTH_LOG {
    uint32_t growths = 0;
    size_t   requests_of_block = 0;  // the requests that lie in the table's last block
};

// Fills a table through add, checking after every growth that the handler was told of the new
// room and of what the block holds after it, half a lead at least, and of nothing past the block.
template <typename T, typename ADD>
GROWTH_LOG fill(OBJECT *obj, T *const &table, const uint32_t &max, uint32_t count, ADD add)
{
    GROWTH_LOG log;
    uint32_t seen_max = max;
    for (uint32_t k = 0; k < count; k++) {
        EXPECT_EQ(add(obj, k), 1);
        if (max == seen_max) continue;
        log.growths++;
        const uintptr_t base = uintptr_t(table), room = base + table_room(table);
        const uintptr_t from = base + size_t(seen_max) * sizeof(T);
        seen_max = max;
        const uintptr_t ahead = std::min(room, base + size_t(max) * sizeof(T) + HALF_LEAD);
        EXPECT_EQ(uncovered(from, ahead), 0u) << "growth " << log.growths;
        const REQUEST &last = requests.back();
        if (last.begin >= base && last.begin < room) {
            EXPECT_LE(last.end, room) << "growth " << log.growths;
        }
    }
    const uintptr_t base = uintptr_t(table), room = base + table_room(table);
    for (const REQUEST &r : requests)
        if (r.begin >= base && r.begin < room) log.requests_of_block++;
    return log;
}

VERTEX vertex(uint32_t k) { return VERTEX{float(k), 0, 0, 1, -1, 0, 0}; }

OBJECT *object(const char *name, uint32_t verts, uint32_t elems)
{
    OBJ_SIZES sizes{};
    sizes.max_verts = verts;
    sizes.max_elems = elems;
    return gen_object(name, &sizes);
}

}  // namespace

TEST(prefault_ahead, growing_tables_keep_the_handler_ahead_of_the_filling)
{
    OBJECT *obj = object("ahead", 5000, 3000);
    ASSERT_NE(obj, nullptr);
    pdms_set_prefault_handler(record);

    requests.clear();
    const GROWTH_LOG verts = fill(obj, obj->verts, obj->max_verts, 400000, [](OBJECT *o, uint32_t k) {
        const VERTEX v = vertex(k);
        return add_vert(o, &v);
    });
    requests.clear();
    const GROWTH_LOG elems = fill(obj, obj->elems, obj->max_elems, 300000, [](OBJECT *o, uint32_t) {
        const ELEMENT e{ELM_LINE, nullptr, nullptr, -1, -1, 0, nullptr, 0, 0};
        return add_element(o, &e);
    });
    pdms_set_prefault_handler(nullptr);

    EXPECT_EQ(verts.growths, 79u);
    EXPECT_EQ(elems.growths, 99u);
#if !defined(__SANITIZE_ADDRESS__)
    // Once a table's block stays in place, growths of a fraction of the lead are asked for
    // together. (Under the address checker every growth moves the table.)
    EXPECT_LT(verts.requests_of_block * 2, verts.growths);
    EXPECT_LT(elems.requests_of_block * 2, elems.growths);
#endif
    free_obj(obj);
}

// Without a handler the store asks for the new room itself, on its own thread, and for no more.
TEST(prefault_ahead, without_a_handler_nothing_is_handed_over)
{
    OBJECT *obj = object("own thread", 5000, 0);
    ASSERT_NE(obj, nullptr);
    requests.clear();
    for (uint32_t k = 0; k < 100000; k++) {
        const VERTEX v = vertex(k);
        ASSERT_EQ(add_vert(obj, &v), 1);
    }
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(obj->verts[99999].x, 99999.0f);
    free_obj(obj);
}

// Pool blocks of 64 KiB and more are handed over as they are started; the smaller first ones are
// not.
TEST(prefault_ahead, pool_blocks_from_64_kib_on_are_handed_over)
{
    OBJECT *obj = object("pool", 0, 3000);
    ASSERT_NE(obj, nullptr);
    requests.clear();
    pdms_set_prefault_handler(record);
    int32_t list[3] = {0, 1, 2};
    const POLY_DATA poly{3, list, nullptr, nullptr, 0, 0};
    std::vector<const POLY_DATA *> stored;
    for (int k = 0; k < 20000; k++) stored.push_back(add_obj_poly_data(obj, &poly));
    pdms_set_prefault_handler(nullptr);
    // the request that holds p, which is its whole block, or null
    const auto request_of = [](const POLY_DATA *p) -> const REQUEST * {
        for (const REQUEST &r : requests)
            if (uintptr_t(p) >= r.begin && uintptr_t(p + 1) <= r.end) return &r;
        return nullptr;
    };
    EXPECT_EQ(request_of(stored.front()), nullptr);  // in the first block, of 4 KiB
    size_t first = 0;
    while (first < stored.size() && !request_of(stored[first])) first++;
    ASSERT_LT(first, stored.size());
    EXPECT_EQ(request_of(stored[first])->end - request_of(stored[first])->begin, size_t(64) << 10);
    for (size_t k = first; k < stored.size(); k++) {
        const REQUEST *r = request_of(stored[k]);
        ASSERT_NE(r, nullptr) << k;
        EXPECT_GE(r->end - r->begin, size_t(64) << 10);
    }
    EXPECT_GE(requests.size(), 2u);  // 64 and 128 KiB at least
    free_obj(obj);
}
