// Objects, the object registry and the geometry tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pdms/pdms.h"
#include "store_test.h"

using namespace pdms;

namespace {

// Sets the store's verbosity for one test and restores silence and working allocations after it.
using store_test::Level;

// The capacities most tests here start from: edge and normal tables are left at zero so that they
// begin as null, while the other tables are made in full. Vertices and texture vertices get 5000
// each, so the 5001st add to either is the first one that must grow its table.
OBJ_SIZES reader_sizes()
{
    // The empty braces zero every field, so a capacity not set below is 0 and not whatever was on
    // the stack.
    OBJ_SIZES s{};
    s.max_verts = 5000;
    s.max_tverts = 5000;
    s.max_elems = 3000;
    s.max_materials = 25;
    s.max_textures = 25;
    s.max_group_names = 100;
    return s;
}

// The coordinates follow from x, so one number identifies an entry: vertex(1) has y equal to 2.
// Whole numbers of the size used here are exact as floats, which lets the tests compare x with ==.
VERTEX vertex(float x) { return VERTEX{x, x + 1, x + 2, 1.0f, -1, 0, 0}; }

}  // namespace

TEST(gen_object, reader_sizes_shape_the_tables)
{
    OBJ_SIZES sizes = reader_sizes();
    OBJECT *obj = gen_object("model.obj", &sizes);
    ASSERT_NE(obj, nullptr);
    EXPECT_NE(obj->verts, nullptr);
    EXPECT_NE(obj->tverts, nullptr);
    EXPECT_NE(obj->elems, nullptr);
    EXPECT_NE(obj->materials, nullptr);
    EXPECT_NE(obj->textures, nullptr);
    EXPECT_NE(obj->group_names, nullptr);
    // A capacity of zero gives a null table, not an empty block.
    EXPECT_EQ(obj->edges, nullptr);
    EXPECT_EQ(obj->norms, nullptr);
    // One sum stands for nine counts: a new object has capacity but no entries.
    EXPECT_EQ(obj->num_verts + obj->num_edges + obj->num_tverts + obj->num_norms + obj->num_elems +
                  obj->num_materials + obj->num_textures + obj->num_spare_b + obj->num_group_names,
              0u);
    EXPECT_EQ(obj->max_verts, 5000u);
    EXPECT_EQ(obj->max_tverts, 5000u);
    EXPECT_EQ(obj->max_norms, 0u);
    EXPECT_EQ(obj->max_elems, 3000u);
    EXPECT_EQ(obj->max_materials, 25u);
    EXPECT_EQ(obj->max_textures, 25u);
    EXPECT_EQ(obj->max_group_names, 100u);
    EXPECT_STREQ(obj->name, "model.obj");
    EXPECT_EQ(std::memcmp(obj->matrix, ident, sizeof(MATRIX)), 0);
    EXPECT_EQ(obj->mtllib, nullptr);
    EXPECT_EQ(obj->maplib, nullptr);
    // gen_object also registers what it makes, so the newest object is the last entry in use of
    // object_base.
    EXPECT_EQ(object_base[num_object_base - 1], obj);
}

TEST(gen_object, names)
{
    // The lengths sit on either side of the limit: a name of 79 characters is kept whole, and one
    // of 100 loses everything past the 79th, here exactly its 21 c's.
    const std::string n79(79, 'a'), n100 = std::string(79, 'b') + std::string(21, 'c');
    struct Case { const char *name; std::string expected; };
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"wave", "wave"},
        {n79.c_str(), n79},
        {n100.c_str(), std::string(79, 'b')},
    };
    OBJ_SIZES sizes{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        OBJECT *obj = gen_object(c.name, &sizes);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(std::string(obj->name), c.expected);
    }
}

