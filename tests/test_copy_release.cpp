// Bodies, object copies, the release of the whole store, and settings from the environment.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pdms/pdms.h"

using namespace pdms;

namespace {

// Every test releases what it made and leaves the store quiet and failure-free.
class CopyRelease : public testing::Test {
protected:
    // Pending allocation failures are switched off before the release, because free_pdms allocates
    // too: it records what it has released, and with no room for that record it leaves shared
    // blocks allocated.
    void TearDown() override
    {
        pdms_verbose = 0;
        pdms_fail_allocations(0, 0);
        free_pdms();
    }
};

// Text for fields that the store releases itself, such as mtllib, maplib or an element's text. It
// has to come from pdms_malloc, since a string literal could not be released. The copy includes
// the terminating zero, and text must not be null.
char *heap_text(const char *text)
{
    size_t len = std::strlen(text);
    char *copy = static_cast<char *>(pdms_malloc(len + 1));
    std::memcpy(copy, text, len + 1);
    return copy;
}

// Starts with all sizes zero, so tables appear as entries are added. name may be null. The check
// is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value; callers
// still get the null pointer if it fails.
OBJECT *new_object(const char *name)
{
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object(name, &sizes);
    EXPECT_NE(obj, nullptr);
    return obj;
}

// Gives the vertices x values of base, base + 1 and so on, so that a test can tell them apart by
// x: count 2 with base 100 makes 100 and 101. A failed ASSERT leaves only this helper, not the
// test that called it.
void add_verts(OBJECT *obj, int count, float base)
{
    for (int i = 0; i < count; i++) {
        VERTEX v{base + i, 0, 0, 1, -1, 0, 0};
        ASSERT_EQ(add_vert(obj, &v), 1);
    }
}

// Adds a polygon with a texture vertex and a normal index per vertex.
void add_polygon(OBJECT *obj, std::vector<int32_t> vlist, int32_t group = 0, LINKED_LIST *ll = nullptr,
                 char *text = nullptr)
{
    // The texture list is the vertex list reversed, so {0, 1, 2} gets {2, 1, 0}, and the normal
    // list is all zeros. The three lists differ, and a copy that mixes them up shows in the
    // comparisons.
    std::vector<int32_t> tvlist(vlist.rbegin(), vlist.rend()), nlist(vlist.size(), 0);
    POLY_DATA poly{int32_t(vlist.size()), vlist.data(), tvlist.data(), nlist.data(), 3, POLY_VNORMALS};
    // The element keeps the ll and text pointers as given, which the later sharing checks depend
    // on. They must come from the store's allocator and belong to the store from here on.
    ELEMENT e{ELM_POLYGON, &poly, ll, -1, -1, group, text, 0, 0};
    ASSERT_EQ(add_element(obj, &e), 1);
}

std::vector<int32_t> list_of(const int32_t *list, int32_t n) { return std::vector<int32_t>(list, list + n); }

// Collects value1 from each node in next order; a null list gives an empty vector.
std::vector<intptr_t> values_of(const LINKED_LIST *list)
{
    std::vector<intptr_t> values;
    for (; list; list = list->next) values.push_back(list->value1);
    return values;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bodies

TEST_F(CopyRelease, gen_body_starts_a_root_and_its_child_list_grows_by_three)
{
    BODY *root = gen_body(1, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->body_id, 1);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->childlist, nullptr);
    EXPECT_EQ(root->max_children, 0u);
    EXPECT_EQ(std::memcmp(root->matrix, body_ident, sizeof(MATRIX)), 0);
    // Entries 6, 7 and 8 start at 1 and the rest at 0. The comparison is by bytes, so a negative
    // zero would fail as well.
    const float fparams[16] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(root->fparams, fparams, sizeof fparams), 0);
    // The OR is zero only when both integers are zero.
    EXPECT_EQ(root->iparams[0] | root->iparams[1], 0);

