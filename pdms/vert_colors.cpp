// Vertex colours, a table of their own beside each object's vertex table: a colour for every
// vertex up to the last one given a colour, white where none was given, and which were given.
#include "pdms/pdms.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

namespace pdms {

struct VERT_COLOR_TABLE {
    VERTEX_COLOR *colors = nullptr;  // num entries
    uint8_t      *given = nullptr;   // 1 where the vertex was given its colour
    uint32_t      num = 0, max = 0;
    uint32_t      num_given = 0;
};

// Never destroyed: the tables live as long as their objects, which a program may keep to its end.
static std::unordered_map<const OBJECT *, VERT_COLOR_TABLE> &vert_color_tables = *new std::unordered_map<const OBJECT *, VERT_COLOR_TABLE>;

static VERT_COLOR_TABLE *find_table(const OBJECT *obj)
{
    auto it = vert_color_tables.find(obj);
    return it == vert_color_tables.end() ? nullptr : &it->second;
}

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
    VERT_COLOR_TABLE *t;
    try {
        t = &vert_color_tables[obj];
    } catch (const std::bad_alloc &) {
        t = nullptr;
    }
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
    const VERT_COLOR_TABLE *t = obj ? find_table(obj) : nullptr;
    if (!t || vertex >= t->num || !t->given[vertex]) return 0;
    if (color) *color = t->colors[vertex];
    return 1;
}

uint32_t num_vert_colors(const OBJECT *obj)
{
    const VERT_COLOR_TABLE *t = obj ? find_table(obj) : nullptr;
    return t ? t->num_given : 0;
}

const VERTEX_COLOR *get_vert_colors(const OBJECT *obj, uint32_t *count)
{
    const VERT_COLOR_TABLE *t = obj ? find_table(obj) : nullptr;
    if (count) *count = t ? t->num : 0;
    return t && t->num ? t->colors : nullptr;
}

void pdms_drop_vert_colors(const OBJECT *obj)
{
    auto drop = [](VERT_COLOR_TABLE &t) {
        pdms_free(t.colors);
        pdms_free(t.given);
    };
    if (obj) {
        if (VERT_COLOR_TABLE *t = find_table(obj)) {
            drop(*t);
            vert_color_tables.erase(obj);
        }
        return;
    }
    for (auto &entry : vert_color_tables) drop(entry.second);
    std::unordered_map<const OBJECT *, VERT_COLOR_TABLE>().swap(vert_color_tables);
}

}  // namespace pdms
