// The Inventor writer: the scene skeleton and the face sets, each followed by its part's lines
// and points (line_point_sets.h); the material nodes are in material_nodes.h. The node writers
// say which nodes and fields the scene holds; an encoder turns them into the bytes of the ASCII
// scene (ascii_encoder.h) or of the binary one (binary_encoder.h), each scene being written by
// the writers made for one encoder. The bytes go through the buffers of scene_output.cpp, and
// the polygons are put into face-set order by face_set_order.cpp; every write is checked, and
// the final close too.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "iv/ascii_encoder.h"
#include "iv/binary_encoder.h"
#include "iv/convexity.h"
#include "iv/face_set_order.h"
#include "iv/face_set_runs.h"
#include "iv/index_lists.h"
#include "iv/iv.h"
#include "iv/line_point_sets.h"
#include "iv/material_library.h"
#include "iv/material_nodes.h"
#include "iv/node_writers.h"
#include "iv/normals_aside.h"
#include "iv/parallel_output.h"
#include "iv/scene_file.h"
#include "iv/scene_output.h"
#include "iv/texture_images.h"
#include "iv/vertex_colors.h"
#include "wave/wave.h"

namespace iv {

using namespace pdms;

// ---------------------------------------------------------------------------------------------
// Writer state

static bool vertex_colored = false;  // vertices have colours, which replace the diffuse colour
static bool scene_convex = true;     // every polygon drawn is convex

// Room for the polygons with a line of a face set of n members (KEPT_LINES), made once for all
// the face sets that a thread writes; null when there is no memory for it. Workers write face
// sets too.
struct KEPT_ROOM {
    const POLY_DATA **polys = nullptr;
    uint32_t cap = 0;
    ~KEPT_ROOM() { std::free(polys); }
};
static thread_local KEPT_ROOM kept_room_of_thread;
static constexpr uint32_t KEPT_LINES_MAX = uint32_t(1) << 20;  // 8 MiB of room

static const POLY_DATA **kept_room(uint32_t n)
{
    KEPT_ROOM &room = kept_room_of_thread;
    if (n > room.cap) {
        void *grown = std::realloc(room.polys, size_t(n) * sizeof *room.polys);
        if (!grown)
            return nullptr;
        room.polys = static_cast<const POLY_DATA **>(grown);
        room.cap = n;
    }
    return room.polys;
}

static void release_kept_room()
{
    KEPT_ROOM &room = kept_room_of_thread;
    std::free(room.polys);
    room.polys = nullptr;
    room.cap = 0;
}

// ---------------------------------------------------------------------------------------------
// Entry writers

void wt_iv_begin(FILE *stream) { out_reset(stream); }

int wt_iv_end()
{
    bool ok = out_flush();
    fp = nullptr;
    release_kept_room();
    return ok ? 1 : 0;
}

// The public entry writers: one ASCII line each, with the checks and the count.
template <class FN>
static int wt_entry(FN write)
{
    if (!fp)
        return -1;
    out_reserve(ASCII_ENCODER::ENTRY_LINE_ROOM);
    size_t start = out_len;
    ASCII_ENCODER enc;
    write(enc);
    return out_failed ? -1 : int(out_len - start);
}

int wt_iv_vertex(const OBJECT *, const VERTEX *v)
{
    return wt_entry([v](ASCII_ENCODER &enc) { enc.point_entry(v->x, v->y, v->z); });
}

int wt_iv_tvert(const TVERTEX *tv)
{
    return wt_entry([tv](ASCII_ENCODER &enc) { enc.point_entry(tv->u, tv->v); });
}

int wt_iv_norm(const VECTOR *n)
{
    return wt_entry([n](ASCII_ENCODER &enc) { enc.vector_entry(n->x, n->y, n->z); });
}

// ---------------------------------------------------------------------------------------------
// Small nodes

// A node of one list, an entry line for each of count records: "<opening><field>", the lines,
// "\t]\n}\n". entry(enc, i) writes the line of record i, on whichever thread formats it.
// Stops at the first failed write.
template <class ENC, class ENTRY>
static void wt_list_node(ENC &enc, const char *opening, const char *field, uint32_t count,
                         ENTRY entry)
{
    enc.begin_node(opening, 1);
    enc.field(field);
    enc.list(count);
    out_ranges(count, entry_lines<ENC>(entry));
    enc.end_field("\t]\n");
    enc.end_node("}\n");
}

// ---------------------------------------------------------------------------------------------
// Face sets

// Writes one face set. for_each_member(fn) calls fn(element) for the polygons of the set in
// table order (MEMBERS, index_lists.h); it is walked once per list, and by an encoder that
// counts the entries of the lists before it writes them, once more for that.
template <class ENC, class FOR_EACH>
static void wt_face_set(ENC &enc, const FACE_SET &set, FOR_EACH for_each_member)
{
    std::string texture;
    const bool textured =
        set.material && set.material->num_maps > 0 && texture_name(set.material, &texture);
    enc.begin_group("Separator {\n", set.material ? 3 + textured : 1);
    const std::string name = face_set_name(set);
    enc.def(name.data(), name.size());

    if (set.material) {
        wt_material_node(enc, set.material, vertex_colored);
        wt_binding(enc, "MaterialBinding {\n", vertex_colored ? "PER_VERTEX_INDEXED" : "OVERALL");
        if (textured)
            wt_texture_node(enc, texture);
    }

    // the coordinate, normal and texture lists have an entry per vertex and an end of each line
    uint32_t lines = 0;
    uint32_t entries = 0;
    bool counted = false;
    auto count = [&] {
        if (!counted)
            for_each_member([&](const ELEMENT &e) {
                if (has_line(e)) {
                    lines++;
                    entries += uint32_t(elm_nv(e)) + 1;
                }
            });
        counted = true;
    };
    auto num_entries = [&] { return count(), entries; };

    enc.begin_node("IndexedFaceSet {\n", set.material_index ? 4 : 3);

    // formatted here, the first list keeps the polygons for the others, unless the face set is
    // so large that the room for them would add to the peak of memory
    KEPT_LINES kept{nullptr, 0, false};
    if (range_entries(for_each_member.size(), ENTRIES_PER_POLYGON) == 0 &&
        for_each_member.size() <= KEPT_LINES_MAX)
        kept.polys = kept_room(for_each_member.size());
    enc.field("\tcoordIndex [\n");
    enc.list(num_entries);
    wt_polygon_list<ENC>(for_each_member, WARN_EMPTY_OR_NULL, kept,
                         [](ENC &e, const POLY_DATA &poly) { wt_coord_line(e, poly); });
    enc.end_field("\t]\n");

    enc.field("\tnormalIndex [\n");
    enc.list(num_entries);
    wt_polygon_list<ENC>(for_each_member, WARN_EMPTY_OR_NULL, kept,
                         [](ENC &e, const POLY_DATA &poly) { wt_normal_line(e, poly); });
    enc.end_field("\t]\n");

    enc.field("\ttextureCoordIndex [\n");
    enc.list(num_entries);
    wt_polygon_list<ENC>(for_each_member, WARN_EMPTY, kept,
                         [](ENC &e, const POLY_DATA &poly) { wt_texture_line(e, poly); });
    enc.end_field("\t]\n");

    if (set.material_index) {
        enc.field("\tmaterialIndex [\n");
        enc.list([&] { return count(), lines; });
        wt_index_list<ENC>(for_each_member, NO_WARNINGS, [](ENC &e, const ELEMENT &el) {
            e.index_entry_line(el.material < 0 ? 0 : el.material);
        });
        enc.end_field("\t]\n");
    }

    enc.end_node("\t}\n\t# end of Indexed Face Set\n");
    enc.end_group("}\n\t# end of element Separator\n");
}

static bool has_material_table(const OBJECT *obj)
{
    return obj->materials && obj->num_materials >= 1;
}

// Whether the parts index the object-wide Material node: vertex colours take its place.
static bool indexes_materials(const OBJECT *obj) { return has_material_table(obj) && !vertex_colored; }

static const char *group_name(const OBJECT *obj, int32_t g)
{
    if (g < 0 || uint32_t(g) >= obj->num_group_names || !obj->group_names[g])
        return "";
    return obj->group_names[g];
}

// The polygons of the object that belongs(element).
template <class BELONGS>
static MEMBERS<BELONGS> scan(const OBJECT *obj, BELONGS belongs)
{
    return {obj, nullptr, 0, obj->num_elems, belongs};
}

// The polygons of the face set of group g and material m (-1: any).
static auto face_set_members(const OBJECT *obj, int32_t g, int32_t m)
{
    return scan(obj, [g, m](const ELEMENT &e) {
        return (g < 0 || e.group == g) && (m < 0 || e.material == m);
    });
}

template <class FOR_EACH>
static int count_members(FOR_EACH for_each_member)
{
    int count = 0;
    for_each_member([&count](const ELEMENT &) { count++; });
    return count;
}

// What the part of group g and material m (-1: any) is called and carries.
static FACE_SET part_of(const OBJECT *obj, int32_t g, int32_t m)
{
    const bool known_material = m >= 0 && has_material_table(obj) && uint32_t(m) < obj->num_materials;
    FACE_SET set{};
    set.group_name = g >= 0 ? group_name(obj, g) : nullptr;
    if (m >= 0) {
        set.material_name = known_material ? obj->materials[m].name : "";
        if (!set.material_name)
            set.material_name = "";
        set.material = known_material ? &obj->materials[m] : nullptr;
    }
    set.material_index = m < 0 && indexes_materials(obj);
    return set;
}

template <class ENC>
static int wt_elements(ENC &enc, OBJECT *obj, int32_t g, int32_t m)
{
    const bool by_group = g >= 0;
    const bool by_material = m >= 0;
    auto for_each_member = face_set_members(obj, g, m);

    int count = 0;
    if (by_group || by_material) {
        count = count_members(for_each_member);
        if (count == 0) {
            if (pdms_verbose >= 2)
                std::fprintf(stderr, "wt_iv_elements: no polygons in group %d material %d\n", g,
                             m);
            return 0;
        }
        if (pdms_verbose >= 2)
            std::fprintf(stderr, "wt_iv_elements: %d polygons in group %d material %d\n", count,
                         g, m);
    }

    wt_face_set(enc, part_of(obj, g, m), for_each_member);
    return count;
}

int wt_iv_elements(OBJECT *obj, int32_t g, int32_t m)
{
    ASCII_ENCODER enc;
    return wt_elements(enc, obj, g, m);
}

// ---------------------------------------------------------------------------------------------
// The face-set pass
//
// Each part is written from its own run of the elements that sort_face_sets put in order: its
// face set from the polygons, then its lines and its points.

static auto members_of(const OBJECT *obj, const uint32_t *first, const uint32_t *last)
{
    auto any = [](const ELEMENT &) { return true; };
    return MEMBERS<decltype(any)>{obj, first, 0, uint32_t(last - first), any};
}

static bool has_polygon(const OBJECT *obj, const uint32_t *first, const uint32_t *last)
{
    for (const uint32_t *i = first; i < last; i++)
        if (obj->elems[*i].type == ELM_POLYGON)
            return true;
    return false;
}

// How many Separators the part of [first, last) makes.
static uint32_t part_sets(const OBJECT *obj, const uint32_t *first, const uint32_t *last)
{
    return uint32_t(has_polygon(obj, first, last)) + line_point_sets(obj, elements_of(first, last));
}

template <class ENC, class EACH>
static void wt_lines_points(ENC &enc, const OBJECT *obj, const FACE_SET &set, EACH each)
{
    wt_line_set(enc, obj, set, each, vertex_colored);
    wt_point_set(enc, obj, set, each, vertex_colored);
}

template <class ENC>
static void wt_part(ENC &enc, const OBJECT *obj, const FACE_SET &set, const uint32_t *first,
                    const uint32_t *last)
{
    if (has_polygon(obj, first, last))
        wt_face_set(enc, set, members_of(obj, first, last));
    wt_lines_points(enc, obj, set, elements_of(first, last));
}

template <class KEY>
static uint32_t count_runs(const OBJECT *obj, const uint32_t *first, const uint32_t *last, KEY key)
{
    uint32_t n = 0;
    for_each_run(obj, first, last, key, [&n](const uint32_t *, const uint32_t *) { n++; });
    return n;
}

// The Separators of the parts of the runs.
template <class KEY>
static uint32_t count_part_sets(const OBJECT *obj, const uint32_t *first, const uint32_t *last, KEY key)
{
    uint32_t n = 0;
    for_each_run(obj, first, last, key,
                 [&n, obj](const uint32_t *a, const uint32_t *b) { n += part_sets(obj, a, b); });
    return n;
}

static auto group_key() { return [](const ELEMENT &e) { return e.group; }; }

static auto material_key_of(const OBJECT *obj)
{
    return [obj](const ELEMENT &e) { return material_key(obj, e); };
}

// The face set of a material run: its material, or none for the polygons without a valid one.
static FACE_SET material_face_set(OBJECT *obj, const ELEMENT &first, const char *group)
{
    FACE_SET set{};
    set.group_name = group;
    uint32_t mk = material_key(obj, first);
    if (mk < obj->num_materials) {
        set.material = &obj->materials[mk];
        set.material_name = set.material->name ? set.material->name : "";
    }
    return set;
}

// Group and material separation with materials: a per-group Separator for every group with a
// polygon, holding a face set per material and one for the polygons without a valid material.
template <class ENC>
static void wt_groups_and_materials(ENC &enc, OBJECT *obj, const BUCKETS &by_both)
{
    const uint32_t *order = by_both.order;
    wt_runs(enc, obj, order, order + by_both.count, group_key(),
            [obj](ENC &enc, const uint32_t *group_first, const uint32_t *group_last) {
        const char *name = group_name(obj, obj->elems[*group_first].group);
        enc.begin_group("Separator {\n", [&] {
            return count_part_sets(obj, group_first, group_last, material_key_of(obj));
        });
        wt_def(enc, name);
        wt_runs(enc, obj, group_first, group_last, material_key_of(obj),
                [obj, name](ENC &enc, const uint32_t *first, const uint32_t *last) {
            wt_part(enc, obj, material_face_set(obj, obj->elems[*first], name), first, last);
        });
        enc.end_group("\t}\n\t# end of Group\n");
    });
}

// Group separation alone (or without materials): a face set per group.
template <class ENC>
static void wt_groups(ENC &enc, OBJECT *obj, const BUCKETS &by_group)
{
    const uint32_t *order = by_group.order;
    wt_runs(enc, obj, order, order + by_group.count, group_key(),
            [obj](ENC &enc, const uint32_t *first, const uint32_t *last) {
        FACE_SET set{};
        set.group_name = group_name(obj, obj->elems[*first].group);
        set.material_index = indexes_materials(obj);
        wt_part(enc, obj, set, first, last);
    });
}

// Material separation alone: a face set per material, then one for the polygons without a
// valid material.
template <class ENC>
static void wt_materials(ENC &enc, OBJECT *obj, const BUCKETS &by_material)
{
    const uint32_t *order = by_material.order;
    wt_runs(enc, obj, order, order + by_material.count, material_key_of(obj),
            [obj](ENC &enc, const uint32_t *first, const uint32_t *last) {
        wt_part(enc, obj, material_face_set(obj, obj->elems[*first], nullptr), first, last);
    });
}

template <class FOR_EACH>
static bool any_member(FOR_EACH for_each_member)
{
    bool found = false;
    for_each_member([&found](const ELEMENT &) { found = true; });
    return found;
}

// The lines and points that belongs(element) picks, by scanning.
template <class BELONGS>
static auto scan_lines_points(const OBJECT *obj, BELONGS belongs)
{
    return [obj, belongs](auto &&fn) {
        if (num_elm_verts(obj) == 0)
            return;
        for (uint32_t i = 0; i < obj->num_elems; i++)
            if (obj->elems[i].type != ELM_POLYGON && belongs(obj->elems[i]))
                fn(i);
    };
}

// One part by scanning: the face set of group g and material m (-1: any), then its lines and
// points. Returns how many Separators it makes; with write, writes them.
template <class ENC>
static uint32_t part_by_scan(ENC &enc, OBJECT *obj, int32_t g, int32_t m, bool write)
{
    auto others = scan_lines_points(obj, [g, m](const ELEMENT &e) {
        return (g < 0 || e.group == g) && (m < 0 || e.material == m);
    });
    if (!write)
        return uint32_t(any_member(face_set_members(obj, g, m))) + line_point_sets(obj, others);
    wt_elements(enc, obj, g, m);
    wt_lines_points(enc, obj, part_of(obj, g, m), others);
    return 0;
}

// The part of the elements without a valid material, of group g or (-1) of all groups.
template <class ENC>
static uint32_t rest_by_scan(ENC &enc, OBJECT *obj, int32_t g, bool write)
{
    auto belongs = [obj, g](const ELEMENT &e) {
        return (g < 0 || e.group == g) && material_key(obj, e) == obj->num_materials;
    };
    auto polygons = scan(obj, belongs);
    auto others = scan_lines_points(obj, belongs);
    const bool faces = any_member(polygons);
    if (!write)
        return uint32_t(faces) + line_point_sets(obj, others);
    FACE_SET set{};
    set.group_name = g < 0 ? nullptr : group_name(obj, g);
    if (faces)
        wt_face_set(enc, set, polygons);
    wt_lines_points(enc, obj, set, others);
    return 0;
}

// The parts of one group by scanning: one per material, then the elements without a valid
// material. Returns how many Separators they make; with write, writes them.
template <class ENC>
static uint32_t parts_of_group_by_scan(ENC &enc, OBJECT *obj, int32_t g, bool write)
{
    uint32_t n = 0;
    for (uint32_t m = 0; m < obj->num_materials; m++)
        n += part_by_scan(enc, obj, g, int32_t(m), write);
    return n + rest_by_scan(enc, obj, g, write);
}

// The same parts by scanning the element table for each one; used only when there is no memory
// for the buckets. Returns how many Separators (face sets and the rest, or per-group Separators)
// there are; with write, writes them.
template <class ENC>
static uint32_t face_sets_by_scan(ENC &enc, OBJECT *obj, int group_sep, int mtl_sep, bool write)
{
    const uint32_t G = obj->num_group_names;
    const uint32_t M = obj->num_materials;
    uint32_t n = 0;
    if (group_sep && mtl_sep && M >= 1) {
        for (uint32_t g = 0; g < G; g++) {
            int32_t gi = int32_t(g);
            if (part_by_scan(enc, obj, gi, -1, false) == 0)
                continue;
            n++;
            if (!write)
                continue;
            enc.begin_group("Separator {\n", [&] { return parts_of_group_by_scan(enc, obj, gi, false); });
            wt_def(enc, group_name(obj, gi));
            parts_of_group_by_scan(enc, obj, gi, true);
            enc.end_group("\t}\n\t# end of Group\n");
        }
    } else if (group_sep) {
        for (uint32_t g = 0; g < G; g++)
            n += part_by_scan(enc, obj, int32_t(g), -1, write);
    } else {
        for (uint32_t m = 0; m < M; m++)
            n += part_by_scan(enc, obj, -1, int32_t(m), write);
        n += rest_by_scan(enc, obj, -1, write);
    }
    return n;
}

// The elements of the single part of the modes without separation.
static auto every_line_point(const OBJECT *obj)
{
    return scan_lines_points(obj, [](const ELEMENT &) { return true; });
}

// order: the polygons as sort_face_sets left them, or null when they could not be sorted.
template <class ENC>
static void wt_face_sets(ENC &enc, OBJECT *obj, int group_sep, int mtl_sep, const BUCKETS *order)
{
    if (!uses_buckets(obj, group_sep, mtl_sep)) {
        wt_elements(enc, obj, -1, -1);
        wt_lines_points(enc, obj, part_of(obj, -1, -1), every_line_point(obj));
    } else if (!order)
        face_sets_by_scan(enc, obj, group_sep, mtl_sep, true);
    else if (group_sep && mtl_sep && obj->num_materials >= 1)
        wt_groups_and_materials(enc, obj, *order);
    else if (group_sep)
        wt_groups(enc, obj, *order);
    else
        wt_materials(enc, obj, *order);
}

// How many face sets (or per-group Separators) wt_face_sets writes.
template <class ENC>
static uint32_t count_face_sets(ENC &enc, OBJECT *obj, int group_sep, int mtl_sep,
                                const BUCKETS *order)
{
    if (!uses_buckets(obj, group_sep, mtl_sep))
        return 1 + line_point_sets(obj, every_line_point(obj));
    if (!order)
        return face_sets_by_scan(enc, obj, group_sep, mtl_sep, false);
    const uint32_t *first = order->order;
    const uint32_t *last = first + order->count;
    if (group_sep && mtl_sep && obj->num_materials >= 1)
        return count_runs(obj, first, last, group_key());
    if (group_sep)
        return count_part_sets(obj, first, last, group_key());
    return count_part_sets(obj, first, last, material_key_of(obj));
}

// ---------------------------------------------------------------------------------------------
// The scene

// With vertex colours, its diffuse colour is theirs.
template <class ENC>
static void wt_default_material(ENC &enc, const OBJECT *obj)
{
    enc.begin_node("BaseColor {\n", 1);
    enc.field("\trgb ");
    enc.list(1);
    enc.literal("0.000  0.000 1.000");
    enc.end_field("\n");
    enc.end_node("}\n");

    auto field = [&enc](const char *opening, const char *value, bool ignored) {
        enc.field(opening);
        enc.list(1);
        enc.literal(value);
        if (ignored)
            enc.end_ignored_field(" ~\n");
        else
            enc.end_field(" \n");
    };
    enc.begin_node("Material {\n", 6);
    field("ambientColor\t", "0.003 0.057 0.400", true);
    if (vertex_colored)
        wt_vertex_color_field(enc, obj);
    else
        field("diffuseColor\t", "0.000 0.014 0.423", false);
    field("specularColor\t", "0.300 0.300 0.300", false);
    field("emissiveColor\t", "0 0 0", false);
    field("shininess\t", "0.200", true);
    field("transparency\t", "0.000", true);
    enc.end_node("}\n");

    wt_binding(enc, "MaterialBinding {\n", vertex_colored ? "PER_VERTEX_INDEXED" : "OVERALL");
}

// The pass returns the negated normal count on failure, which is 0 when it failed at the first
// normal of an object that had none; a polygon still waiting for its normal tells that case.
static bool normals_generated(const OBJECT *obj, int result)
{
    if (result > 0)
        return true;
    if (result < 0)
        return false;
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        if (e.type == ELM_POLYGON && e.poly && !(e.poly->flags & POLY_VNORMALS))
            return false;
    }
    return true;
}