    const uint32_t max_after[] = {3, 3, 3, 6};  // capacity after the first, ..., fourth child
    std::vector<BODY *> children;
    // The first child takes the capacity from 0 to 3, the next two fill it, and the fourth makes
    // it 3 + 3 = 6.
    for (uint32_t max : max_after) {
        BODY *child = gen_body(int32_t(10 + children.size()), 0);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(add_child(root, child), 1);
        children.push_back(child);
        EXPECT_EQ(root->max_children, max);
        EXPECT_EQ(child->parent, root);
    }
    // The last argument is the capacity of the new child's own list, not of the parent's. As the
    // fifth child it still fits in the parent's six places.
    BODY *fifth = gen_child(root, 20, 2);
    ASSERT_NE(fifth, nullptr);
    children.push_back(fifth);
    EXPECT_EQ(fifth->parent, root);
    EXPECT_EQ(fifth->max_children, 2u);
    ASSERT_EQ(root->num_children, 5u);
    // The child list keeps the order in which the children were added, whichever of the two calls
    // added them.
    EXPECT_EQ(std::vector<BODY *>(root->childlist, root->childlist + 5), children);
}

TEST_F(CopyRelease, adding_to_a_null_parent_fails_at_every_level)
{
    struct Case { int level; bool gen; const char *err; };
    // At level 1 gen_child reports twice: add_child's own message comes first, then the one from
    // gen_child when it sees that add_child failed. At level 0 both fail silently and only the
    // return value tells.
    const Case cases[] = {
        {0, false, ""},
        {1, false, "ERROR:add_child: cannot add child to NULL parent \n"},
        {0, true, ""},
        {1, true, "ERROR:add_child: cannot add child to NULL parent \n"
                  "ERROR:add_child: trying to add child body to parent\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << (c.gen ? " gen_child" : " add_child"));
        // Made before the level is raised and the capture begins, so the captured text holds only
        // what the failing call writes.
        BODY *child = gen_body(2, 0);
        pdms_verbose = c.level;
        testing::internal::CaptureStderr();
        if (c.gen)
            EXPECT_EQ(gen_child(nullptr, 3, 0), nullptr);
        else
            EXPECT_EQ(add_child(nullptr, child), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(child->parent, nullptr);
        pdms_verbose = 0;
    }
}

TEST_F(CopyRelease, bodies_out_of_memory)
{
    pdms_verbose = 1;
    BODY *full = gen_body(1, 3);
    // Fills all three places, so the next add_child has to enlarge the list and reaches the
    // allocation that is made to fail.
    for (int i = 0; i < 3; i++) ASSERT_EQ(add_child(full, gen_body(2, 0)), 1);
    BODY **list = full->childlist;

    // The first argument is how many allocations still succeed, the second how many fail after
    // them. Here the very next one fails; (1, 1) lets one through first, and (0, 0) switches
    // failures off.
    pdms_fail_allocations(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_child(full, full), 0);
    // Growing from 3 to 6 places asks for six pointers, 48 bytes where a pointer takes 8. The
    // sizes are computed so that the text holds for any pointer size.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR:realloc_elems: could not reallocate " + std::to_string(6 * sizeof(BODY *)) +
                  " bytes for 6 children pointers(size " + std::to_string(sizeof(BODY *)) + " each)\n"
                  "add_child:ERROR: out of memory reallocating childlist\n");
    // The old list must still be in place after the failure: a list pointer overwritten with the
    // failed result would lose the three children already there.
    EXPECT_EQ(full->childlist, list);
    EXPECT_EQ(full->num_children, 3u);
    EXPECT_EQ(full->max_children, 3u);

    // Taken before the failing call, because the body is registered before its child list is
    // allocated and the count rises by one although the call returns null.
    uint32_t registered = num_body_base;
    pdms_fail_allocations(1, 1);  // the body is made, its child list is not
    testing::internal::CaptureStderr();
    EXPECT_EQ(gen_body(5, 4), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "gen_body: ERROR: out of memory allocating child list\n");
    EXPECT_EQ(num_body_base, registered + 1);  // left registered, released by free_pdms
}

TEST_F(CopyRelease, a_body_the_registry_cannot_hold_is_not_handed_out)
{
    while (num_body_base < 10) ASSERT_NE(gen_body(0, 0), nullptr);
    // The registry grows by ten places and all ten are taken, so this call needs one allocation
    // for the body and a second to enlarge the registry.
    pdms_fail_allocations(1, 1);  // the body is made, the registry's growth fails
    EXPECT_EQ(gen_body(1, 0), nullptr);
    EXPECT_EQ(num_body_base, 10u);
    EXPECT_EQ(max_bodies_base, 10u);
    pdms_fail_allocations(0, 0);
    // The failed growth must leave the registry usable: the next body enlarges it to 20 and is
    // handed out as usual.
    EXPECT_NE(gen_body(2, 0), nullptr);
    EXPECT_EQ(max_bodies_base, 20u);
}

TEST_F(CopyRelease, copy_body_shares_the_children)
{
    BODY *src = gen_body(7, 0);
    // Four children added one at a time leave the source with 4 children in 6 places. The cases
    // below can therefore tell a list sized by the count, 4, from one sized by the capacity, 6.
    for (int i = 0; i < 4; i++) ASSERT_NE(gen_child(src, 70 + i, 0), nullptr);
    src->matrix[3] = 2.5;
    src->fparams[0] = 5;
    src->iparams[1] = 3;

    struct Case { int dst_places; uint32_t max; bool keeps_list; };  // -1: no destination
    const Case cases[] = {
        {10, 10, true},  // room enough: the destination keeps its list and capacity
        {2, 4, false},   // too small: a new list of the source's size
        {-1, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dst_places);
        // Every destination starts with no children, and only its number of places differs. With
        // 10 places the four children fit; with 2 they do not and the list has to be replaced.
        BODY *dst = c.dst_places < 0 ? nullptr : gen_body(8, uint32_t(c.dst_places));
        BODY **list = dst ? dst->childlist : nullptr;
        BODY *copy = copy_body(dst, src);
        ASSERT_NE(copy, nullptr);
        if (dst) {
            EXPECT_EQ(copy, dst);
        }
        // Without a destination, list is null, and any list the copy has differs from it, which
        // agrees with keeps_list being false.
        EXPECT_EQ(copy->childlist == list, c.keeps_list);
        EXPECT_NE(copy->childlist, src->childlist);
        EXPECT_EQ(copy->max_children, c.max);
        ASSERT_EQ(copy->num_children, 4u);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(copy->childlist[i], src->childlist[i]);
            // The copy lists the same child bodies, not duplicates. A body has a single parent
            // pointer, and it goes on naming the source, so walking up from a child of the copy
            // leads to the source.
            EXPECT_EQ(copy->childlist[i]->parent, src);
        }
        EXPECT_EQ(copy->body_id, 7);
        EXPECT_EQ(copy->parent, nullptr);
        EXPECT_EQ(std::memcmp(copy->matrix, src->matrix, sizeof(MATRIX)), 0);
        EXPECT_EQ(copy->fparams[0], 5.0f);
        EXPECT_EQ(copy->iparams[1], 3);
    }
}

