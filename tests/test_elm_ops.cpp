// Elements and polygon data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "store_test.h"

using namespace pdms;

namespace {

using store_test::Level;

// Builds an object whose element table starts with room for max_elems entries; the other sizes
// stay zero. The default matters to the growth test, which fills exactly 3000 slots before it
// expects the table to be enlarged.
OBJECT *new_object(uint32_t max_elems = 3000)
{
    OBJ_SIZES sizes{};
    sizes.max_elems = max_elems;
    return gen_object(nullptr, &sizes);
}

// A polygon of n vertices whose lists hold base + i.
struct Face {
    // These vectors own the storage that poly points into, and elem in turn points at poly. A
    // copied or moved Face would still have its elem aimed at the old object's poly, so build each
    // one in place and keep it alive while elem is in use.
    std::vector<int32_t> v, tv, n;
    POLY_DATA poly{};
    ELEMENT elem{};
    Face(int32_t count, bool textured, bool normals, uint32_t flags)
        : v(size_t(count)), tv(size_t(count)), n(size_t(count))
    {
        std::iota(v.begin(), v.end(), 0);
        // The bases keep the three lists apart: even with 600 vertices the values run 0 to 599,
        // 1000 to 1599 and 2000 to 2599, so a wrong value shows which list and index it came from.
        std::iota(tv.begin(), tv.end(), 1000);
        std::iota(n.begin(), n.end(), 2000);
        poly = POLY_DATA{count, v.data(), textured ? tv.data() : nullptr, normals ? n.data() : nullptr, 4, flags};
        // Material 2, texture -1, group 1 and the bevel flag are what the tests look for in stored
        // elements. The texture already equals the default, so the elm_default test sets another
        // value first.
        elem = ELEMENT{ELM_POLYGON, &poly, nullptr, 2, -1, 1, nullptr, 0, RFLAG_BEVEL};
    }
};

}  // namespace

TEST(add_element, stores_a_deep_copy)
{
    OBJECT *obj = new_object();
    Face f(3, true, true, POLY_VNORMALS);
    ASSERT_EQ(add_element(obj, &f.elem), 1);
    // Overwriting the source lists after the add exposes any sharing: a stored list that still
    // pointed at the vectors would now begin with -7.
    f.v[0] = f.tv[0] = f.n[0] = -7;

    const ELEMENT &e = obj->elems[0];
    EXPECT_EQ(e.type, ELM_POLYGON);
    EXPECT_EQ(e.material, 2);
    EXPECT_EQ(e.texture, -1);
    EXPECT_EQ(e.group, 1);
    EXPECT_EQ(e.rflags, RFLAG_BEVEL);
    ASSERT_NE(e.poly, nullptr);
    EXPECT_NE(e.poly, &f.poly);
    EXPECT_NE(e.poly->vlist, f.v.data());
    EXPECT_EQ(e.poly->vlist[0], 0);
    EXPECT_EQ(e.poly->tvlist[0], 1000);
    EXPECT_EQ(e.poly->nlist[0], 2000);
    EXPECT_EQ(e.poly->smth_grp, 4);
    EXPECT_EQ(e.poly->flags, POLY_VNORMALS);
    EXPECT_EQ(get_elm_nv(&e), 3);
    EXPECT_EQ(get_elm_vlist(&e), e.poly->vlist);
}

