// Giving the store's pages back at the end of a program: on any number of processors the large
// tables and the pooled polygon storage read as zeros afterwards, but for the parts of pages they
// share with their neighbours; everything else the store holds, and the heap around it, reads as
// before; the store can still be freed.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "processors.h"

using namespace pdms;

namespace {

// A table counts as discarded when fewer than one in a hundred of its entries keep their value.
struct CONTENT {
    bool        verts_discarded = false;  // 1.7 MB
    bool        elems_discarded = false;  // 5.6 MB
    bool        pooled_discarded = false; // 5.2 MB of polygon records and lists
    float       tvert_u = 0;              // a table of one entry
    std::string group, material;

    bool operator==(const CONTENT &) const = default;
};

constexpr uint32_t VERTS = 60000;
constexpr uint32_t TRIANGLES = 100000;

OBJECT *filled_model(std::vector<POLY_DATA *> *polygons)
{
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object("discard", &sizes);
    EXPECT_GE(add_group_name(obj, "wheel left"), 0);
    MATERIAL mat{};
    mat.name = const_cast<char *>("chrome");
    EXPECT_GE(add_material(obj, &mat), 0);
    for (uint32_t i = 0; i < VERTS; i++) {
        VERTEX v{float(i + 1), 2, 3, 1, -1, 0, 0};
        EXPECT_EQ(add_vert(obj, &v), 1);
    }
    TVERTEX t{0.5f, 0.25f, 0};
    EXPECT_EQ(add_tvert(obj, &t), 1);
    for (uint32_t i = 0; i < TRIANGLES; i++) {
        int32_t corners[3] = {1, 2, 3};
        POLY_DATA poly{3, corners, nullptr, nullptr, 0, 0};
        ELEMENT e{ELM_POLYGON, &poly, nullptr, 0, -1, 0, nullptr, 0, 0};
        EXPECT_EQ(add_element(obj, &e), 1);
    }
    for (uint32_t i = 0; i < TRIANGLES; i++) polygons->push_back(obj->elems[i].poly);
    return obj;
}

CONTENT content_of(const OBJECT *obj, const std::vector<POLY_DATA *> &polygons)
{
    uint32_t verts = 0, elems = 0, pooled = 0;
    for (uint32_t i = 0; i < VERTS; i++) verts += obj->verts[i].x == float(i + 1);
    for (uint32_t i = 0; i < TRIANGLES; i++) elems += obj->elems[i].type == ELM_POLYGON;
    for (const POLY_DATA *p : polygons) pooled += p->nverts == 3;
    return CONTENT{verts < VERTS / 100, elems < TRIANGLES / 100, pooled < TRIANGLES / 100,
                   obj->tverts[0].u, obj->group_names[0], obj->materials[0].name};
}

TEST(store_discard, large_blocks_read_as_zeros_afterwards)
{
    const CONTENT kept{false, false, false, 0.5f, "wheel left", "chrome"};
    const CONTENT discarded{true, true, true, 0.5f, "wheel left", "chrome"};
    struct ROW {
        int     processors;
        CONTENT after;
    } rows[] = {
        {1, discarded},
        {2, discarded},
        {5, discarded},
    };
    for (const ROW &row : rows) {
        SCOPED_TRACE(std::to_string(row.processors) + " processors");
        cpu_set_t all;
        if (!use_first_processors(row.processors, &all)) {
            std::printf("fewer than %d processors: row skipped\n", row.processors);
            continue;
        }
        std::vector<POLY_DATA *> polygons;
        OBJECT *obj = filled_model(&polygons);
        ASSERT_EQ(content_of(obj, polygons), kept);
        const std::string heap_after(1000, 'h');  // allocated after the store's blocks
        pdms_discard_store();
        sched_setaffinity(0, sizeof all, &all);
        EXPECT_EQ(content_of(obj, polygons), row.after);
        EXPECT_EQ(heap_after, std::string(1000, 'h'));
        free_pdms();
    }
}

}  // namespace