TEST_F(CopyRelease, copy_body_out_of_memory_changes_nothing)
{
    BODY *src = gen_body(7, 4);
    for (int i = 0; i < 4; i++) ASSERT_NE(gen_child(src, 70 + i, 0), nullptr);
    // Two places are too few for four children, so the copy must allocate a list before it can
    // write anything to dst. The checks below would catch a body_id or a count stored before that
    // allocation succeeded.
    BODY *dst = gen_body(8, 2);
    BODY **list = dst->childlist;
    uint32_t registered = num_body_base;

    pdms_fail_allocations(0, 1);
    EXPECT_EQ(copy_body(dst, src), nullptr);
    EXPECT_EQ(dst->childlist, list);
    EXPECT_EQ(dst->max_children, 2u);
    EXPECT_EQ(dst->num_children, 0u);
    EXPECT_EQ(dst->body_id, 8);

    for (uint64_t skip : {0, 1}) {  // the child list fails, then the body
        SCOPED_TRACE(skip);
        // Set again on each pass because the previous failure has been used up. With skip 1 the
        // list is allocated and the body is not, and the registry must hold no trace of the
        // attempt.
        pdms_fail_allocations(skip, 1);
        EXPECT_EQ(copy_body(nullptr, src), nullptr);
        EXPECT_EQ(num_body_base, registered);
    }
}

// ---------------------------------------------------------------------------------------------
// Object copies

TEST_F(CopyRelease, copy_of_an_object_without_group_names_has_no_group_name_table)
{
    OBJECT *src = new_object("plain");
    add_verts(src, 2, 0);
    OBJECT *copy = copy_object(nullptr, src);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, src);
    EXPECT_EQ(copy->group_names, nullptr);
    EXPECT_EQ(copy->num_group_names, 0u);
    EXPECT_EQ(copy->max_group_names, 0u);
    // The source has two vertices, so the copy gets exactly two places.
    EXPECT_EQ(copy->max_verts, 2u);  // sized by the source's counts
    EXPECT_EQ(copy->elems, nullptr);
    EXPECT_STREQ(copy->name, "plain");
}

