// The store's tables beside the element and vertex tables: the vertex lists of lines and points
// and the vertex colours, with their copies and their release.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdms/pdms.h"

using namespace pdms;

namespace {

// Tests the lists of vertex indices kept for line and point elements, and the colours kept for
// vertices, through adding, reading, copying and releasing them. A test builds an object with the
// small helpers below, calls the store, and reads the result back as plain vectors and strings
// that compare easily. The message level and the failing allocations are settings shared by the
// whole program, so the fixture puts both back before it releases the objects. This happens even
// when a failed ASSERT ends a test early.
class LinePointStore : public testing::Test {
protected:
    void TearDown() override
    {
        pdms_verbose = 0;
        pdms_fail_allocations(0, 0);
        free_pdms();
    }
};

// ASSERT_NE needs a function that returns void, so a null object is reported here but still handed
// to the caller.
OBJECT *new_object()
{
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object("model", &sizes);
    EXPECT_NE(obj, nullptr);
    return obj;
}

// An ASSERT that fails here ends only this helper; the calling test goes on with fewer vertices.
void add_verts(OBJECT *obj, int count)
{
    for (int i = 0; i < count; i++) {
        VERTEX v{float(i), 0, 0, 1, -1, 0, 0};
        ASSERT_EQ(add_vert(obj, &v), 1);
    }
}

// An element of type with no polygon data, or a triangle over vertices 0, 1, 2.
void add_elem(OBJECT *obj, int32_t type)
{
    int32_t vlist[3] = {0, 1, 2};
    // poly and vlist are locals that end with this call, so no pointer to them may be used after
    // it.
    POLY_DATA poly{3, vlist, nullptr, nullptr, 0, 0};
    ELEMENT e{type, type == ELM_POLYGON ? &poly : nullptr, nullptr, -1, -1, 0, nullptr, 0, 0};
    ASSERT_EQ(add_element(obj, &e), 1);
}

// Returns a copy, so a result stays good when the store later changes. An element without a list
// gives an empty vector, and its pointer must then be null.
std::vector<int32_t> verts_of(const OBJECT *obj, uint32_t index)
{
    const int32_t *vlist = nullptr;
    int32_t n = get_elm_verts(obj, index, &vlist);
    if (n == 0) {
        EXPECT_EQ(vlist, nullptr);
        return {};
    }
    return std::vector<int32_t>(vlist, vlist + n);
}

std::string color_of(const OBJECT *obj, uint32_t vertex)
{
    VERTEX_COLOR c{};
    if (!get_vert_color(obj, vertex, &c)) return "none";
    return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Vertex lists of lines and points

TEST_F(LinePointStore, lines_and_points_keep_their_lists_and_nothing_else_does)
{
    // No vertices are added to this object, yet lists naming vertices 4 to 7 are accepted: the
    // indices are not checked against the vertex table.
    OBJECT *obj = new_object();
    add_elem(obj, ELM_LINE);     // 0
    add_elem(obj, ELM_POLYGON);  // 1
    add_elem(obj, ELM_POINT);    // 2
    add_elem(obj, ELM_LINE);     // 3

    std::vector<int32_t> long_line(600);
    for (int i = 0; i < 600; i++) long_line[i] = i;
    const int32_t line[] = {4, 5, 6}, point[] = {7};
    struct Case { const char *name; uint32_t index; int32_t count; const int32_t *vlist; int result; };
    // The cases share one object, so their order matters. "a second list" is refused because
    // "line" has already filled element 0, and "no vertices" must leave element 3 open for the 600
    // vertices that follow. Index 4 is the first one past elements 0 to 3.
    const Case cases[] = {
        {"line", 0, 3, line, 1},
        {"a polygon", 1, 3, line, 0},
        {"point", 2, 1, point, 1},
        {"a second list", 0, 1, point, 0},
        {"no vertices", 3, 0, line, 0},
        {"beyond the table", 4, 1, point, 0},
        {"600 vertices", 3, 600, long_line.data(), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(add_elm_verts(obj, c.index, c.count, c.vlist), c.result);
    }

    // Elements 0, 2 and 3 have lists; the four refused calls add nothing to the count.
    EXPECT_EQ(num_elm_verts(obj), 3u);
    EXPECT_EQ(verts_of(obj, 0), std::vector<int32_t>({4, 5, 6}));
    EXPECT_EQ(verts_of(obj, 1), std::vector<int32_t>());
    EXPECT_EQ(verts_of(obj, 2), std::vector<int32_t>({7}));
    // A list that is too long is accepted but cut to its first MAX_VPE entries. MAX_VPE must not
    // exceed 600 here, or the expected range would run past long_line.
    EXPECT_EQ(verts_of(obj, 3), std::vector<int32_t>(long_line.begin(), long_line.begin() + MAX_VPE));
    // the element table keeps its contract: no polygon data for lines and points
    for (uint32_t i : {0u, 2u, 3u}) {
        EXPECT_EQ(obj->elems[i].poly, nullptr);
        EXPECT_EQ(get_elm_vlist(&obj->elems[i]), nullptr);
        EXPECT_EQ(get_elm_nv(&obj->elems[i]), 0);
    }
}

TEST_F(LinePointStore, lists_added_out_of_element_order_are_found)
{
    OBJECT *obj = new_object();
    for (int i = 0; i < 5; i++) add_elem(obj, ELM_POINT);
    // Element 2 is left out, so a lookup must also miss between lists that exist. Each value is
    // ten times its element index, so 30 can only have come from element 3.
    for (uint32_t i : {3u, 0u, 4u, 1u}) {
        const int32_t v = int32_t(10 * i);
        ASSERT_EQ(add_elm_verts(obj, i, 1, &v), 1);
    }
    EXPECT_EQ(verts_of(obj, 0), std::vector<int32_t>({0}));
    EXPECT_EQ(verts_of(obj, 1), std::vector<int32_t>({10}));
    EXPECT_EQ(verts_of(obj, 2), std::vector<int32_t>());
    EXPECT_EQ(verts_of(obj, 3), std::vector<int32_t>({30}));
    EXPECT_EQ(verts_of(obj, 4), std::vector<int32_t>({40}));
}

TEST_F(LinePointStore, out_of_memory_stores_no_list)
{
    OBJECT *obj = new_object();
    add_elem(obj, ELM_LINE);
    const int32_t line[] = {0, 1};
    pdms_verbose = 1;
    // With skip 0 the first allocation fails; with skip 1 the first succeeds and the second fails.
    // Both must give the same message and leave no half-stored list.
    for (uint64_t skip = 0; skip < 2; skip++) {
        SCOPED_TRACE(skip);
        pdms_fail_allocations(skip, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(add_elm_verts(obj, 0, 2, line), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ERROR: out of memory ... trying to add 2 vertices for element #0\n");
        EXPECT_EQ(verts_of(obj, 0), std::vector<int32_t>());
    }
    pdms_fail_allocations(0, 0);
    // An element takes only one list, so this call would return 0 if a failed attempt had left
    // anything behind.
    EXPECT_EQ(add_elm_verts(obj, 0, 2, line), 1);
    EXPECT_EQ(verts_of(obj, 0), std::vector<int32_t>({0, 1}));
}

// ---------------------------------------------------------------------------------------------
// Vertex colours

TEST_F(LinePointStore, vertices_keep_their_colours_and_the_others_are_white)
{
    OBJECT *obj = new_object();
    add_verts(obj, 5);
    EXPECT_EQ(get_vert_colors(obj, nullptr), nullptr);
    EXPECT_EQ(num_vert_colors(obj), 0u);

    const VERTEX_COLOR red{1, 0, 0}, half{0.5f, 0.25f, 0}, blue{0, 0, 1};
    EXPECT_EQ(add_vert_color(obj, 1, &red), 1);
    EXPECT_EQ(add_vert_color(obj, 3, &half), 1);
    EXPECT_EQ(add_vert_color(obj, 3, &blue), 1);  // given again
    // The vertices are 0 to 4, so 5 is the first index refused.
    EXPECT_EQ(add_vert_color(obj, 5, &red), 0);   // not in the vertex table

    // Vertices 1 and 3 count once each, although 3 was given two colours; the later one replaces
    // the earlier.
    EXPECT_EQ(num_vert_colors(obj), 2u);
    EXPECT_EQ(color_of(obj, 0), "none");
    EXPECT_EQ(color_of(obj, 1), "1.000000 0.000000 0.000000");
    EXPECT_EQ(color_of(obj, 2), "none");
    EXPECT_EQ(color_of(obj, 3), "0.000000 0.000000 1.000000");
    EXPECT_EQ(color_of(obj, 4), "none");

    uint32_t count = 0;
    const VERTEX_COLOR *table = get_vert_colors(obj, &count);
    // The table ends at the highest coloured vertex, 3, so it has 4 entries for 5 vertices.
    // Entries 0 and 2 are filled with white although color_of reports "none" for them. ASSERT
    // keeps the loop inside expected.
    ASSERT_EQ(count, 4u);
    const float expected[4][3] = {{1, 1, 1}, {1, 0, 0}, {1, 1, 1}, {0, 0, 1}};
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_EQ(table[i].r, expected[i][0]);
        EXPECT_EQ(table[i].g, expected[i][1]);
        EXPECT_EQ(table[i].b, expected[i][2]);
    }
}

TEST_F(LinePointStore, a_colour_without_memory_is_not_kept)
{
    OBJECT *obj = new_object();
    add_verts(obj, 2);
    const VERTEX_COLOR red{1, 0, 0};
    pdms_verbose = 1;
    // As with the lists, either the first or the second allocation fails. Neither may leave a
    // colour or raise the count.
    for (uint64_t skip = 0; skip < 2; skip++) {
        SCOPED_TRACE(skip);
        pdms_fail_allocations(skip, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(add_vert_color(obj, 1, &red), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ERROR: out of memory ... trying to add the colour of vertex #1\n");
        EXPECT_EQ(color_of(obj, 1), "none");
        EXPECT_EQ(num_vert_colors(obj), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Copies and release

TEST_F(LinePointStore, copies_own_their_lists_and_colours)
{
    OBJECT *src = new_object();
    add_verts(src, 3);
    add_elem(src, ELM_POLYGON);
    add_elem(src, ELM_LINE);
    add_elem(src, ELM_POINT);
    const int32_t line[] = {0, 2}, point[] = {1};
    ASSERT_EQ(add_elm_verts(src, 1, 2, line), 1);
    ASSERT_EQ(add_elm_verts(src, 2, 1, point), 1);
    const VERTEX_COLOR green{0, 1, 0};
    ASSERT_EQ(add_vert_color(src, 2, &green), 1);

    // into no destination: index for index
    OBJECT *copy = copy_object(nullptr, src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(verts_of(copy, 1), std::vector<int32_t>({0, 2}));
    EXPECT_EQ(verts_of(copy, 2), std::vector<int32_t>({1}));
    EXPECT_EQ(color_of(copy, 2), "0.000000 1.000000 0.000000");
    EXPECT_EQ(color_of(copy, 0), "none");
    const int32_t *a, *b;
    get_elm_verts(src, 1, &a);
    get_elm_verts(copy, 1, &b);
    // Equal contents at different addresses show that the copy has storage of its own.
    EXPECT_NE(a, b);

    // into an object that holds entries: after them, the lists as they were
    OBJECT *dst = new_object();
    add_verts(dst, 1);
    add_elem(dst, ELM_POINT);
    ASSERT_EQ(copy_object(dst, src), dst);
    // dst already holds one element and one vertex, so element 1 of src becomes 2, element 2
    // becomes 3, and vertex 2 becomes 3. The indices inside the lists are not moved: the line
    // still reads 0, 2. The point dst had before gains no list.
    EXPECT_EQ(verts_of(dst, 0), std::vector<int32_t>());
    EXPECT_EQ(verts_of(dst, 2), std::vector<int32_t>({0, 2}));
    EXPECT_EQ(verts_of(dst, 3), std::vector<int32_t>({1}));
    EXPECT_EQ(color_of(dst, 3), "0.000000 1.000000 0.000000");
    EXPECT_EQ(num_vert_colors(dst), 1u);

    // into itself: each list and colour once more
    ASSERT_EQ(copy_object(src, src), src);
    EXPECT_EQ(verts_of(src, 4), std::vector<int32_t>({0, 2}));
    EXPECT_EQ(verts_of(src, 5), std::vector<int32_t>({1}));
    EXPECT_EQ(color_of(src, 5), "0.000000 1.000000 0.000000");

    // the release of one object leaves the others' lists and colours alone
    free_obj(src);
    // The object can still be asked after free_obj; it answers as one without lists or colours.
    EXPECT_EQ(verts_of(src, 1), std::vector<int32_t>());
    EXPECT_EQ(num_vert_colors(src), 0u);
    EXPECT_EQ(verts_of(copy, 2), std::vector<int32_t>({1}));
    EXPECT_EQ(color_of(copy, 2), "0.000000 1.000000 0.000000");
    // free_pdms (TearDown) releases the rest once; the leak checker sees what it misses
}

TEST_F(LinePointStore, an_object_made_after_free_pdms_starts_without_lists_or_colours)
{
    OBJECT *obj = new_object();
    add_verts(obj, 1);
    add_elem(obj, ELM_POINT);
    const int32_t point[] = {0};
    const VERTEX_COLOR red{1, 0, 0};
    ASSERT_EQ(add_elm_verts(obj, 0, 1, point), 1);
    ASSERT_EQ(add_vert_color(obj, 0, &red), 1);
    // TearDown calls free_pdms again, so a second release must be harmless. obj must not be used
    // from here on.
    free_pdms();

    OBJECT *again = new_object();  // may be given the same address
    add_verts(again, 1);
    add_elem(again, ELM_POINT);
    // Element 0 and vertex 0 are the indices filled before the release, so an entry left under a
    // reused address would show up here.
    EXPECT_EQ(verts_of(again, 0), std::vector<int32_t>());
    EXPECT_EQ(num_vert_colors(again), 0u);
}