TEST(add_element, polygon_lists)
{
    struct Case {
        const char *title;
        int32_t     count;
        bool        textured, normals;
        uint32_t    flags;
        int32_t     stored;    // nverts kept
        // The kept normals depend on the flags: with POLY_VNORMALS there is one per kept vertex,
        // without it a single face normal. So 600 vertices and no flag give 512 vertices but one
        // normal.
        int32_t     normals_kept;  // entries of nlist, 0 for none
    };
    const Case cases[] = {
        {"600 vertices keep 512", 600, true, true, POLY_VNORMALS, 512, 512},
        {"vertex normals", 5, false, true, POLY_VNORMALS, 5, 5},
        {"a face normal only", 5, true, true, 0, 5, 1},
        {"600 vertices, face normal", 600, false, true, 0, 512, 1},
        {"no texture or normal lists", 4, false, false, 0, 4, 0},
        {"no vertices", 0, true, true, POLY_VNORMALS, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        OBJECT *obj = new_object();
        Face f(c.count, c.textured, c.normals, c.flags);
        ASSERT_EQ(add_element(obj, &f.elem), 1);
        const POLY_DATA *p = obj->elems[0].poly;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->nverts, c.stored);
        // A polygon without vertices still gets a record, but its list pointers are null even
        // though texture and normal lists were asked for, so there is nothing to read.
        if (c.stored == 0) {
            EXPECT_EQ(p->vlist, nullptr);
            EXPECT_EQ(p->tvlist, nullptr);
            EXPECT_EQ(p->nlist, nullptr);
            continue;
        }
        // read every kept entry, so the sanitizers see any list shorter than its count
        for (int32_t i = 0; i < c.stored; i++) ASSERT_EQ(p->vlist[i], i);
        if (c.textured) {
            for (int32_t i = 0; i < c.stored; i++) ASSERT_EQ(p->tvlist[i], 1000 + i);
        } else {
            EXPECT_EQ(p->tvlist, nullptr);
        }
        if (c.normals_kept) {
            for (int32_t i = 0; i < c.normals_kept; i++) ASSERT_EQ(p->nlist[i], 2000 + i);
        } else {
            EXPECT_EQ(p->nlist, nullptr);
        }
    }
}

TEST(add_element, lines_and_points_have_no_vertex_data)
{
    OBJECT *obj = new_object();
    for (int32_t type : {ELM_LINE, ELM_POINT}) {
        // The source element does carry a polygon with three vertices. The type alone decides that
        // add_element stores no vertex data for it.
        Face f(3, false, false, 0);
        f.elem.type = type;
        ASSERT_EQ(add_element(obj, &f.elem), 1);
        // Both types go into the same object, so the element just added is the last one, not index
        // 0.
        const ELEMENT &e = obj->elems[obj->num_elems - 1];
        EXPECT_EQ(e.poly, nullptr);
        EXPECT_EQ(get_elm_vlist(&e), nullptr);
        EXPECT_EQ(get_elm_nv(&e), 0);
    }
}