// The first add to a null table has to allocate it, so the capacity seen afterwards is the growth
// step itself: 5000 vertices, 2500 edges, 5000 texture vertices and 3000 normals.
TEST(gen_object, empty_sizes_give_null_tables_grown_by_one_step)
{
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object(nullptr, &sizes);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->verts, nullptr);
    EXPECT_EQ(obj->elems, nullptr);
    EXPECT_EQ(obj->group_names, nullptr);

    VERTEX v = vertex(1);
    EDGE e{0, 1, 2, 3, nullptr, 0};
    TVERTEX tv{0.5f, 0.25f, 0.0f};
    VECTOR n{0, 0, 1};
    EXPECT_EQ(add_vert(obj, &v), 1);
    EXPECT_EQ(add_edge(obj, &e), 1);
    EXPECT_EQ(add_tvert(obj, &tv), 1);
    EXPECT_EQ(add_normal(obj, &n), 1);
    EXPECT_EQ(obj->max_verts, 5000u);
    EXPECT_EQ(obj->max_edges, 2500u);
    EXPECT_EQ(obj->max_tverts, 5000u);
    EXPECT_EQ(obj->max_norms, 3000u);
    EXPECT_EQ(obj->verts[0].y, 2.0f);
    EXPECT_EQ(obj->edges[0].ncw2, 3);
    EXPECT_EQ(obj->tverts[0].v, 0.25f);
    EXPECT_EQ(obj->norms[0].z, 1.0f);
}