// The scene; a normals pass still going on aside is waited for before the normals are written.
// False when that pass did not give every polygon its normal.
template <class ENC>
static bool wt_scene(OBJECT *obj, int group_sep, int mtl_sep, const char *in_name,
                     const char *out_name, KEYS_READ_AHEAD *face_set_keys, NORMALS_ASIDE *aside)
{
    ENC enc;
    vertex_colored = has_vertex_colors(obj);
    const bool all_materials = has_material_table(obj) && !mtl_sep && !vertex_colored;
    const bool point_cloud = obj->num_elems == 0 && obj->num_verts > 0;

    enc.header();
    enc.begin_node("ShapeHints {\n", 3);
    enc.field("    vertexOrdering  ");
    enc.enum_value("COUNTERCLOCKWISE");
    enc.end_field("\n");
    enc.field("    shapeType\t");
    enc.enum_value("SOLID");
    enc.end_field("\n");
    enc.field("    faceType\t");
    // Readers draw a convex polygon as a fan from its first corner, and triangulate the others.
    enc.enum_value(scene_convex ? "CONVEX" : "UNKNOWN_FACE_TYPE");
    enc.end_field("\n");
    enc.end_node("}\n");

    // Info, the coordinates, their binding, the normals and theirs, the material section and
    // the Group
    const int children = 5 + (obj->num_tverts >= 1) + (all_materials ? 2 : 3) + 1;
    enc.begin_group("Separator {\n", children);
    std::string info = "Converted by Meshport from ";
    info += in_name;
    info += " to ";
    info += out_name;
    enc.begin_node("Info {\n", 1);
    enc.field("\tstring ");
    enc.string_value(info.data(), info.size());
    enc.end_field("\n");
    enc.end_node("}\n");
    if (pdms_verbose >= 2)
        std::fputs("wt_object_iv: file creation info written\n", stderr);

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u vertices\n", obj->num_verts);
    wt_list_node(enc, "Coordinate3 {\n", "\tpoint [\n", obj->num_verts, [obj](ENC &e, uint32_t i) {
        const VERTEX &v = obj->verts[i];
        e.point_entry(v.x, v.y, v.z);
    });

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u texture vertices\n", obj->num_tverts);
    if (obj->num_tverts >= 1)
        wt_list_node(enc, "TextureCoordinate2 {\n", "\tpoint [\n", obj->num_tverts,
                     [obj](ENC &e, uint32_t i) {
            e.point_entry(obj->tverts[i].u, obj->tverts[i].v);
        });
    wt_binding(enc, "TextureCoordinateBinding {\n", "PER_VERTEX_INDEXED");

    // sorted while the coordinates are written
    BUCKETS order;
    bool sorted = uses_buckets(obj, group_sep, mtl_sep) &&
                  sort_face_sets(obj, group_sep, mtl_sep, &order, face_set_keys);
    if (aside->going_on() && !normals_generated(obj, aside->finish()))
        return false;

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u normals\n", obj->num_norms);
    wt_list_node(enc, "Normal {\n", "\tvector [  \n", obj->num_norms, [obj](ENC &e, uint32_t i) {
        const VECTOR &n = obj->norms[i];
        e.vector_entry(n.x, n.y, n.z);
    });
    wt_binding(enc, "NormalBinding {\n", "PER_VERTEX_INDEXED");

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u materials\n", obj->num_materials);
    if (all_materials) {
        wt_materials_node(enc, obj);
        wt_binding(enc, "MaterialBinding {\n", "PER_FACE_INDEXED");
    } else {
        wt_default_material(enc, obj);
    }

    const BUCKETS *face_set_order = sorted ? &order : nullptr;
    enc.begin_group("Group {\n", [&] {
        return 2 + count_face_sets(enc, obj, group_sep, mtl_sep, face_set_order) + point_cloud;
    });
    enc.begin_node("\tLightModel {\n", 1);
    enc.field("\t\tmodel ");
    enc.enum_value("PHONG");
    enc.end_field("\n");
    enc.end_node("\t}\n");
    enc.begin_node("\tTransform {\n", 1);
    enc.field("\t\ttranslation ");
    enc.literal("0 0 0");
    enc.end_field("\n");
    enc.end_node("\t}\n");

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u elements\n", obj->num_elems);
    face_sets_to_workers = pdms_verbose < 1 && !collecting_texture_images();
    out_drain();
    if (!out_failed)
        wt_face_sets(enc, obj, group_sep, mtl_sep, face_set_order);
    if (point_cloud && !out_failed)
        wt_point_cloud(enc, vertex_colored);

    enc.end_group("\t}\n\t# end of group Separator\n");
    enc.end_group("}\n\t# end of Separator\n");
    // the workers may still be formatting from the order
    out_drain();
    release_kept_room();
    return true;
}