TEST_F(CopyRelease, a_copy_owns_its_tables_and_polygon_data)
{
    OBJECT *src = new_object("source");
    add_verts(src, 3, 0);
    add_group_name(src, "default");
    add_group_name(src, "body");
    add_polygon(src, {0, 1, 2}, 1);
    // Assigned straight to the field, so the object now owns the text and free_pdms releases it.
    src->mtllib = heap_text("model.mtl");
    src->fparams[4] = 1.5f;
    src->matrix[1] = 3.0;

    OBJECT *copy = copy_object(nullptr, src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->fparams[4], 1.5f);
    EXPECT_EQ(copy->matrix[1], 3.0);
    ASSERT_NE(copy->mtllib, nullptr);
    EXPECT_NE(copy->mtllib, src->mtllib);
    EXPECT_STREQ(copy->mtllib, "model.mtl");
    EXPECT_EQ(copy->maplib, nullptr);
    ASSERT_EQ(copy->num_group_names, 2u);
    // The names are compared as pointers here and as text on the next line, so a table that was
    // copied while its strings stayed shared would fail.
    EXPECT_NE(copy->group_names[1], src->group_names[1]);
    EXPECT_STREQ(copy->group_names[1], "body");

    ASSERT_EQ(copy->num_elems, 1u);
    const POLY_DATA *sp = src->elems[0].poly;
    POLY_DATA *cp = copy->elems[0].poly;
    ASSERT_NE(cp, nullptr);
    EXPECT_NE(cp, sp);
    EXPECT_NE(cp->vlist, sp->vlist);
    EXPECT_NE(cp->tvlist, sp->tvlist);
    EXPECT_NE(cp->nlist, sp->nlist);
    EXPECT_EQ(list_of(cp->vlist, 3), list_of(sp->vlist, 3));
    EXPECT_EQ(copy->elems[0].group, 1);
    // pdms_pooled_room gives more than 0 for polygon data in the pool of the object asked about
    // and 0 otherwise. The two checks together place cp in the copy's pool and outside the
    // source's.
    EXPECT_GT(pdms_pooled_room(copy, cp), 0u);  // the copy's own pooled storage
    EXPECT_EQ(pdms_pooled_room(src, cp), 0u);

    // changing the copy leaves the source as it was
    cp->vlist[0] = 9;
    // With the vertex and normal lists, this changes every list of the copy as well as its count
    // and a vertex; the source is then read back to show that none of them was shared.
    cp->tvlist[0] = 9;
    cp->nlist[0] = 9;
    cp->nverts = 2;
    copy->verts[0].x = 9;
    EXPECT_EQ(sp->nverts, 3);
    EXPECT_EQ(list_of(sp->vlist, 3), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(list_of(sp->tvlist, 3), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(list_of(sp->nlist, 3), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(src->verts[0].x, 0.0f);
}

TEST_F(CopyRelease, copy_into_an_existing_object_follows_its_entries)
{
    OBJECT *dst = new_object("destination");
    // The x values 100 and 101 mark the destination's own vertices, so the order after the copy
    // can be read from x: 100, 101, 0, 1, 2.
    add_verts(dst, 2, 100);
    add_group_name(dst, "default");
    add_polygon(dst, {0, 1, 0});
    dst->mtllib = heap_text("old.mtl");
    dst->maplib = heap_text("old.map");

    OBJECT *src = new_object("source");
    add_verts(src, 3, 0);
    add_group_name(src, "default");
    add_group_name(src, "wing");
    add_polygon(src, {2, 1, 0}, 1);
    src->mtllib = heap_text("new.mtl");

    EXPECT_EQ(copy_object(dst, src), dst);
    EXPECT_STREQ(dst->name, "source");
    ASSERT_EQ(dst->num_verts, 5u);
    const float xs[] = {100, 101, 0, 1, 2};
    for (int i = 0; i < 5; i++) EXPECT_EQ(dst->verts[i].x, xs[i]);
    ASSERT_EQ(dst->num_elems, 2u);
    // the copied element keeps its indices, which now name the destination's first entries
    EXPECT_EQ(list_of(dst->elems[1].poly->vlist, 3), (std::vector<int32_t>{2, 1, 0}));
    // Group 1 is "wing" in both objects: "default" matches entry 0 of the destination, and "wing"
    // is then added as entry 1.
    EXPECT_EQ(dst->elems[1].group, 1);
    ASSERT_EQ(dst->num_group_names, 2u);  // "default" matched the entry already there
    EXPECT_STREQ(dst->group_names[1], "wing");
    EXPECT_STREQ(dst->mtllib, "new.mtl");
    // The library paths are replaced, not merged. The source has no maplib, so the destination
    // loses its old one.
    EXPECT_EQ(dst->maplib, nullptr);
}

TEST_F(CopyRelease, copy_object_out_of_memory_for_the_library_paths_changes_nothing)
{
    OBJECT *src = new_object("source");
    add_verts(src, 1, 0);
    src->mtllib = heap_text("model.mtl");
    src->maplib = heap_text("model.map");
    OBJECT *dst = new_object("destination");
    // Counted after both objects exist, so a failed copy into a new object must leave exactly this
    // number registered.
    uint32_t registered = num_object_base;

    for (uint64_t skip : {0, 1}) {  // the mtllib copy fails, then the maplib copy
        SCOPED_TRACE(skip);
        pdms_fail_allocations(skip, 1);
        EXPECT_EQ(copy_object(dst, src), nullptr);
        EXPECT_STREQ(dst->name, "destination");
        EXPECT_EQ(dst->num_verts, 0u);
        // On the second pass the mtllib copy has been made and the maplib copy fails. The field
        // must still be null, which means that neither path is installed until both copies exist.
        EXPECT_EQ(dst->mtllib, nullptr);
        // The call above used up the failure, so it is set again for the same step with no
        // destination.
        pdms_fail_allocations(skip, 1);
        EXPECT_EQ(copy_object(nullptr, src), nullptr);
        EXPECT_EQ(num_object_base, registered);
    }
}

// ---------------------------------------------------------------------------------------------
// Release

TEST_F(CopyRelease, free_obj_of_a_copy_leaves_what_the_source_shares)
{
    OBJECT *src = new_object("source");
    add_verts(src, 3, 0);
    LINKED_LIST *ll = append_ll(nullptr, 1, 0);
    // Appending to a list that exists leaves its head where it was, so ll still names the whole
    // list, 1 then 2, and the result can be ignored.
    append_ll(ll, 2, 0);
    char *text = heap_text("note");
    add_polygon(src, {0, 1, 2}, 0, ll, text);
    EDGE edge{0, 1, 0, 0, insert_ll(nullptr, 5, 0), 0};
    ASSERT_EQ(add_edge(src, &edge), 1);
    add_group_name(src, "default");

    OBJECT *copy = copy_object(nullptr, src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->elems[0].ll, ll);
    EXPECT_EQ(copy->elems[0].text, text);
    EXPECT_EQ(copy->edges[0].ll, edge.ll);

    // Empties the copy, but the OBJECT itself stays registered and readable until free_pdms, which
    // is why its fields can be checked afterwards.
    free_obj(copy);
    EXPECT_EQ(copy->verts, nullptr);
    EXPECT_EQ(copy->elems, nullptr);
    EXPECT_EQ(copy->group_names, nullptr);
    EXPECT_EQ(copy->num_elems + copy->max_elems + copy->num_group_names + copy->max_group_names, 0u);
    EXPECT_EQ(values_of(src->elems[0].ll), (std::vector<intptr_t>{1, 2}));
    EXPECT_STREQ(src->elems[0].text, "note");
    EXPECT_EQ(values_of(src->edges[0].ll), (std::vector<intptr_t>{5}));
    EXPECT_EQ(src->elems[0].poly->vlist[2], 2);
    // what is left is released by free_pdms, once
}

// Pooled polygon data that another object still refers to outlive free_obj of their object;
// free_pdms releases them.
TEST_F(CopyRelease, free_obj_keeps_pooled_storage_another_object_refers_to)
{
    OBJECT *src = new_object("source");
    add_verts(src, 3, 0);
    for (int i = 0; i < 200; i++) add_polygon(src, {0, 1, 2}, i);
    OBJECT *dst = new_object("destination");
    add_polygon(dst, {2, 1, 0});
    // elmcpy copies the POLY_DATA pointer, so the destination's element now refers to storage in
    // the source's pool. The release of src below must find this reference in another object
    // before it gives up the storage.
    ASSERT_EQ(elmcpy(&dst->elems[0], &src->elems[150]), 1);
    const POLY_DATA *shared = dst->elems[0].poly;

    free_obj(src);
    EXPECT_EQ(src->elems, nullptr);
    EXPECT_EQ(list_of(shared->vlist, 3), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(list_of(shared->tvlist, 3), (std::vector<int32_t>{2, 1, 0}));

    OBJECT *alone = new_object("alone");
    add_polygon(alone, {0, 1, 2});
    // After free_obj this pointer serves only as an address to look up; the data behind it must
    // not be read.
    const POLY_DATA *released = alone->elems[0].poly;
    EXPECT_GT(pdms_pooled_room(alone, released), 0u);
    free_obj(alone);
    EXPECT_EQ(pdms_pooled_room(nullptr, released), 0u);  // its block went with the object
}

TEST_F(CopyRelease, free_elem_releases_what_the_element_holds)
{
    OBJECT *obj = new_object(nullptr);
    add_polygon(obj, {0, 1, 2}, 0, insert_ll(nullptr, 1, 0), heap_text("note"));
    // A plain copy of the structure, holding the same pointers as the table entry. free_elem sets
    // only this copy's pointers to null; the entry keeps its old ones, so it must no longer count
    // when free_pdms runs.
    ELEMENT e = obj->elems[0];
    obj->num_elems = 0;  // the element is released here, not by free_pdms
    free_elem(&e);
    EXPECT_EQ(e.poly, nullptr);
    EXPECT_EQ(e.ll, nullptr);
    EXPECT_EQ(e.text, nullptr);
    free_elem(&e);  // nothing left to release
}

// One store with every kind of storage, and blocks shared every way the store shares them.
TEST_F(CopyRelease, free_pdms_releases_everything_once)
{
    OBJ_SIZES sizes{};
    default_obj_sizes(&sizes);
    OBJECT *obj = gen_object("full", &sizes);
    ASSERT_NE(obj, nullptr);
    add_verts(obj, 4, 0);
    TVERTEX tv{0.5f, 0.5f, 0};
    VECTOR n{0, 0, 1};
    ASSERT_EQ(add_tvert(obj, &tv), 1);
    ASSERT_EQ(add_normal(obj, &n), 1);

    // lists of edges: the second one's tail is the first one
    LINKED_LIST *tail = append_ll(nullptr, 1, 0);
    append_ll(tail, 2, 0);
    // insert_ll puts the node 0 in front of tail, so e2 reads 0, 1, 2 while e1 reads 1, 2. The
    // last two nodes are reached from both edges and must be released once.
    EDGE e1{0, 1, 0, 0, tail, 0}, e2{1, 2, 0, 0, insert_ll(tail, 0, 0), 0};
    ASSERT_EQ(add_edge(obj, &e1), 1);
    ASSERT_EQ(add_edge(obj, &e2), 1);

    // enough group names and materials for the lookup indexes to be built
    for (int i = 0; i < 40; i++) ASSERT_EQ(add_group_name(obj, ("group " + std::to_string(i)).c_str()), i);
    // Literals and a local array are passed here and to every material and texture below. The
    // release of the store could not free them, so the test depends on the store keeping copies of
    // its own.
    TEX_MAP maps[2] = {{MAP_KD, const_cast<char *>("wood.rgb"), 0, 1, {0, 0, 0}, {1, 1, 1}, 0, 0},
                       {MAP_BUMP, nullptr, 0, 1, {0, 0, 0}, {1, 1, 1}, 0, 0}};
    for (int i = 0; i < 40; i++) {
        std::string name = std::string("m") + std::to_string(i);
        MATERIAL m{};
        mtl_default(&m);
        m.name = name.data();
        m.aux_text = const_cast<char *>("aux");
        m.num_maps = 2;
        m.maps = maps;
        ASSERT_EQ(add_material(obj, &m), i);
    }
    EXPECT_EQ(get_mtl_index(obj, "m39"), 39);
    // The name is already entry 7, so no new entry is made and its index comes back.
    EXPECT_EQ(add_group_name(obj, "group 7"), 7);
    MATERIAL reload{};
    mtl_default(&reload);
    reload.name = const_cast<char *>("m3");
    reload.aux_text = const_cast<char *>("replaced");
    reload.num_maps = 1;
    reload.maps = &maps[1];
    // The name "m3" is found among the forty materials, so that entry is replaced in place and the
    // table does not grow.
    ASSERT_EQ(load_material(obj, &reload), 3);
    // entry 1 now shares entry 0's name; its own name is nobody's any more
    char *orphan = obj->materials[1].name;
    ASSERT_EQ(mtlcpy(&obj->materials[1], &obj->materials[0]), 1);
    pdms_free(orphan);

    for (int i = 0; i < 3; i++) {
        // Adds "wood" with 2 maps, "stone" with 1 and "stone" with none, so a repeated name and an
        // empty map list are both there for the release.
        TEXTURE t{const_cast<char *>(i ? "stone" : "wood"), 2 - i, maps};
        add_texture(obj, &t);
    }
    TEXTURE shorter{const_cast<char *>("wood"), 1, &maps[1]};
    // "wood" matches entry 0, whose two maps give way to one.
    ASSERT_EQ(load_texture(obj, &shorter), 0);

    // elements: elmdup shares ll and text, elmcpy a whole POLY_DATA besides
    LINKED_LIST *ll = append_ll(nullptr, 1, 0);
    for (int v : {2, 3}) append_ll(ll, v, 0);
    add_polygon(obj, {0, 1, 2}, 3, ll, heap_text("first"));
    ELEMENT line{ELM_LINE, nullptr, nullptr, -1, -1, 0, nullptr, 0, 0};
    ASSERT_EQ(add_element(obj, &line), 1);
    ASSERT_EQ(elmdup(obj, 0), 1);
    // Overwrites the line in entry 1 with the polygon of entry 0, so that two entries of one
    // object hold the same POLY_DATA pointer when the store is released.
    ASSERT_EQ(elmcpy(&obj->elems[1], &obj->elems[0]), 1);
    add_polygon(obj, {1, 2, 3}, 0, insert_ll(nullptr, 7, 0), heap_text("second"));
    // Groups 0 to 39 are taken and none is called "m3", so the group made for material 3 gets
    // index 40.
    EXPECT_EQ(add_mtl_group(obj, 3), 40);
    obj->mtllib = heap_text("full.mtl");
    obj->maplib = heap_text("full.map");

    // copies into a new and into an existing object, and a copy of the copy
    OBJECT *copy = copy_object(nullptr, obj);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->elems[0].ll, ll);
    OBJECT *existing = new_object("existing");
    add_polygon(existing, {0, 0, 0});
    ASSERT_EQ(copy_object(existing, copy), existing);
    ASSERT_NE(copy_object(nullptr, existing), nullptr);

    // a large object: pooled blocks of every size and face normal lists, with pieces of the
    // caller's own and polygon data of another object among them
    OBJECT *large = new_object("large");
    add_verts(large, 3, 0);
    for (int i = 0; i < 5000; i++) add_polygon(large, {0, 1, 2, i % 3});
    // Clears the vertex normal flag on every second polygon. gen_single_normals then has 5000 / 2
    // = 2500 polygons to give a normal to and passes over the others.
    for (uint32_t i = 0; i < large->num_elems; i += 2) large->elems[i].poly->flags = 0;
    ASSERT_EQ(gen_single_normals(large), 2500);
    const int32_t normal = 0;
    pdms_free(large->elems[0].poly->nlist);
    large->elems[0].poly->nlist = add_int_list(1, &normal);
    // The element now points to a separate copy of its polygon data. The pooled original is no
    // longer referred to and goes with the pool's blocks.
    large->elems[1].poly = add_poly_data(large, large->elems[1].poly);
    ASSERT_EQ(elmcpy(&large->elems[2], &obj->elems[0]), 1);

    // objects nobody filled in, or abandoned half-made
    ASSERT_NE(alloc_object(3), nullptr);
    // Four allocations succeed and the fifth fails, so gen_object gives up partway. What it had
    // made by then is left for free_pdms.
    pdms_fail_allocations(4, 1);
    EXPECT_EQ(gen_object("abandoned", &sizes), nullptr);
    pdms_fail_allocations(0, 0);

    // a tree of bodies and its copy
    BODY *root = gen_body(1, 0);
    for (int i = 0; i < 4; i++) ASSERT_NE(gen_child(root, 10 + i, i), nullptr);
    ASSERT_NE(copy_body(nullptr, root), nullptr);
    // One place is too few for four children, so this copy replaces the destination's list, while
    // the copy above makes a new body. The children are now listed by three bodies and still have
    // to be released once.
    ASSERT_NE(copy_body(gen_body(2, 1), root), nullptr);
    ASSERT_NE(alloc_body(2), nullptr);

    free_pdms();  // the leak checker and the address checker judge it
    EXPECT_EQ(object_base, nullptr);
    EXPECT_EQ(num_object_base + max_objects_base, 0u);
    EXPECT_EQ(body_base, nullptr);
    EXPECT_EQ(num_body_base + max_bodies_base, 0u);
}

TEST_F(CopyRelease, free_pdms_out_of_memory_leaves_shared_blocks_allocated)
{
    OBJECT *obj = new_object(nullptr);
    char *text = heap_text("shared");
    add_polygon(obj, {0, 1, 2}, 0, nullptr, text);
    ASSERT_EQ(elmdup(obj, 0), 1);
    // Polygon data in heap blocks of the caller's own: pooled storage is released with its
    // objects whatever the address sets hold, each block once, by its pool.
    POLY_DATA *polys[2];
    for (int i = 0; i < 2; i++) {
        polys[i] = add_poly_data(obj, obj->elems[i].poly);
        ASSERT_NE(polys[i], nullptr);
        obj->elems[i].poly = polys[i];
    }

    pdms_fail_allocations(0, 1);  // no room to record what was released
    free_pdms();
    EXPECT_EQ(num_object_base, 0u);
    // A block released twice would be reported here.
    for (POLY_DATA *p : polys) {
        // The lists are released first and the POLY_DATA block after them, since the pointers to
        // the lists are read from that block.
        free_poly_data(p);
        pdms_free(p);
    }
    // Both elements pointed to this text. Unable to record released addresses, free_pdms left it
    // allocated, so one release here is right.
    pdms_free(text);
}

TEST_F(CopyRelease, registries_restart_at_ten_after_free_pdms)
{
    // The eleventh object and the eleventh body each exceed the ten places a registry starts with
    // and take it to 20.
    for (int i = 0; i < 11; i++) {
        ASSERT_NE(new_object(nullptr), nullptr);
        ASSERT_NE(gen_body(i, 1), nullptr);
    }
    EXPECT_EQ(max_objects_base, 20u);
    EXPECT_EQ(max_bodies_base, 20u);
    free_pdms();
    EXPECT_EQ(object_base, nullptr);
    EXPECT_EQ(body_base, nullptr);
    EXPECT_EQ(num_object_base + max_objects_base + num_body_base + max_bodies_base, 0u);

    // alloc_object registers its object as well, so the registry is built afresh from a null
    // pointer, with ten places.
    OBJECT *obj = alloc_object(1);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(num_object_base, 1u);
    EXPECT_EQ(max_objects_base, 10u);
    EXPECT_EQ(object_base[0], obj);
    ASSERT_NE(gen_body(0, 0), nullptr);
    EXPECT_EQ(max_bodies_base, 10u);
}

// ---------------------------------------------------------------------------------------------
// Settings from the environment

TEST(stor_env, reads_a_decimal_prefix)
{
    const char *variable = "MESHPORT_TEST_STOR_ENV";
    struct Case { const char *value; int result; int32_t stored; };  // value null: unset
    // The result only tells whether the variable is set: "abc" and the empty text give 1 with a
    // stored 0. Leading blanks and a sign are accepted, reading stops at the first character that
    // is no digit, and a number too large for 32 bits is held at INT32_MAX.
    const Case cases[] = {
        {"12abc", 1, 12},
        {" \t-7", 1, -7},
        {"+3", 1, 3},
        {"abc", 1, 0},
        {"", 1, 0},
        {"99999999999", 1, INT32_MAX},
        {nullptr, 0, 42},  // unset: the result is left alone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv(variable, c.value, 1);
        else
            unsetenv(variable);
        // 42 is the value of no set case, so it shows whether stor_env wrote to the result.
        int32_t stored = 42;
        EXPECT_EQ(stor_env(variable, &stored), c.result);
        EXPECT_EQ(stored, c.stored);
    }
    unsetenv(variable);
}
