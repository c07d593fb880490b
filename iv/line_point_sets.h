// The lines and points of the scene. A part's lines are an IndexedLineSet over the scene's
// coordinates, one polyline per line element, and its points a PointSet with coordinates of its
// own, the referenced vertices in element order; each sits in an unlit Separator of its own,
// named after the part, right after the part's face set. A model of vertices and no elements is
// a point cloud: one PointSet over the scene's coordinates. Nothing here looks a normal up.
#ifndef IV_LINE_POINT_SETS_H
#define IV_LINE_POINT_SETS_H

#include <cstdint>
#include <string>

#include "iv/node_writers.h"
#include "pdms/pdms.h"

namespace iv {

// The vertex list of element i when it is drawn as a line (two vertices or more) or a point;
// 0 otherwise.
inline int32_t line_verts(const pdms::OBJECT *obj, uint32_t i, const int32_t **vlist)
{
    if (obj->elems[i].type != pdms::ELM_LINE)
        return 0;
    const int32_t n = pdms::get_elm_verts(obj, i, vlist);
    return n >= 2 ? n : 0;
}

inline int32_t point_verts(const pdms::OBJECT *obj, uint32_t i, const int32_t **vlist)
{
    return obj->elems[i].type == pdms::ELM_POINT ? pdms::get_elm_verts(obj, i, vlist) : 0;
}

// Whether element i is drawn as a line or as points.
inline bool drawn_line_or_point(const pdms::OBJECT *obj, uint32_t i)
{
    const int32_t *vlist;
    return line_verts(obj, i, &vlist) > 0 || point_verts(obj, i, &vlist) > 0;
}

// The writers below take the elements of a part as each(fn), which calls fn(index) for them in
// table order (the part's polygons may be among them).

// The elements [first, last) of a run of the face-set order.
inline auto elements_of(const uint32_t *first, const uint32_t *last)
{
    return [first, last](auto &&fn) {
        for (const uint32_t *i = first; i < last; i++)
            fn(*i);
    };
}

// How many Separators the lines and the points of a part make: 0 to 2.
template <class EACH>
uint32_t line_point_sets(const pdms::OBJECT *obj, EACH each)
{
    if (pdms::num_elm_verts(obj) == 0)  // no element has a list to draw
        return 0;
    bool lines = false, points = false;
    const int32_t *vlist;
    each([&](uint32_t i) {
        lines = lines || line_verts(obj, i, &vlist) > 0;
        points = points || point_verts(obj, i, &vlist) > 0;
    });
    return uint32_t(lines) + uint32_t(points);
}

// The start of a Separator that draws without light and without normals.
template <class ENC>
void wt_unlit_separator(ENC &enc, int children, const std::string &name)
{
    enc.begin_group("Separator {\n", children + 2);
    enc.def(name.data(), name.size());
    enc.begin_node("LightModel {\n", 1);
    enc.field("\tmodel ");
    enc.enum_value("BASE_COLOR");
    enc.end_field("\n");
    enc.end_node("}\n");
    wt_binding(enc, "NormalBinding {\n", "OVERALL");
}

// The lines of a part. With vertex colours the lines take them
// through the coordinate indices; in the all-materials modes each line its material, given
// once per segment, which is what the binding per part counts.
template <class ENC, class EACH>
void wt_line_set(ENC &enc, const pdms::OBJECT *obj, const FACE_SET &set, EACH each, bool colored)
{
    if (pdms::num_elm_verts(obj) == 0)
        return;
    uint32_t entries = 0, segments = 0;
    const int32_t *vlist;
    each([&](uint32_t i) {
        if (int32_t n = line_verts(obj, i, &vlist)) {
            entries += uint32_t(n) + 1;
            segments += uint32_t(n) - 1;
        }
    });
    if (entries == 0)
        return;
    const bool per_line = set.material_index && !colored;
    wt_unlit_separator(enc, set.material ? 3 : 2, face_set_name(set) + "-lines");
    if (set.material)
        wt_material_node(enc, set.material, colored);
    wt_binding(enc, "MaterialBinding {\n",
               colored ? "PER_VERTEX_INDEXED" : per_line ? "PER_PART_INDEXED" : "OVERALL");

    enc.begin_node("IndexedLineSet {\n", per_line ? 2 : 1);
    enc.field("\tcoordIndex [\n");
    enc.list(entries);
    each([&](uint32_t i) {
        if (int32_t n = line_verts(obj, i, &vlist))
            enc.index_line(n, [vlist](int32_t k) { return vlist[k]; });
    });
    enc.end_field("\t]\n");
    if (per_line) {
        enc.field("\tmaterialIndex [\n");
        enc.list(segments);
        each([&](uint32_t i) {
            const int32_t material = obj->elems[i].material < 0 ? 0 : obj->elems[i].material;
            for (int32_t k = line_verts(obj, i, &vlist) - 1; k > 0; k--)
                enc.index_entry_line(material);
        });
        enc.end_field("\t]\n");
    }
    enc.end_node("\t}\n\t# end of Indexed Line Set\n");
    enc.end_group("}\n\t# end of line Separator\n");
}

// The points of a part. With vertex colours, or in the
// all-materials modes, each point gets its own colour: its vertex's, or its material's diffuse
// colour, listed beside the points' coordinates.
template <class ENC, class EACH>
void wt_point_set(ENC &enc, const pdms::OBJECT *obj, const FACE_SET &set, EACH each, bool colored)
{
    using namespace pdms;
    if (num_elm_verts(obj) == 0)
        return;
    // a point names a vertex of the table; the store's callers may name others, which are left out
    auto for_each_point = [obj, &each](auto &&fn) {
        each([&](uint32_t i) {
            const int32_t *vlist;
            for (int32_t k = 0, n = point_verts(obj, i, &vlist); k < n; k++)
                if (uint32_t(vlist[k]) < obj->num_verts)
                    fn(obj->elems[i], uint32_t(vlist[k]));
        });
    };
    uint32_t points = 0;
    for_each_point([&points](const ELEMENT &, uint32_t) { points++; });
    if (points == 0)
        return;
    const bool per_point = colored || set.material_index;
    wt_unlit_separator(enc, per_point || set.material ? 4 : 3, face_set_name(set) + "-points");
    if (per_point) {
        uint32_t num_colors = 0;
        const VERTEX_COLOR *colors = colored ? get_vert_colors(obj, &num_colors) : nullptr;
        uint32_t written = 0;
        enc.begin_node("\tMaterial { \n", 1);
        enc.field("\t\tdiffuseColor[ \n");
        enc.list(points);
        for_each_point([&](const ELEMENT &e, uint32_t v) {
            enc.text("\t\t\t");
            if (colored) {
                const VERTEX_COLOR c = v < num_colors ? colors[v] : VERTEX_COLOR{1.0f, 1.0f, 1.0f};
                const float rgb[3] = {c.r, c.g, c.b};
                enc.color(rgb);
            } else {
                const uint32_t m = e.material >= 0 && uint32_t(e.material) < obj->num_materials ? uint32_t(e.material) : 0;
                const MATERIAL &material = obj->materials[m];
                wt_color_or_black(enc, material.diffuse, (material.illum_flags & diffuse_on) != 0);
            }
            enc.text(++written < points ? ",\n" : "\n");
        });
        enc.end_field("\t\t]\n");
        enc.end_node("\t}\n");
    } else if (set.material) {
        wt_material_node(enc, set.material);
    }
    wt_binding(enc, "MaterialBinding {\n", per_point ? "PER_VERTEX" : "OVERALL");

    enc.begin_node("Coordinate3 {\n", 1);
    enc.field("\tpoint [\n");
    enc.list(points);
    for_each_point([&enc, obj](const ELEMENT &, uint32_t v) {
        enc.point_entry(obj->verts[v].x, obj->verts[v].y, obj->verts[v].z);
    });
    enc.end_field("\t]\n");
    enc.end_node("}\n");
    enc.begin_node("PointSet {\n", 0);
    enc.end_node("\t}\n\t# end of Point Set\n");
    enc.end_group("}\n\t# end of point Separator\n");
}

// A model of vertices and no elements: its vertices as points, in the default material or
// each in its own colour.
template <class ENC>
void wt_point_cloud(ENC &enc, bool colored)
{
    wt_unlit_separator(enc, 2, "points");
    wt_binding(enc, "MaterialBinding {\n", colored ? "PER_VERTEX" : "OVERALL");
    enc.begin_node("PointSet {\n", 0);
    enc.end_node("\t}\n\t# end of Point Set\n");
    enc.end_group("}\n\t# end of point Separator\n");
}

}  // namespace iv

#endif
