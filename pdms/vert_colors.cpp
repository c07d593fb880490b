// Vertex colours, a table of their own beside each object's vertex table: a colour for every
// vertex up to the last one given a colour, white where none was given, and which were given.
#include "pdms/pdms.h"
#include "pdms/side_tables.h"

#include <cstdio>
#include <cstring>

namespace pdms {

struct VERT_COLOR_TABLE {
    VERTEX_COLOR *colors = nullptr;  // num entries
    uint8_t      *given = nullptr;   // 1 where the vertex was given its colour
    uint32_t      num = 0, max = 0;
    uint32_t      num_given = 0;
};

static SIDE_TABLES<VERT_COLOR_TABLE> vert_color_tables;

// Room for need entries; false when there is no memory, and then the table is unchanged.
static bool make_room(VERT_COLOR_TABLE &t, uint32_t need)
{
    if (need <= t.max) return true;
    uint64_t cap = t.max ? t.max : 1024;
    while (cap < need) cap *= 2;
    if (cap > UINT32_MAX) cap = UINT32_MAX;
    auto *colors = static_cast<VERTEX_COLOR *>(pdms_realloc(t.colors, size_t(cap) * sizeof(VERTEX_COLOR)));
    if (!colors) return false;
    t.colors = colors;
    auto *given = static_cast<uint8_t *>(pdms_realloc(t.given, size_t(cap)));
    if (!given) return false;  // the larger colour array is kept; max still says what both hold
    t.given = given;
    t.max = uint32_t(cap);
    return true;
}

int add_vert_color(OBJECT *obj, uint32_t vertex, const VERTEX_COLOR *color)
{
    if (!obj || !color || vertex >= obj->num_verts) return 0;
    VERT_COLOR_TABLE *t = vert_color_tables.find_or_make(obj);
    if (!t || !make_room(*t, vertex + 1)) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, "ERROR: out of memory ... trying to add the colour of vertex #%u\n", vertex);
        return 0;
    }
    for (; t->num <= vertex; t->num++) {
        t->colors[t->num] = VERTEX_COLOR{1.0f, 1.0f, 1.0f};
        t->given[t->num] = 0;
    }
    t->colors[vertex] = *color;
    if (!t->given[vertex]) t->num_given++;
    t->given[vertex] = 1;
    return 1;
}

int get_vert_color(const OBJECT *obj, uint32_t vertex, VERTEX_COLOR *color)
{
    const VERT_COLOR_TABLE *t = obj ? vert_color_tables.find(obj) : nullptr;
    if (!t || vertex >= t->num || !t->given[vertex]) return 0;
    if (color) *color = t->colors[vertex];
    return 1;
}

uint32_t num_vert_colors(const OBJECT *obj)
{
    const VERT_COLOR_TABLE *t = obj ? vert_color_tables.find(obj) : nullptr;
    return t ? t->num_given : 0;
}

const VERTEX_COLOR *get_vert_colors(const OBJECT *obj, uint32_t *count)
{
    const VERT_COLOR_TABLE *t = obj ? vert_color_tables.find(obj) : nullptr;
    if (count) *count = t ? t->num : 0;
    return t && t->num ? t->colors : nullptr;
}

void pdms_drop_vert_colors(const OBJECT *obj)
{
    vert_color_tables.drop(obj, [](VERT_COLOR_TABLE &t) {
        pdms_free(t.colors);
        pdms_free(t.given);
    });
}

}  // namespace pdms
