// The index lists of a face set: a line per polygon in each of its coordinate, normal, texture
// coordinate (and material) lists, for the polygons of a set of members. A long list is cut into
// ranges of members that workers format (parallel_output.h); where the lists may print
// warnings about the polygons, they are written in order on the scene writer's thread.
#ifndef IV_INDEX_LISTS_H
#define IV_INDEX_LISTS_H

#include <cstdint>
#include <cstdio>

#include "iv/parallel_output.h"
#include "pdms/pdms.h"

namespace iv {

// What is added to the indices of the lists, and the number of the polygon being written, for
// the warnings.
inline int vertex_offset = 0;
inline int tvert_offset = 0;
inline int norm_offset = 0;
inline int curr_elem_num = 0;

// get_elm_vlist and get_elm_nv, inlined for the index-list passes that ask them per polygon.
inline bool has_vertex_data(const pdms::ELEMENT &e)
{
    return e.poly &&
           (e.type == pdms::ELM_POLYGON || e.type == pdms::ELM_LINE || e.type == pdms::ELM_POINT);
}

inline const int32_t *elm_vlist(const pdms::ELEMENT &e)
{
    return has_vertex_data(e) ? e.poly->vlist : nullptr;
}

inline int32_t elm_nv(const pdms::ELEMENT &e) { return has_vertex_data(e) ? e.poly->nverts : 0; }

// A polygon gets a line in every list only when it has a vertex list and three vertices or
// more, so the n-th line of each list belongs to the same polygon.
inline bool has_line(const pdms::ELEMENT &e) { return elm_vlist(e) && elm_nv(e) >= 3; }

inline bool drawable(const pdms::ELEMENT &e, bool report_null)
{
    const int32_t *vlist = elm_vlist(e);
    int32_t nv = elm_nv(e);
    if (nv == 0 && pdms::pdms_verbose >= 2)
        std::fputs("nwt_iv:WARNING: element with 0 vertices detected and ignored\n", stderr);
    if (!vlist) {
        if (report_null && pdms::pdms_verbose >= 1)
            std::fprintf(stderr,
                         "n\nwt_iv:wt_iv_element: WARNING: NULL vlist detected for element %d\n\n",
                         curr_elem_num);
        return false;
    }
    return nv >= 3;
}

// The lines of a polygon that has one (has_line).
template <class ENC>
void wt_coord_line(ENC &enc, const pdms::POLY_DATA &poly)
{
    const int32_t *vlist = poly.vlist;
    enc.index_line(poly.nverts,
                   [vlist, offset = vertex_offset](int32_t k) { return vlist[k] + offset; });
}

// A normal per vertex; out of line, so that the far more common face normals' lines are
// written without its setting up.
template <class ENC>
[[gnu::noinline]] void wt_vertex_normal_line(ENC &enc, const pdms::POLY_DATA &poly)
{
    const int32_t *nlist = poly.nlist;
    enc.index_line(poly.nverts,
                   [nlist, offset = norm_offset](int32_t k) { return nlist[k] + offset; });
}

template <class ENC>
void wt_normal_line(ENC &enc, const pdms::POLY_DATA &poly)
{
    const int32_t *nlist = poly.nlist;
    int32_t nv = poly.nverts;
    if (!nlist)
        enc.repeated_index_line(nv, 0);
    else if (poly.flags & pdms::POLY_VNORMALS)
        wt_vertex_normal_line(enc, poly);
    else
        enc.repeated_index_line(nv, nlist[0] + norm_offset);
}

template <class ENC>
void wt_texture_line(ENC &enc, const pdms::POLY_DATA &poly)
{
    const int32_t *tvlist = poly.tvlist;
    int32_t nv = poly.nverts;
    if (tvlist)
        enc.index_line(nv,
                       [tvlist, offset = tvert_offset](int32_t k) { return tvlist[k] + offset; });
    else
        enc.repeated_index_line(nv, 0);
}

// The members of a face set: the polygons that belongs(element) picks among the elements
// [first, last) of the table, or of the face-set order when there is one. Called with fn, calls
// fn(element) for them in that order; slice gives those of a part of [first, last).
template <class BELONGS>
struct MEMBERS {
    const pdms::OBJECT *obj;
    const uint32_t *order;  // or null
    uint32_t first, last;
    BELONGS belongs;

    template <class FN>
    void operator()(FN &&fn) const
    {
        for (uint32_t i = first; i < last; i++) {
            const pdms::ELEMENT &e = obj->elems[order ? order[i] : i];
            if (e.type == pdms::ELM_POLYGON && belongs(e))
                fn(e);
        }
    }
    uint32_t size() const { return last - first; }
    MEMBERS slice(uint32_t begin, uint32_t end) const
    {
        return {obj, order, first + begin, first + end, belongs};
    }
};

// Which warnings a list's pass may print about its polygons.
enum LIST_WARNINGS { NO_WARNINGS, WARN_EMPTY, WARN_EMPTY_OR_NULL };

// Polygons in a face set are about this many entries of each list: a triangle and its end.
constexpr uint32_t ENTRIES_PER_POLYGON = 4;

// Writes line(enc, element) for each member with a line.
template <class ENC, class BELONGS, class LINE>
void wt_index_list(const MEMBERS<BELONGS> &members, LIST_WARNINGS warnings, LINE line)
{
    if (warnings != NO_WARNINGS && pdms::pdms_verbose >= 1) {
        // the warnings count the polygons in order
        ENC enc;
        curr_elem_num = 1;
        members([&](const pdms::ELEMENT &e) {
            if (drawable(e, warnings == WARN_EMPTY_OR_NULL)) {
                line(enc, e);
                curr_elem_num++;
            }
        });
        return;
    }
    out_ranges(members.size(), [members, line](uint32_t first, uint32_t last) {
        ENC enc;
        members.slice(first, last)([&](const pdms::ELEMENT &e) {
            if (has_line(e) && !out_failed)
                line(enc, e);
        });
    }, ENTRIES_PER_POLYGON);
}

// The polygons with a line of the face set being written, kept by its first list for the
// lists after it when this thread formats them all: those then read a pointer a polygon rather
// than the element table again. polys has room for every member, or is null (none kept).
struct KEPT_LINES {
    const pdms::POLY_DATA **polys;
    uint32_t count;
    bool complete;  // the first list has kept them all
};

// Writes line(enc, polygon) for each member with a line, from kept where it can.
template <class ENC, class BELONGS, class LINE>
void wt_polygon_list(const MEMBERS<BELONGS> &members, LIST_WARNINGS warnings, KEPT_LINES &kept,
                     LINE line)
{
    const bool warns = warnings != NO_WARNINGS && pdms::pdms_verbose >= 1;
    if (!warns && kept.polys) {
        ENC enc;
        if (kept.complete) {
            for (uint32_t i = 0; i < kept.count && !out_failed; i++)
                line(enc, *kept.polys[i]);
            return;
        }
        members([&](const pdms::ELEMENT &e) {
            if (has_line(e) && !out_failed) {
                kept.polys[kept.count++] = e.poly;
                line(enc, *e.poly);
            }
        });
        kept.complete = true;
        return;
    }
    wt_index_list<ENC>(members, warnings,
                       [line](ENC &enc, const pdms::ELEMENT &e) { line(enc, *e.poly); });
}

}  // namespace iv

#endif
