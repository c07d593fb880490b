// pdms_release_spare_room: the pages a table's block holds past the table's capacity go back to
// the system; the entries, the capacities and later growths are as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "pdms/pdms.h"
#include "pdms/prefault.h"
#include "store_test.h"

using namespace pdms;

namespace {

const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));

// The whole pages from the end of the first bytes of table to the end of its block.
struct PAST {
    uintptr_t begin, end;
};

PAST past(const void *table, size_t bytes)
{
    return {(uintptr_t(table) + bytes + page - 1) & ~(page - 1),
            (uintptr_t(table) + table_room(table)) & ~(page - 1)};
}

size_t resident(PAST p)
{
    if (p.end <= p.begin) return 0;
    std::vector<unsigned char> in((p.end - p.begin) / page);
    EXPECT_EQ(mincore(reinterpret_cast<void *>(p.begin), p.end - p.begin, in.data()), 0);
    size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
}

#if defined(MADV_POPULATE_WRITE)
// A handler that asks for the pages at once, on the store's thread.
void populate(void *block, size_t size)
{
    const uintptr_t begin = (uintptr_t(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(block) + size) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
}
#endif

}  // namespace

#if defined(MADV_POPULATE_WRITE)
TEST(spare_room, pages_past_the_capacities_go_back_and_everything_else_stays)
{
    OBJ_SIZES sizes{};
    sizes.max_verts = 5000;
    sizes.max_elems = 3000;
    OBJECT *obj = gen_object("spare", &sizes);
    ASSERT_NE(obj, nullptr);
    pdms_set_prefault_handler(populate);
    for (uint32_t k = 0; k < 200000; k++) {
        const VERTEX v{float(k), 1, 2, 1, -1, 0, 0};
        ASSERT_EQ(add_vert(obj, &v), 1);
        const ELEMENT e{ELM_POINT, nullptr, nullptr, int32_t(k), -1, 0, nullptr, 0, 0};
        ASSERT_EQ(add_element(obj, &e), 1);
    }
    pdms_set_prefault_handler(nullptr);
    const PAST verts = past(obj->verts, size_t(obj->max_verts) * sizeof(VERTEX));
    const PAST elems = past(obj->elems, size_t(obj->max_elems) * sizeof(ELEMENT));
#if !defined(__SANITIZE_ADDRESS__)
    // the handler was asked for pages ahead of the growths to come (under the address checker a
    // block holds its table and nothing more)
    EXPECT_GT(resident(verts), 0u);
    EXPECT_GT(resident(elems), 0u);
#endif
    const uint32_t max_verts = obj->max_verts, max_elems = obj->max_elems;
    const VERTEX *vert_table = obj->verts;

    pdms_release_spare_room(obj);
    EXPECT_EQ(resident(verts), 0u);
    EXPECT_EQ(resident(elems), 0u);
    EXPECT_EQ(obj->max_verts, max_verts);
    EXPECT_EQ(obj->max_elems, max_elems);
    EXPECT_EQ(obj->verts, vert_table);
    for (uint32_t k = 0; k < obj->num_verts; k++) {
        ASSERT_EQ(obj->verts[k].x, float(k));
        ASSERT_EQ(obj->elems[k].material, int32_t(k));
    }
    // the tables grow on into the room given back
    for (uint32_t k = 200000; k < 260000; k++) {
        const VERTEX v{float(k), 1, 2, 1, -1, 0, 0};
        ASSERT_EQ(add_vert(obj, &v), 1);
    }
    for (uint32_t k = 0; k < obj->num_verts; k++) ASSERT_EQ(obj->verts[k].x, float(k));
    free_obj(obj);
}
#endif

TEST(spare_room, objects_without_tables_or_room)
{
    pdms_release_spare_room(nullptr);
    OBJ_SIZES sizes{};
    OBJECT *empty = gen_object("empty", &sizes);
    ASSERT_NE(empty, nullptr);
    pdms_release_spare_room(empty);
    EXPECT_EQ(empty->verts, nullptr);
    sizes.max_verts = 10;
    OBJECT *small = gen_object("small", &sizes);
    ASSERT_NE(small, nullptr);
    const VERTEX v{1, 2, 3, 1, -1, 0, 0};
    ASSERT_EQ(add_vert(small, &v), 1);
    pdms_release_spare_room(small);
    EXPECT_EQ(small->verts[0].z, 3.0f);
    EXPECT_EQ(small->num_verts, 1u);
    free_obj(small);
    free_obj(empty);
}