TEST(geometry_tables, growth_notices)
{
    struct Case {
        const char *table;
        // The value has to equal the capacity reader_sizes gives the table, 5000 or 0, so that the
        // add after the filling loop is the one that grows it.
        uint32_t    start;  // entries (and capacity) before the add
        const char *notice;
    };
    const Case cases[] = {
        {"verts", 5000, "REALLOC: added more vertex storage (10000 max)\n"},
        {"tverts", 5000, "REALLOC: added more texture vertex storage (10000 new max)\n"},
        {"edges", 0, "REALLOC: added more edge storage (2500 new max)\n"},
        {"norms", 0, "REALLOC: added more normals storage (3000 new max)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        // The notices need level 1; at level 0 the same growth prints nothing.
        Level level(1);
        OBJ_SIZES sizes = reader_sizes();
        OBJECT *obj = gen_object(nullptr, &sizes);
        ASSERT_NE(obj, nullptr);
        std::string table = c.table;
        // Builds an entry of each kind from i but adds only the one that belongs to the table
        // under test, so the loops below can be shared by all four cases.
        auto add = [&](uint32_t i) {
            VERTEX v = vertex(float(i));
            TVERTEX tv{float(i), 0, 0};
            EDGE e{int32_t(i), 0, 0, 0, nullptr, 0};
            VECTOR n{float(i), 0, 0};
            if (table == "verts") return add_vert(obj, &v);
            if (table == "tverts") return add_tvert(obj, &tv);
            if (table == "edges") return add_edge(obj, &e);
            return add_normal(obj, &n);
        };
        // Filling a table up to its capacity must print nothing. This capture is closed before the
        // next one opens, so the notice can only come from the single add that follows.
        testing::internal::CaptureStderr();
        for (uint32_t i = 0; i < c.start; i++) ASSERT_EQ(add(i), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(add(c.start), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.notice);
        if (table == "verts") {
            EXPECT_EQ(obj->num_verts, 5001u);
            // Growth may move the table, so the 5000 old entries are checked along with the new
            // one at index 5000.
            for (uint32_t i = 0; i <= 5000; i++) ASSERT_EQ(obj->verts[i].x, float(i));
        }
    }
}

TEST(geometry_tables, silent_at_level_0)
{
    Level level(0);
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object(nullptr, &sizes);
    VECTOR n{0, 0, 1};
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_normal(obj, &n), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(geometry_tables, failed_growth_keeps_entries_and_a_later_add_retries)
{
    Level level(1);
    OBJ_SIZES sizes = reader_sizes();
    OBJECT *obj = gen_object(nullptr, &sizes);
    ASSERT_NE(obj, nullptr);
    for (uint32_t i = 0; i < 5000; i++) {
        VERTEX v = vertex(float(i));
        ASSERT_EQ(add_vert(obj, &v), 1);
    }
    // Kept to show that a failed growth leaves the object pointing at the same table, neither
    // freed nor replaced.
    VERTEX *before = obj->verts;
    VERTEX v = vertex(-1);

    // The vertex growth reports its failure at trace level only.
    pdms_fail_allocations(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_vert(obj, &v), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(obj->num_verts, 5000u);
    EXPECT_EQ(obj->max_verts, 5000u);
    EXPECT_EQ(obj->verts, before);
    for (uint32_t i = 0; i < 5000; i++) ASSERT_EQ(obj->verts[i].x, float(i));

    // The one armed failure was used up by the add above, so the same call now succeeds and puts
    // its vertex at index 5000.
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_vert(obj, &v), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "REALLOC: added more vertex storage (10000 max)\n");
    EXPECT_EQ(obj->verts[5000].x, -1.0f);

    // The normals growth reports at level 1.
    VECTOR n{0, 1, 0};
    pdms_fail_allocations(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_normal(obj, &n), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "REALLOC: could not reallocate memory for 3000 vertices");
    // With no table to fall back on, a failed first growth leaves the pointer null and the
    // capacity 0, and the next add starts again from there.
    EXPECT_EQ(obj->norms, nullptr);
    EXPECT_EQ(obj->max_norms, 0u);
    EXPECT_EQ(add_normal(obj, &n), 1);
    EXPECT_EQ(obj->max_norms, 3000u);
}

// A large block keeps its bytes through a resize that grows it, one that fits the room it was
// given, and one that shrinks it.
TEST(allocation_seam, large_block_keeps_its_bytes_through_resizes)
{
    constexpr size_t MIB = size_t(1) << 20;
    // The pattern i * 7 & 0xff takes all 256 byte values before it repeats, because 7 is odd, so
    // bytes moved by a wrong offset show up unless the offset is a multiple of 256.
    auto filled = [](const unsigned char *block, size_t n) {
        for (size_t i = 0; i < n; i++)
            if (block[i] != (i * 7 & 0xff)) return false;
        return true;
    };
    auto *block = static_cast<unsigned char *>(pdms_malloc(2 * MIB));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < 2 * MIB; i++) block[i] = (i * 7) & 0xff;
    // The smallest size is MIB + 3, so that many leading bytes must survive every step. The rest
    // is overwritten with 0xEE each time, and at MIB + 3 itself that tail is empty. The sizes
    // grow, grow slightly, shrink, grow, shrink to the minimum and then grow to 64 MIB.
    for (size_t size : {3 * MIB, 3 * MIB + 12345, 2 * MIB + 1, 5 * MIB, MIB + 3, 64 * MIB}) {
        SCOPED_TRACE(size);
        block = static_cast<unsigned char *>(pdms_realloc(block, size));
        ASSERT_NE(block, nullptr);
        ASSERT_TRUE(filled(block, std::min(size, MIB + 3)));
        std::memset(block + MIB + 3, 0xEE, size - (MIB + 3));  // every byte asked for is usable
    }
    pdms_free(block);
}

// With a prefault handler installed, the new room of a growing table and every large pool block
// are handed to it, and nothing is asked for on the store's own thread; without one, nothing is
// handed anywhere.
static std::vector<std::pair<const char *, size_t>> prefault_requests;

// Only notes the range and does not touch the block, so the test can look afterwards at what the
// store handed over.
static void record_prefault(void *block, size_t size)
{
    prefault_requests.emplace_back(static_cast<const char *>(block), size);
}

// True when the n bytes at p lie wholly inside one recorded request; a range split over two
// requests does not count.
static bool handed_over(const void *p, size_t n)
{
    const auto *c = static_cast<const char *>(p);
    for (const auto &[block, size] : prefault_requests)
        if (c >= block && c + n <= block + size)
            return true;
    return false;
}

TEST(allocation_seam, prefault_handler_is_told_of_new_room_and_large_pool_blocks)
{
    const OBJ_SIZES sizes = reader_sizes();
    OBJECT *obj = gen_object("handler", &sizes);
    ASSERT_NE(obj, nullptr);
    // The handler is installed only after the object exists, so the tables gen_object made are not
    // among the requests.
    prefault_requests.clear();
    pdms_set_prefault_handler(record_prefault);
    // The table starts with room for 5000, so the last of these 5001 adds forces its first growth.
    for (int k = 0; k < 5001; k++) {
        const VERTEX v = vertex(float(k));
        ASSERT_EQ(add_vert(obj, &v), 1);
    }
    int32_t list[3] = {0, 1, 2};
    POLY_DATA poly{};
    poly.nverts = 3;
    poly.vlist = list;
    const POLY_DATA *last = nullptr;
    for (int k = 0; k < 300000; k++)
        ASSERT_NE(last = add_obj_poly_data(obj, &poly), nullptr);
    // Taken out before the checks, so the adds further down run without a handler.
    pdms_set_prefault_handler(nullptr);
    EXPECT_TRUE(handed_over(obj->verts + 5000, sizeof(VERTEX)));  // the room of the first growth
    EXPECT_TRUE(handed_over(last, sizeof *last));                   // the newest pool block

    prefault_requests.clear();
    // Starting from 5001 entries, these adds run past the capacity of 10000, so the table does
    // grow again, this time with nobody to tell.
    for (int k = 0; k < 10001; k++) {
        const VERTEX v = vertex(float(k));
        ASSERT_EQ(add_vert(obj, &v), 1);
    }
    EXPECT_TRUE(prefault_requests.empty());
    free_obj(obj);
}

TEST(gen_object, abandoned_part_way_holds_no_stray_table)
{
    Level level(0);
    OBJ_SIZES sizes = reader_sizes();
    // With edges and normals given a capacity too, all eight tables are asked for and each
    // allocation gets its turn to fail.
    sizes.max_edges = 10;
    sizes.max_norms = 10;
    // Each round lets one more allocation through before the failure. The loop has no bound of its
    // own: it ends when skip passes the last allocation and gen_object succeeds.
    for (uint64_t skip = 0;; skip++) {
        SCOPED_TRACE(skip);
        // An object abandoned after it was registered raises the count by one, which is how a
        // failure among the tables is told from an earlier one.
        uint32_t registered = num_object_base;
        pdms_fail_allocations(skip, 1);
        OBJECT *obj = gen_object("part", &sizes);
        // Disarms a failure that was not reached, so it cannot strike a later call.
        pdms_fail_allocations(0, 0);
        if (obj) {
            EXPECT_GE(skip, 9u);  // the record and its eight tables
            break;
        }
        if (num_object_base == registered) continue;  // the record itself was not made
        // The caller got null, but the unfinished object stays in the registry and can be examined
        // there.
        const OBJECT *left = object_base[num_object_base - 1];
        // the tables in the order they are made: once one is missing, none follows
        const void *tables[] = {left->verts,     left->edges,    left->tverts,   left->norms,
                                left->elems,     left->materials, left->textures, left->group_names};
        bool missing = false;
        for (const void *t : tables) {
            if (missing) {
                EXPECT_EQ(t, nullptr);
            }
            if (!t) missing = true;
        }
        EXPECT_TRUE(missing);
        EXPECT_EQ(left->mtllib, nullptr);
        EXPECT_EQ(left->maplib, nullptr);
    }
}

TEST(alloc_object, registry_grows_by_ten)
{
    Level level(0);
    // Each full registry grows by exactly ten: from empty, the first call makes room for 10 and
    // the eleventh for 20.
    for (int i = 0; i < 25; i++) {
        // Growth is due only when the count has reached the capacity: with 10 of 10 in use the
        // next call makes it 20, and with 9 of 10 it stays 10.
        uint32_t num = num_object_base, max = max_objects_base;
        // Blocks of one and of three objects alternate to show that a block takes one registry
        // entry however many objects it holds.
        OBJECT *block = alloc_object(i % 2 ? 3 : 1);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(max_objects_base, num == max ? max + 10 : max);
        EXPECT_EQ(num_object_base, num + 1);
        EXPECT_EQ(object_base[num], block);
    }
}

TEST(alloc_object, a_block_the_registry_cannot_hold_is_not_handed_out)
{
    Level level(0);
    while (num_object_base < max_objects_base) ASSERT_NE(alloc_object(1), nullptr);
    // The registry is full at this point, so the next call needs two allocations, the block and
    // then the larger registry.
    uint32_t num = num_object_base, max = max_objects_base;
    pdms_fail_allocations(1, 1);  // the block is made, the registry's growth fails
    EXPECT_EQ(alloc_object(1), nullptr);
    EXPECT_EQ(num_object_base, num);
    EXPECT_EQ(max_objects_base, max);
    pdms_fail_allocations(0, 0);
    EXPECT_NE(alloc_object(1), nullptr);
    EXPECT_EQ(num_object_base, num + 1);
}

TEST(alloc_object, warnings_at_trace_level)
{
    Level level(3);
    OBJ_SIZES sizes{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(alloc_object(0), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // Searched for and not compared whole, so other output at trace level does not matter.
    EXPECT_NE(err.find("WARNING: request for allocating 0 objects ignored\n"), std::string::npos);

    // The first allocation is the object itself, so alloc_object reports first and gen_object
    // right after it; the expected text joins both lines to check that order.
    pdms_fail_allocations(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gen_object(nullptr, &sizes), nullptr);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ALLOC_OBJECT: out of memory error - object malloc\n"
                       "GEN_OBJ: out of memory error returned by alloc_obj()\n"),
              std::string::npos);
}

TEST(default_obj_sizes, sets_the_capacities_only)
{
    Level level(3);
    OBJ_SIZES sizes;
    // Each 32-bit field now reads 0x11111111, so a field set to 0 can be told from one that was
    // never written.
    std::memset(&sizes, 0x11, sizeof sizes);
    default_obj_sizes(&sizes);
    EXPECT_EQ(sizes.max_verts, 5000u);
    EXPECT_EQ(sizes.max_edges, 0u);
    EXPECT_EQ(sizes.max_norms, 0u);
    EXPECT_EQ(sizes.max_tverts, 0u);
    EXPECT_EQ(sizes.max_elems, 3000u);
    EXPECT_EQ(sizes.max_materials, 25u);
    EXPECT_EQ(sizes.max_textures, 25u);
    EXPECT_EQ(sizes.max_spare_b, 0u);
    EXPECT_EQ(sizes.max_group_names, 100u);
    // The counts and max_spare_a keep the fill pattern, so a caller has to clear the structure
    // itself before relying on them.
    EXPECT_EQ(sizes.num_verts, 0x11111111u);
    EXPECT_EQ(sizes.max_spare_a, 0x11111111u);

    testing::internal::CaptureStderr();
    default_obj_sizes(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "default_obj_sizes: WARNING: NULL obj_sz pointer ignored\n");
}

// The level is a global shared by every test in the program; ending on clear leaves it silent
// again.
TEST(verbosity, set_and_clear)
{
    set_pdms_verbose();
    EXPECT_EQ(pdms_verbose, 1);
    clear_pdms_verbose();
    EXPECT_EQ(pdms_verbose, 0);
}

TEST(copy_mat, copies_all_sixteen)
{
    MATRIX src, dst = {};
    // Sixteen different multiples of one half, all exact in binary, so a missed or swapped element
    // shows in the byte comparison.
    for (int i = 0; i < 16; i++) src[i] = i * 0.5;
    copy_mat(dst, src);
    EXPECT_EQ(std::memcmp(dst, src, sizeof(MATRIX)), 0);
    // In a 4 by 4 matrix stored flat, the diagonal is at 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; i++) EXPECT_EQ(body_ident[i], i % 5 == 0 ? 1.0 : 0.0);
}