// Whether out is the OBJ input or the material library of this run.
static bool is_input_of_run(const struct stat &out, const char *in_path)
{
    struct stat in;
    if (in_path && stat(in_path, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        return true;
    return is_material_library(out);
}

static int refuse_input(const char *out_path)
{
    if (pdms_failure_reported())
        std::fprintf(stderr, "WT_OBJ: %s is an input of this run, not overwritten\n", out_path);
    return 0;
}

static int normals_failed()
{
    std::fputs("ERROR: out of memory generating normals\n", stderr);
    return 0;
}

// A pass on several threads for a scene whose lists go to the workers goes on aside while the
// scene's first lists are written: the writing thread would wait for it otherwise. Without
// traces only, whose order would change.
static bool normals_may_go_aside(const OBJECT *obj)
{
    return pdms_verbose < 1 && writing_workers(obj) > 0;
}

int wt_object_iv(const char *out_path, OBJECT *obj, int group_sep, int mtl_sep,
                 const char *in_path, int smooth, int one_surface, int binary)
{
    const char *out_name = out_path ? out_path : "stdout";
    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %s, %u vertices\n", out_name, obj->num_verts);
    if (pdms_verbose >= 1) {
        std::fputs("Generating normals for all polygons without explicit", stderr);
        std::fputs("normals defined\n", stderr);
        std::fputs(smooth ? "NOTE: smoothing groups are accounted for\n"
                          : "NOTE: smoothing groups are currently not accounted for\n",
                   stderr);
    }
    int32_t most_corners = -1;
    KEYS_READ_AHEAD face_set_keys(obj, group_sep, mtl_sep);
    NORMALS_ASIDE aside;
    bool generated;
    if (!smooth && normals_may_go_aside(obj) && aside.start(obj, face_set_keys.along())) {
        most_corners = aside.most_corners();
        generated = aside.going_on() || normals_generated(obj, aside.finish());
    } else {
        generated = normals_generated(
            obj, smooth ? gen_smooth_normals(obj, one_surface)
                        : gen_single_normals(obj, &most_corners, face_set_keys.along()));
    }
    if (!generated)
        return normals_failed();
    // polygons of three corners or fewer are convex: the normal pass has seen their corners
    scene_convex = (most_corners >= 0 && most_corners < 4) || scene_polygons_convex(obj, group_sep);

    vertex_offset = 0;
    tvert_offset = 0;
    norm_offset = 0;
    curr_elem_num = 0;

    // "meshport a.obj a.obj" must not destroy the model. Asked before opening, so that a
    // read-only model gets this answer too, and again of the file opened.
    SCENE_FILE file;
    FILE *stream = stdout;
    if (out_path) {
        struct stat existing;
        if (stat(out_path, &existing) == 0 && is_input_of_run(existing, in_path))
            return refuse_input(out_path);
        if (int error = open_scene_file(&file, out_path)) {
            if (pdms_failure_reported())
                std::fprintf(stderr, "WT_OBJ: Error opening %s: %s\n", out_path,
                             std::strerror(error));
            return 0;
        }
        if (file.known && is_input_of_run(file.st, in_path)) {
            discard_scene_file(&file);
            return refuse_input(out_path);
        }
        stream = file.stream;
        if (pdms_verbose >= 2)
            std::fprintf(stderr, "wt_object_iv: opened %s\n", out_path);
    }

    out_reset(stream);
    const TARGET target = file.replacing       ? TARGET::REPLACEMENT
                          : !file.temp.empty() ? TARGET::NEW_FILE
                                               : TARGET::STREAM;
    WRITE_QUEUE *q = start_writing(stream, target, writing_workers(obj), writing_buffer_bytes());
    const bool with_normals =
        binary ? wt_scene<BINARY_ENCODER>(obj, group_sep, mtl_sep, in_path ? in_path : "stdin",
                                          out_name, &face_set_keys, &aside)
               : wt_scene<ASCII_ENCODER>(obj, group_sep, mtl_sep, in_path ? in_path : "stdin",
                                         out_name, &face_set_keys, &aside);
    bool ok = out_flush() && with_normals;
    if (q)
        ok = finish_writing(q) && ok;
    if (!with_normals) {
        fp = nullptr;
        if (out_path)
            close_scene_file(&file, false);
        return normals_failed();
    }
    int error = ok ? 0 : out_error;
    fp = nullptr;
    if (out_path) {
        if (int close_error = close_scene_file(&file, ok))
            error = close_error;
    } else {
        errno = 0;
        if (std::fclose(stream) != 0 && !error)
            error = errno ? errno : EIO;
    }
    if (!error)
        return 1;
    if (pdms_failure_reported())
        std::fprintf(stderr, "WT_OBJ: Error writing %s: %s\n", out_name, std::strerror(error));
    return 0;
}

}  // namespace iv