TEST(add_element, growth_and_its_failure)
{
    // The tests that expect ERROR or REALLOC text use level 1, and those that expect WARNING text
    // use level 3.
    Level level(1);
    OBJECT *obj = new_object();
    Face f(3, false, false, 0);
    for (int i = 0; i < 3000; i++) ASSERT_EQ(add_element(obj, &f.elem), 1);

    // The first argument is how many allocations still succeed, the second how many fail after
    // that. Here the very next one fails and later ones work again, which lets the same add be
    // retried below.
    pdms_fail_allocations(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_element(obj, &f.elem), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REALLOC: could not reallocate " + std::to_string(6000 * sizeof(ELEMENT)) + " bytes for 6000 elements");
    // A refused growth must leave the count and the capacity as they were, so the object stays
    // usable and the retry takes slot 3000.
    EXPECT_EQ(obj->num_elems, 3000u);
    EXPECT_EQ(obj->max_elems, 3000u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(add_element(obj, &f.elem), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "REALLOC: added more elements storage (6000 new max)\n");
    EXPECT_EQ(obj->num_elems, 3001u);
    // The last element stored before the growth must survive the move to the larger table with its
    // polygon data intact.
    EXPECT_EQ(obj->elems[2999].poly->vlist[2], 2);
}

// A copy that cannot be completed names the piece that found no storage and leaves nothing of
// itself behind.
TEST(add_poly_data, out_of_memory)
{
    // skip counts the allocations that succeed first. The copy allocates the record, then vlist,
    // tvlist and nlist, so skip 2 lets the record and vlist through and refuses tvlist.
    struct Case { uint64_t skip; std::string message; };
    const Case cases[] = {
        {0, "ERROR: out of memory ... trying to add " + std::to_string(sizeof(POLY_DATA)) + " bytes for element #0\n"},
        {1, "ERROR: out of memory ... trying to add 12 bytes\nERROR:add_poly_data: cannot add element 0\n"},
        {2, "ERROR: out of memory ... trying to add 12 bytes\nERROR: add_poly_data: cannot add tvlist el#0\n"},
        {3, "ERROR: out of memory ... trying to add 4 bytes\nERROR: add_poly_data: cannot add nlist el#0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.skip);
        Level level(1);
        OBJECT *obj = new_object();
        // Three vertices make the vertex and texture lists 12 bytes each. With no POLY_VNORMALS
        // flag one normal is copied, hence the 4 bytes in the last message.
        Face f(3, true, true, 0);
        // Armed after the object is built, so that its own allocations do not use up the skip
        // count.
        pdms_fail_allocations(c.skip, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(add_poly_data(obj, &f.poly), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

// A polygon whose data cannot be copied is still stored, without data. Its pooled storage runs
// out wherever a block is full; the piece that then finds no new block reports as a heap block
// of its own would, and the next polygon tries again.
TEST(add_element, out_of_memory)
{
    std::set<std::string> seen;
    // Each small polygon uses up a little more of the pooled block, so the number stored
    // beforehand shifts the point at which the large one runs out. Sixteen starting points are
    // meant to make the refusal fall on each of its four pieces.
    for (int before = 0; before < 16; before++) {
        SCOPED_TRACE(before);
        Level level(1);
        OBJECT *obj = new_object();
        Face small(100, true, true, POLY_VNORMALS), large(512, true, true, POLY_VNORMALS);
        for (int i = 0; i < before; i++) ASSERT_EQ(add_element(obj, &small.elem), 1);

        const std::string element = std::to_string(before);
        // The order of the messages is the order of allocation, and the index of a match is
        // recorded in seen. Each large list takes 512 entries of 4 bytes, which gives 2048.
        const std::string messages[] = {
            "ERROR: out of memory ... trying to add " + std::to_string(sizeof(POLY_DATA)) + " bytes for element #" +
                element + "\n",
            "ERROR: out of memory ... trying to add 2048 bytes\nERROR:add_poly_data: cannot add element " + element + "\n",
            "ERROR: out of memory ... trying to add 2048 bytes\nERROR: add_poly_data: cannot add tvlist el#" + element + "\n",
            "ERROR: out of memory ... trying to add 2048 bytes\nERROR: add_poly_data: cannot add nlist el#" + element + "\n",
        };
        // Every new block is refused from here on, so the add can succeed in full only with room
        // left in blocks already held. The element table has spare slots and needs no allocation.
        pdms_fail_allocations(0, UINT64_MAX);
        testing::internal::CaptureStderr();
        EXPECT_EQ(add_element(obj, &large.elem), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        // Failures are switched off before the retry below, which has to be able to get a new
        // block.
        pdms_fail_allocations(0, 0);
        ASSERT_EQ(obj->num_elems, uint32_t(before + 1));
        EXPECT_EQ(obj->elems[before].material, 2);
        if (err.empty()) {
            EXPECT_NE(obj->elems[before].poly, nullptr);  // it fitted the blocks there were
            continue;
        }
        EXPECT_EQ(obj->elems[before].poly, nullptr);
        const auto *found = std::find(std::begin(messages), std::end(messages), err);
        ASSERT_NE(found, std::end(messages)) << err;
        // Indexes are kept as strings in a set, so several runs that stop at the same piece count
        // once.
        seen.insert(std::to_string(found - messages));

        ASSERT_EQ(add_element(obj, &large.elem), 1);
        ASSERT_NE(obj->elems[before + 1].poly, nullptr);
        // The last normal of the full list is 2000 + 511. Reaching it shows that the retry got
        // complete storage after the earlier failure.
        EXPECT_EQ(obj->elems[before + 1].poly->nlist[511], 2511);
    }
    // If the block size or the record layout changes and one piece is no longer hit, this fails;
    // the range of starting counts then needs adjusting.
    EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2", "3"}));  // record, vlist, tvlist, nlist
}

// Many polygons of every size share the pooled blocks; each keeps lists of its own, which the
// address checker guards at both ends like heap blocks.
TEST(add_element, pooled_polygons_keep_lists_of_their_own)
{
    OBJECT *obj = new_object();
    // More than the 3000 slots of the table, so the element table also grows while the pooled
    // polygons stay in use.
    const int count = 5000;
    for (int k = 0; k < count; k++) {
        // The remainders by 2 and 3 run through every mix of texture and normal lists. For
        // example, k = 4 has 5 vertices, a texture list and a normal per vertex, while k = 5 has 6
        // vertices, no texture list and one face normal.
        Face f(1 + k % MAX_VPE, k % 2 == 0, k % 3 != 0, k % 3 == 1 ? POLY_VNORMALS : 0);
        // Shifting by k makes the vertex lists differ between polygons, so entry i holds k + i and
        // a list belonging to a neighbour is noticed.
        for (int32_t &v : f.v) v += k;
        ASSERT_EQ(add_element(obj, &f.elem), 1);
    }
    for (int k = 0; k < count; k++) {
        POLY_DATA *p = obj->elems[k].poly;
        ASSERT_NE(p, nullptr);
        EXPECT_GT(pdms_pooled_room(obj, p), 0u);
        // Negating in place writes to every vertex entry before the next loop reads anything back.
        // An overlap between two polygons would then show as a wrong sign or value.
        for (int32_t i = 0; i < p->nverts; i++) p->vlist[i] = -p->vlist[i];
    }
    for (int k = 0; k < count; k++) {
        SCOPED_TRACE(k);
        const POLY_DATA *p = obj->elems[k].poly;
        const int32_t n = 1 + k % MAX_VPE;
        ASSERT_EQ(p->nverts, n);
        for (int32_t i = 0; i < n; i++) ASSERT_EQ(p->vlist[i], -(k + i));
        ASSERT_EQ(p->tvlist != nullptr, k % 2 == 0);
        for (int32_t i = 0; p->tvlist && i < n; i++) ASSERT_EQ(p->tvlist[i], 1000 + i);
        // Works out the expected normals from k again, by the rule used when the faces were built:
        // none, one per vertex, or one for the face.
        const int32_t normals = k % 3 == 0 ? 0 : k % 3 == 1 ? n : 1;
        ASSERT_EQ(p->nlist != nullptr, normals > 0);
        for (int32_t i = 0; i < normals; i++) ASSERT_EQ(p->nlist[i], 2000 + i);
    }
}

// Releasing one pooled record or list leaves it to the release of its object; the copies that
// add_poly_data and add_int_list hand out are heap blocks of the caller's own.
TEST(add_element, single_pooled_pieces_are_released_with_their_object)
{
    OBJECT *obj = new_object();
    Face f(3, true, true, POLY_VNORMALS);
    ASSERT_EQ(add_element(obj, &f.elem), 1);
    ASSERT_EQ(add_element(obj, &f.elem), 1);
    ASSERT_EQ(add_element(obj, &f.elem), 1);

    // a heap copy of a pooled list, as large as asked for
    POLY_DATA *p = obj->elems[0].poly;
    // A pooled list cannot be resized where it lies, so the result is a separate heap block that
    // the caller must free. The pooled original stays with p.
    int32_t *grown = static_cast<int32_t *>(pdms_realloc(p->vlist, 6 * sizeof(int32_t)));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(pdms_pooled_room(nullptr, grown), 0u);
    EXPECT_EQ(std::vector<int32_t>(grown, grown + 3), (std::vector<int32_t>{0, 1, 2}));
    grown[5] = 5;
    pdms_free(grown);

    free_poly_data(p);
    // The record can still be read after free_poly_data, because its storage belongs to the
    // object's pool; only its count and list pointers have been cleared.
    EXPECT_EQ(p->nverts, 0);
    EXPECT_EQ(p->vlist, nullptr);
    EXPECT_EQ(p->tvlist, nullptr);
    EXPECT_EQ(p->nlist, nullptr);
    pdms_free(p);
    // pdms_free receives the pointer by value and cannot reset the element's field, so the test
    // clears it.
    obj->elems[0].poly = nullptr;

    // A plain struct copy shares the poly pointer. free_elem clears it in the copy alone, so the
    // element in the table needs clearing separately.
    ELEMENT e = obj->elems[1];
    free_elem(&e);
    EXPECT_EQ(e.poly, nullptr);
    obj->elems[1].poly = nullptr;
    // The third polygon shares the pool with the two just released and must be unaffected by that.
    EXPECT_EQ(obj->elems[2].poly->tvlist[2], 1002);

    // a list larger than any block gets a block of its size; the next one a block of its own
    const int32_t large = 3 << 20;
    int32_t *list = alloc_obj_int_list(obj, large);
    ASSERT_NE(list, nullptr);
    // Writing both ends shows that the whole length is usable, and the last entry is checked again
    // once the next list has been written.
    list[0] = list[large - 1] = 7;
    int32_t *next = alloc_obj_int_list(obj, 1);
    ASSERT_NE(next, nullptr);
    *next = 8;
    EXPECT_EQ(list[large - 1], 7);
    EXPECT_GT(pdms_pooled_room(obj, next), 0u);

    POLY_DATA *own = add_poly_data(obj, &f.poly);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(pdms_pooled_room(nullptr, own), 0u);
    EXPECT_EQ(pdms_pooled_room(nullptr, own->vlist), 0u);
    // Two steps are needed for a heap copy: free_poly_data releases the lists, and the record
    // itself remains for pdms_free.
    free_poly_data(own);
    pdms_free(own);
}

TEST(add_int_list, copies)
{
    int32_t src[] = {5, 6, 7};
    int32_t *copy = add_int_list(3, src);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, src);
    EXPECT_EQ(std::memcmp(copy, src, sizeof src), 0);
    pdms_free(copy);
}

TEST(accessors, other_types_and_setters)
{
    Face f(3, false, false, 0);
    // e is a shallow copy, so the setters called on it write through the shared pointer into
    // f.poly.
    ELEMENT e = f.elem;
    int32_t other[] = {9, 8};
    EXPECT_EQ(set_elm_vlist(&e, other), other);
    EXPECT_EQ(set_elm_nv(&e, 2), 2);
    EXPECT_EQ(get_elm_vlist(&e), other);
    EXPECT_EQ(get_elm_nv(&e), 2);

    // The poly pointer is still set, but the accessors go by the type: getters report nothing, and
    // setters return zero or null without touching the polygon, as the checks on f.poly confirm.
    e.type = 4;
    EXPECT_EQ(get_elm_vlist(&e), nullptr);
    EXPECT_EQ(get_elm_nv(&e), 0);
    EXPECT_EQ(set_elm_nv(&e, 7), 0);
    EXPECT_EQ(set_elm_vlist(&e, f.v.data()), nullptr);
    EXPECT_EQ(f.poly.nverts, 2);
    EXPECT_EQ(f.poly.vlist, other);

    e.type = ELM_POLYGON;
    e.poly = nullptr;
    EXPECT_EQ(get_elm_nv(&e), 0);
    EXPECT_EQ(set_elm_nv(&e, 7), 0);
}

TEST(elm_default, keeps_type_and_poly)
{
    Level level(3);
    int32_t tag = 0;
    Face f(3, true, true, POLY_VNORMALS);
    // The address of a local serves as a non-null marker. elm_default has to clear these pointers
    // without freeing or following them.
    f.elem.ll = reinterpret_cast<LINKED_LIST *>(&tag);
    f.elem.text = reinterpret_cast<char *>(&tag);
    f.elem.texture = 5;
    f.elem.eflags = 3;
    elm_default(&f.elem);
    EXPECT_EQ(f.elem.type, ELM_POLYGON);
    EXPECT_EQ(f.elem.poly, &f.poly);
    EXPECT_EQ(f.elem.group, 0);
    EXPECT_EQ(f.elem.material, -1);
    EXPECT_EQ(f.elem.texture, -1);
    EXPECT_EQ(f.elem.ll, nullptr);
    EXPECT_EQ(f.elem.text, nullptr);
    EXPECT_EQ(f.elem.eflags, 0);
    EXPECT_EQ(f.elem.rflags, 0u);
    // The polygon record is reset as well, apart from its flags. Its lists are detached, not
    // freed, since the vectors in f own them.
    EXPECT_EQ(f.poly.nverts, 0);
    EXPECT_EQ(f.poly.vlist, nullptr);
    EXPECT_EQ(f.poly.tvlist, nullptr);
    EXPECT_EQ(f.poly.nlist, nullptr);
    EXPECT_EQ(f.poly.smth_grp, 0);
    EXPECT_EQ(f.poly.flags, POLY_VNORMALS);

    testing::internal::CaptureStderr();
    elm_default(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: elm_default: NULL element pointer ignored \n");
}

TEST(elmdup, empty_and_full_tables)
{
    OBJECT *obj = new_object(3);
    // Index 0 does not exist in an empty table, so the call returns 0 and adds nothing.
    EXPECT_EQ(elmdup(obj, 0), 0);
    EXPECT_EQ(obj->num_elems, 0u);

    // Stored elements own their text, so it is a heap block; all four elements share it.
    char *text = static_cast<char *>(pdms_malloc(1));
    *text = '\0';
    Face f(4, true, false, 0);
    f.elem.text = text;
    for (int i = 0; i < 3; i++) {
        // A different group in each element identifies which one was duplicated.
        f.elem.group = i;
        ASSERT_EQ(add_element(obj, &f.elem), 1);
    }
    EXPECT_EQ(elmdup(obj, 1), 1);
    // The full table grows by 3000 entries, from 3 to 3003, and the copy goes into the new slot 3.
    EXPECT_EQ(obj->max_elems, 3003u);
    EXPECT_EQ(obj->num_elems, 4u);
    // These references are taken after the call because growing the table can move its elements.
    const ELEMENT &src = obj->elems[1], &dup = obj->elems[3];
    EXPECT_EQ(dup.group, 1);
    EXPECT_EQ(dup.text, src.text);
    EXPECT_EQ(dup.rflags, src.rflags);
    ASSERT_NE(dup.poly, nullptr);
    EXPECT_NE(dup.poly, src.poly);
    EXPECT_NE(dup.poly->tvlist, src.poly->tvlist);
    EXPECT_EQ(dup.poly->nverts, 4);
    EXPECT_EQ(dup.poly->tvlist[3], 1003);
}

TEST(elmcpy_elmswap, fields_and_null_arguments)
{
    Face a(3, false, false, 0), b(4, false, false, 0);
    b.elem.material = 9;
    ELEMENT x = a.elem, y = b.elem;
    EXPECT_EQ(elmswap(&x, &y), 1);
    // Swapping exchanges the pointers and not the polygons behind them, so x now refers to the
    // data of b.
    EXPECT_EQ(x.poly, &b.poly);
    EXPECT_EQ(x.material, 9);
    EXPECT_EQ(y.poly, &a.poly);
    EXPECT_EQ(elmcpy(&x, &y), 1);
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);

    Level level(3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(elmcpy(nullptr, &y), 0);
    EXPECT_EQ(elmswap(&x, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: elmcpy: NULL pointer ignored for element copy\n"
              "WARNING: elmswap: NULL pointer ignored for element swap\n");
}

TEST(comparators, three_way)
{
    // whole operands: 256 against 1 compares the integers, not their first bytes
    struct IntCase { int32_t a, b; int expected; };
    for (const IntCase &c : {IntCase{1, 1, 0}, IntCase{256, 1, 1}, IntCase{-5, 3, -1}, IntCase{3, -5, 1}})
        EXPECT_EQ(pdms_int_cmp(&c.a, &c.b), c.expected) << c.a << " " << c.b;

    struct DoubleCase { double a, b; int expected; };
    // A NAN on either side gives -1, so swapping the operands does not change the sign. The pair
    // 0.25 and 0.125 differs by less than one, so turning the difference into an integer would
    // wrongly give 0.
    const DoubleCase doubles[] = {{2.5, 2.5, 0}, {2.5, 1.5, 1}, {1.5, 2.5, -1}, {NAN, 1.0, -1}, {1.0, NAN, -1},
                                  {0.25, 0.125, 1}};
    for (const DoubleCase &c : doubles) {
        EXPECT_EQ(pdms_double_cmp(&c.a, &c.b), c.expected) << c.a << " " << c.b;
        // The list node carries the address of the double as an integer, and elm_double_cmp
        // reaches the value through the element's ll.
        LINKED_LIST la{nullptr, 0, reinterpret_cast<intptr_t>(&c.a)};
        LINKED_LIST lb{nullptr, 0, reinterpret_cast<intptr_t>(&c.b)};
        ELEMENT ea{}, eb{};
        ea.ll = &la;
        eb.ll = &lb;
        EXPECT_EQ(elm_double_cmp(&ea, &eb), c.expected) << c.a << " " << c.b;
    }
    ELEMENT bare{};
    // Without a list there is no value to compare, and the result is -1 even for an element
    // against itself.
    EXPECT_EQ(elm_double_cmp(&bare, &bare), -1);
}
