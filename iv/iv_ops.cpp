// The Inventor writer: the scene skeleton, the face sets and the material nodes. The scene text
// goes through the buffers of scene_output.cpp, numbers are formatted by number_format.h and the
// polygons put into face-set order by face_set_order.cpp; every write is checked, and the final
// close too.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "iv/face_set_order.h"
#include "iv/iv.h"
#include "iv/material_library.h"
#include "iv/number_format.h"
#include "iv/scene_output.h"
#include "iv/texture_images.h"
#include "wave/wave.h"

namespace iv {

using namespace pdms;

// ---------------------------------------------------------------------------------------------
// Writer state

static int vertex_offset = 0;
static int tvert_offset = 0;
static int norm_offset = 0;
static int curr_elem_num = 0;

// ---------------------------------------------------------------------------------------------
// Numbers

static void out_float(float value) { out_commit(fmt_fixed(out_reserve(FLOAT_ROOM), value, 0)); }

// "%f %f %f"
static void out_color(const float rgb[3])
{
    char *p = out_reserve(3 * FLOAT_ROOM + 2);
    p = fmt_fixed(p, rgb[0], 0);
    *p++ = ' ';
    p = fmt_fixed(p, rgb[1], 0);
    *p++ = ' ';
    p = fmt_fixed(p, rgb[2], 0);
    out_commit(p);
}

// ---------------------------------------------------------------------------------------------
// Names and strings

// Inventor names end at white space, so blanks, tabs and other control characters become
// hyphens in a DEF line.
static void out_def_name(const char *name)
{
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(name); *s; s++) {
        char *p = out_reserve(1);
        *p++ = (*s <= 0x20 || *s == 0x7F) ? '-' : char(*s);
        out_commit(p);
    }
}

// The inside of an Inventor string: a double quote is escaped, every other byte kept.
static void out_quoted(const char *s)
{
    while (*s) {
        const char *quote = std::strchr(s, '"');
        size_t n = quote ? size_t(quote - s) : std::strlen(s);
        out_bytes(s, n);
        if (!quote)
            break;
        out_lit("\\\"");
        s = quote + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Entry writers

void wt_iv_begin(FILE *stream) { out_reset(stream); }

int wt_iv_end()
{
    bool ok = out_flush();
    fp = nullptr;
    return ok ? 1 : 0;
}

static int entry_result(size_t start_len, char *end)
{
    out_commit(end);
    return out_failed ? -1 : int(out_len - start_len);
}

// The entry lines, formatted at p, which must have ENTRY_LINE_ROOM bytes; the scene's own
// loops call these directly, the public writers add the checks and the count.
static constexpr size_t ENTRY_LINE_ROOM = 3 * FLOAT_ROOM + 8;

static inline char *fmt_vertex_line(char *p, const VERTEX &v)
{
    *p++ = '\t';
    p = fmt_fixed(p, v.x, 10);
    *p++ = ' ';
    p = fmt_fixed(p, v.y, 10);
    *p++ = ' ';
    p = fmt_fixed(p, v.z, 10);
    *p++ = ',';
    *p++ = '\n';
    return p;
}

static inline char *fmt_tvert_line(char *p, const TVERTEX &tv)
{
    *p++ = '\t';
    p = fmt_fixed<true>(p, tv.u, 10);
    *p++ = ' ';
    p = fmt_fixed<true>(p, tv.v, 10);
    *p++ = ',';
    *p++ = '\n';
    return p;
}

static inline char *fmt_norm_line(char *p, const VECTOR &n)
{
    *p++ = '\t';
    p = fmt_fixed<true>(p, n.x, 0);
    *p++ = ' ';
    p = fmt_fixed<true>(p, n.y, 0);
    *p++ = ' ';
    p = fmt_fixed<true>(p, n.z, 0);
    *p++ = ',';
    *p++ = '\n';
    return p;
}

int wt_iv_vertex(const OBJECT *, const VERTEX *v)
{
    if (!fp)
        return -1;
    char *p = out_reserve(ENTRY_LINE_ROOM);
    size_t start = out_len;
    return entry_result(start, fmt_vertex_line(p, *v));
}

int wt_iv_tvert(const TVERTEX *tv)
{
    if (!fp)
        return -1;
    char *p = out_reserve(ENTRY_LINE_ROOM);
    size_t start = out_len;
    return entry_result(start, fmt_tvert_line(p, *tv));
}

int wt_iv_norm(const VECTOR *n)
{
    if (!fp)
        return -1;
    char *p = out_reserve(ENTRY_LINE_ROOM);
    size_t start = out_len;
    return entry_result(start, fmt_norm_line(p, *n));
}

// Writes count entry lines with fmt_line; stops at the first failed write.
template <class RECORD, class FMT_LINE>
static void out_entry_lines(const RECORD *records, uint32_t count, FMT_LINE fmt_line)
{
    for (uint32_t i = 0; i < count && !out_failed; i++)
        out_commit(fmt_line(out_reserve(ENTRY_LINE_ROOM), records[i]));
}

// ---------------------------------------------------------------------------------------------
// Material nodes

static void out_color_or_black(const float rgb[3], bool on)
{
    if (on)
        out_color(rgb);
    else
        out_lit("0 0 0");
}

// One list of the all-materials node: an entry per material, a comma after all but the last.
static void out_color_list(const OBJECT *obj, const char *opening, float (MATERIAL::*color)[3],
                           uint32_t flag)
{
    out_str(opening);
    for (uint32_t i = 0; i < obj->num_materials; i++) {
        const MATERIAL &m = obj->materials[i];
        out_lit("\t\t\t");
        out_color_or_black(m.*color, (m.illum_flags & flag) != 0);
        if (i + 1 < obj->num_materials)
            out_lit(",\n");
        else
            out_lit("\n");
    }
    out_lit("\t\t]\n");
}

int wt_iv_materials(const OBJECT *obj)
{
    if (!obj->materials)
        return 0;
    out_lit("\tMaterial { \n");
    out_color_list(obj, "\t\tambientColor[ \n", &MATERIAL::ambient, ambient_on);
    out_color_list(obj, "\t\tdiffuseColor[ \n", &MATERIAL::diffuse, diffuse_on);
    out_color_list(obj, "\t\tspecularColor[ \n", &MATERIAL::specular, specular_on);
    out_lit("\t\ttransparency[ \n");
    for (uint32_t i = 0; i < obj->num_materials; i++) {
        float transparency = 1.0f - obj->materials[i].dissolve;
        out_lit("\t\t\t");
        out_float(transparency);
        if (i + 1 < obj->num_materials)
            out_lit(",\n");
        else
            out_lit("\n");
    }
    out_lit("\t\t]\n");
    out_lit("\t}\n");
    return 1;
}

int wt_iv_mtl(const MATERIAL *m)
{
    out_lit("\tMaterial { \n");
    out_lit("\t\tambientColor ");
    out_color_or_black(m->ambient, (m->illum_flags & ambient_on) != 0);
    out_lit("\n");
    out_lit("\t\tdiffuseColor ");
    out_color_or_black(m->diffuse, (m->illum_flags & diffuse_on) != 0);
    out_lit("\n");
    out_lit("\t\tspecularColor ");
    out_color_or_black(m->specular, (m->illum_flags & specular_on) != 0);
    out_lit("\n");
    out_lit("\t\tshininess 5\n");
    out_lit("\t\ttransparency ");
    out_float(1.0f - m->dissolve);
    out_lit("\n");
    out_lit("\t}\n");
    return 1;
}

int wt_iv_tex(const MATERIAL *m)
{
    const char *filename = nullptr;
    for (int32_t i = 0; i < m->num_maps && m->maps; i++) {
        const TEX_MAP &map = m->maps[i];
        bool colour = map.type == MAP_KA || map.type == MAP_KD || map.type == MAP_KS ||
                      map.type == MAP_DECAL;
        if (colour && map.filename) {
            filename = map.filename;
            break;
        }
    }
    if (!filename) {
        if (pdms_verbose >= 1)
            std::fputs("\tNo texture for this material\n", stderr);
        return 0;
    }

    // Files written on Windows name their images with backslashes, which no reader elsewhere
    // takes for separators. Then only the last path component's extension is replaced:
    // maps\old.set\wood -> maps/old.set/wood.rgb.
    std::string name(filename);
    std::replace(name.begin(), name.end(), '\\', '/');
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        name.erase(dot);
    name += ".rgb";
    note_texture_image(name.c_str(), filename);

    out_lit("\tTexture2 { \n");
    out_lit("\t\tfilename \"");
    out_quoted(name.c_str());
    out_lit("\"");
    out_lit("\t}\n");
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Face sets

// What one face set is called and what it carries besides its polygons.
struct FACE_SET {
    const char     *group_name;      // null: not split by group
    const char     *material_name;   // null: no material of its own
    const MATERIAL *material;        // its Material node, or null
    bool            material_index;  // write a materialIndex list for the object-wide node
};

// get_elm_vlist and get_elm_nv, inlined for the index-list passes that ask them per polygon.
static inline bool has_vertex_data(const ELEMENT &e)
{
    return e.poly && (e.type == ELM_POLYGON || e.type == ELM_LINE || e.type == ELM_POINT);
}

static inline const int32_t *elm_vlist(const ELEMENT &e)
{
    return has_vertex_data(e) ? e.poly->vlist : nullptr;
}

static inline int32_t elm_nv(const ELEMENT &e) { return has_vertex_data(e) ? e.poly->nverts : 0; }

// A polygon gets a line in every list only when it has a vertex list and three vertices or
// more, so the n-th line of each list belongs to the same polygon.
static inline bool drawable(const ELEMENT &e, bool report_null)
{
    const int32_t *vlist = elm_vlist(e);
    int32_t nv = elm_nv(e);
    if (nv == 0 && pdms_verbose >= 2)
        std::fputs("nwt_iv:WARNING: element with 0 vertices detected and ignored\n", stderr);
    if (!vlist) {
        if (report_null && pdms_verbose >= 1)
            std::fprintf(stderr,
                         "n\nwt_iv:wt_iv_element: WARNING: NULL vlist detected for element %d\n\n",
                         curr_elem_num);
        return false;
    }
    return nv >= 3;
}

// One list entry, " %d,", formatted straight into the buffer; p must have ENTRY_ROOM bytes.
static constexpr size_t ENTRY_ROOM = 13;  // " -2147483648,"

static inline char *fmt_entry(char *p, int value)
{
    *p++ = ' ';
    p = fmt_int(p, value);
    *p++ = ',';
    return p;
}

// Entries written per check for room; polygons are far shorter, but their size is the caller's.
static constexpr int32_t ENTRIES_PER_RESERVE = 1024;

// One polygon's line of an index list: "\t\t", the entry index(k) of each of its nv vertices
// and " -1,\n". The room for the whole line is made once.
template <class INDEX>
static inline void out_index_line(int32_t nv, INDEX index)
{
    int32_t k = 0;
    do {
        const int32_t part_end = nv - k > ENTRIES_PER_RESERVE ? k + ENTRIES_PER_RESERVE : nv;
        char *p = out_reserve(2 + size_t(part_end - k) * ENTRY_ROOM + 5);
        if (k == 0) {
            *p++ = '\t';
            *p++ = '\t';
        }
        for (; k < part_end; k++)
            p = fmt_entry(p, index(k));
        if (k >= nv) {
            std::memcpy(p, " -1,\n", 5);
            p += 5;
        }
        out_commit(p);
    } while (k < nv);
}

// An index line whose nv entries are all value: the entry is formatted once and copied.
static inline void out_repeated_line(int32_t nv, int value)
{
    char entry[16];
    const size_t len = size_t(fmt_entry(entry, value) - entry);
    int32_t k = 0;
    do {
        const int32_t part_end = nv - k > ENTRIES_PER_RESERVE ? k + ENTRIES_PER_RESERVE : nv;
        // the whole 16 bytes are copied each time; the room covers the last copy's tail
        char *p = out_reserve(2 + size_t(part_end - k) * ENTRY_ROOM + 5 + sizeof entry);
        if (k == 0) {
            *p++ = '\t';
            *p++ = '\t';
        }
        for (; k < part_end; k++) {
            std::memcpy(p, entry, sizeof entry);
            p += len;
        }
        if (k >= nv) {
            std::memcpy(p, " -1,\n", 5);
            p += 5;
        }
        out_commit(p);
    } while (k < nv);
}

static void out_coord_line(const ELEMENT &e)
{
    const int32_t *vlist = elm_vlist(e);
    out_index_line(elm_nv(e),
                   [vlist, offset = vertex_offset](int32_t k) { return vlist[k] + offset; });
}

static void out_normal_line(const ELEMENT &e)
{
    const int32_t *nlist = e.poly->nlist;
    int32_t nv = elm_nv(e);
    if (!nlist)
        out_repeated_line(nv, 0);
    else if (e.poly->flags & POLY_VNORMALS)
        out_index_line(nv, [nlist, offset = norm_offset](int32_t k) { return nlist[k] + offset; });
    else
        out_repeated_line(nv, nlist[0] + norm_offset);
}

static void out_texture_line(const ELEMENT &e)
{
    const int32_t *tvlist = e.poly->tvlist;
    int32_t nv = elm_nv(e);
    if (tvlist)
        out_index_line(nv,
                       [tvlist, offset = tvert_offset](int32_t k) { return tvlist[k] + offset; });
    else
        out_repeated_line(nv, 0);
}

static void out_material_line(const ELEMENT &e)
{
    char *p = out_reserve(2 + ENTRY_ROOM + 1);
    *p++ = '\t';
    *p++ = '\t';
    p = fmt_entry(p, e.material < 0 ? 0 : e.material);
    *p++ = '\n';
    out_commit(p);
}

// Writes one face set. for_each_member(fn) calls fn(element) for the polygons of the set in
// table order; it is walked once per list.
template <class FOR_EACH>
static void wt_face_set(const FACE_SET &set, FOR_EACH for_each_member)
{
    out_lit("Separator {\n");
    out_lit("DEF ");
    if (set.group_name && set.material_name) {
        out_def_name(set.group_name);
        out_lit(":");
        out_def_name(set.material_name);
    } else if (set.group_name) {
        out_def_name(set.group_name);
    } else if (set.material_name) {
        out_def_name(set.material_name);
    } else {
        out_lit("WAVEFRONT");
    }
    out_lit("\n");

    if (set.material) {
        wt_iv_mtl(set.material);
        out_lit("MaterialBinding {\n");
        out_lit("\tvalue OVERALL\n");
        out_lit("}\n");
        if (set.material->num_maps > 0)
            wt_iv_tex(set.material);
    }

    out_lit("IndexedFaceSet {\n");

    out_lit("\tcoordIndex [\n");
    curr_elem_num = 1;
    for_each_member([](const ELEMENT &e) {
        if (drawable(e, true)) {
            out_coord_line(e);
            curr_elem_num++;
        }
    });
    out_lit("\t]\n");

    out_lit("\tnormalIndex [\n");
    curr_elem_num = 1;
    for_each_member([](const ELEMENT &e) {
        if (drawable(e, true)) {
            out_normal_line(e);
            curr_elem_num++;
        }
    });
    out_lit("\t]\n");

    out_lit("\ttextureCoordIndex [\n");
    curr_elem_num = 1;
    for_each_member([](const ELEMENT &e) {
        if (drawable(e, false)) {
            out_texture_line(e);
            curr_elem_num++;
        }
    });
    out_lit("\t]\n");

    if (set.material_index) {
        out_lit("\tmaterialIndex [\n");
        curr_elem_num = 1;
        for_each_member([](const ELEMENT &e) {
            const int32_t *vlist = elm_vlist(e);
            if (vlist && elm_nv(e) >= 3) {
                out_material_line(e);
                curr_elem_num++;
            }
        });
        out_lit("\t]\n");
    }

    out_lit("\t}\n");
    out_lit("\t# end of Indexed Face Set\n");
    out_lit("}\n");
    out_lit("\t# end of element Separator\n");
}

static bool has_material_table(const OBJECT *obj)
{
    return obj->materials && obj->num_materials >= 1;
}

static const char *group_name(const OBJECT *obj, int32_t g)
{
    if (g < 0 || uint32_t(g) >= obj->num_group_names || !obj->group_names[g])
        return "";
    return obj->group_names[g];
}

int wt_iv_elements(OBJECT *obj, int32_t g, int32_t m)
{
    const bool by_group = g >= 0;
    const bool by_material = m >= 0;
    const bool known_material = by_material && has_material_table(obj) &&
                                uint32_t(m) < obj->num_materials;
    auto belongs = [g, m, by_group, by_material](const ELEMENT &e) {
        return e.type == ELM_POLYGON && (!by_group || e.group == g) &&
               (!by_material || e.material == m);
    };
    auto for_each_member = [obj, &belongs](auto &&fn) {
        for (uint32_t i = 0; i < obj->num_elems; i++)
            if (belongs(obj->elems[i]))
                fn(obj->elems[i]);
    };

    int count = 0;
    if (by_group || by_material) {
        for_each_member([&count](const ELEMENT &) { count++; });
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

    FACE_SET set{};
    set.group_name = by_group ? group_name(obj, g) : nullptr;
    if (by_material) {
        set.material_name = known_material ? obj->materials[m].name : "";
        if (!set.material_name)
            set.material_name = "";
        set.material = known_material ? &obj->materials[m] : nullptr;
    }
    set.material_index = !by_material && has_material_table(obj);
    wt_face_set(set, for_each_member);
    return count;
}

// ---------------------------------------------------------------------------------------------
// The face-set pass
//
// Each face set is written from its own run of the polygons that sort_face_sets put in order.

static auto members_of(const OBJECT *obj, const uint32_t *first, const uint32_t *last)
{
    return [obj, first, last](auto &&fn) {
        for (const uint32_t *i = first; i < last; i++)
            fn(obj->elems[*i]);
    };
}
// Group and material separation with materials: a per-group Separator for every group with a
// polygon, holding a face set per material and one for the polygons without a valid material.
static void wt_groups_and_materials(OBJECT *obj, const BUCKETS &by_both)
{
    const uint32_t M = obj->num_materials;
    const uint32_t *order = by_both.order;
    const uint32_t *end = order + by_both.count;
    for (const uint32_t *group_first = order; group_first < end;) {
        int32_t g = obj->elems[*group_first].group;
        const uint32_t *group_last = group_first;
        while (group_last < end && obj->elems[*group_last].group == g)
            group_last++;

        out_lit("Separator {\n");
        out_lit("DEF ");
        out_def_name(group_name(obj, g));
        out_lit("\n");
        for (const uint32_t *run = group_first; run < group_last;) {
            uint32_t mk = material_key(obj, obj->elems[*run]);
            const uint32_t *run_end = run;
            while (run_end < group_last && material_key(obj, obj->elems[*run_end]) == mk)
                run_end++;
            FACE_SET set{};
            set.group_name = group_name(obj, g);
            if (mk < M) {
                set.material = &obj->materials[mk];
                set.material_name = set.material->name ? set.material->name : "";
            }
            wt_face_set(set, members_of(obj, run, run_end));
            run = run_end;
        }
        out_lit("\t}\n");
        out_lit("\t# end of Group\n");
        group_first = group_last;
    }
}

// Group separation alone (or without materials): a face set per group.
static void wt_groups(OBJECT *obj, const BUCKETS &by_group)
{
    const uint32_t *order = by_group.order;
    const uint32_t *end = order + by_group.count;
    for (const uint32_t *first = order; first < end;) {
        int32_t g = obj->elems[*first].group;
        const uint32_t *last = first;
        while (last < end && obj->elems[*last].group == g)
            last++;
        FACE_SET set{};
        set.group_name = group_name(obj, g);
        set.material_index = has_material_table(obj);
        wt_face_set(set, members_of(obj, first, last));
        first = last;
    }
}

// Material separation alone: a face set per material, then one for the polygons without a
// valid material.
static void wt_materials(OBJECT *obj, const BUCKETS &by_material)
{
    const uint32_t M = obj->num_materials;
    const uint32_t *order = by_material.order;
    const uint32_t *end = order + by_material.count;
    for (const uint32_t *first = order; first < end;) {
        uint32_t mk = material_key(obj, obj->elems[*first]);
        const uint32_t *last = first;
        while (last < end && material_key(obj, obj->elems[*last]) == mk)
            last++;
        FACE_SET set{};
        if (mk < M) {
            set.material = &obj->materials[mk];
            set.material_name = set.material->name ? set.material->name : "";
        }
        wt_face_set(set, members_of(obj, first, last));
        first = last;
    }
}

// The same face sets by scanning the element table for each one; used only when there is no
// memory for the buckets.
static void wt_face_sets_by_scan(OBJECT *obj, int group_sep, int mtl_sep)
{
    const uint32_t G = obj->num_group_names;
    const uint32_t M = obj->num_materials;
    auto scan = [obj](auto belongs) {
        return [obj, belongs](auto &&fn) {
            for (uint32_t i = 0; i < obj->num_elems; i++)
                if (obj->elems[i].type == ELM_POLYGON && belongs(obj->elems[i]))
                    fn(obj->elems[i]);
        };
    };
    auto any = [](auto &&for_each) {
        bool found = false;
        for_each([&found](const ELEMENT &) { found = true; });
        return found;
    };
    auto no_material = [obj](const ELEMENT &e) { return material_key(obj, e) == obj->num_materials; };

    if (group_sep && mtl_sep && M >= 1) {
        for (uint32_t g = 0; g < G; g++) {
            int32_t gi = int32_t(g);
            if (!any(scan([gi](const ELEMENT &e) { return e.group == gi; })))
                continue;
            out_lit("Separator {\n");
            out_lit("DEF ");
            out_def_name(group_name(obj, gi));
            out_lit("\n");
            for (uint32_t m = 0; m < M; m++)
                wt_iv_elements(obj, gi, int32_t(m));
            auto rest = scan([gi, no_material](const ELEMENT &e) {
                return e.group == gi && no_material(e);
            });
            if (any(rest)) {
                FACE_SET set{};
                set.group_name = group_name(obj, gi);
                wt_face_set(set, rest);
            }
            out_lit("\t}\n");
            out_lit("\t# end of Group\n");
        }
    } else if (group_sep) {
        for (uint32_t g = 0; g < G; g++)
            wt_iv_elements(obj, int32_t(g), -1);
    } else {
        for (uint32_t m = 0; m < M; m++)
            wt_iv_elements(obj, -1, int32_t(m));
        auto rest = scan(no_material);
        if (any(rest))
            wt_face_set(FACE_SET{}, rest);
    }
}

// order: the polygons as sort_face_sets left them, or null when they could not be sorted.
static void wt_face_sets(OBJECT *obj, int group_sep, int mtl_sep, const BUCKETS *order)
{
    if (!uses_buckets(obj, group_sep, mtl_sep))
        wt_iv_elements(obj, -1, -1);
    else if (!order)
        wt_face_sets_by_scan(obj, group_sep, mtl_sep);
    else if (group_sep && mtl_sep && obj->num_materials >= 1)
        wt_groups_and_materials(obj, *order);
    else if (group_sep)
        wt_groups(obj, *order);
    else
        wt_materials(obj, *order);
}

// ---------------------------------------------------------------------------------------------
// The scene

static void wt_default_material()
{
    out_lit("BaseColor {\n");
    out_lit("\trgb 0.000  0.000 1.000\n");
    out_lit("}\n");
    out_lit("Material {\n");
    out_lit("ambientColor\t0.003 0.057 0.400 ~\n");
    out_lit("diffuseColor\t0.000 0.014 0.423 \n");
    out_lit("specularColor\t0.300 0.300 0.300 \n");
    out_lit("emissiveColor\t0 0 0 \n");
    out_lit("shininess\t0.200 ~\n");
    out_lit("transparency\t0.000 ~\n");
    out_lit("}\n");
    out_lit("MaterialBinding {\n");
    out_lit("\tvalue OVERALL\n");
    out_lit("}\n");
}

static void wt_scene(OBJECT *obj, int group_sep, int mtl_sep, const char *in_name,
                     const char *out_name)
{
    // Sorted before anything is written.
    BUCKETS order;
    bool sorted = uses_buckets(obj, group_sep, mtl_sep) &&
                  sort_face_sets(obj, group_sep, mtl_sep, &order);

    out_lit("#Inventor V2.0 ascii\n\n");
    out_lit("ShapeHints {\n");
    out_lit("    vertexOrdering  COUNTERCLOCKWISE\n");
    out_lit("    shapeType\tSOLID\n");
    out_lit("    faceType\tCONVEX\n");
    out_lit("}\n");

    out_lit("Separator {\n");
    out_lit("Info {\n");
    out_lit("\tstring \"Converted by Meshport from ");
    out_quoted(in_name);
    out_lit(" to ");
    out_quoted(out_name);
    out_lit("\"\n");
    out_lit("}\n");
    if (pdms_verbose >= 2)
        std::fputs("wt_object_iv: file creation info written\n", stderr);

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u vertices\n", obj->num_verts);
    out_lit("Coordinate3 {\n");
    out_lit("\tpoint [\n");
    out_entry_lines(obj->verts, obj->num_verts, fmt_vertex_line);
    out_lit("\t]\n");
    out_lit("}\n");

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u texture vertices\n", obj->num_tverts);
    if (obj->num_tverts >= 1) {
        out_lit("TextureCoordinate2 {\n");
        out_lit("\tpoint [\n");
        out_entry_lines(obj->tverts, obj->num_tverts, fmt_tvert_line);
        out_lit("\t]\n");
        out_lit("}\n");
    }
    out_lit("TextureCoordinateBinding {\n");
    out_lit("\tvalue PER_VERTEX_INDEXED\n");
    out_lit("}\n");

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u normals\n", obj->num_norms);
    out_lit("Normal {\n");
    out_lit("\tvector [  \n");
    out_entry_lines(obj->norms, obj->num_norms, fmt_norm_line);
    out_lit("\t]\n");
    out_lit("}\n");
    out_lit("NormalBinding {\n");
    out_lit("\tvalue PER_VERTEX_INDEXED\n");
    out_lit("}\n");

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u materials\n", obj->num_materials);
    if (has_material_table(obj) && !mtl_sep) {
        wt_iv_materials(obj);
        out_lit("MaterialBinding {\n");
        out_lit("\tvalue PER_FACE_INDEXED\n");
        out_lit("}\n");
    } else {
        wt_default_material();
    }

    out_lit("Group {\n");
    out_lit("\tLightModel {\n");
    out_lit("\t\tmodel PHONG\n");
    out_lit("\t}\n");
    out_lit("\tTransform {\n");
    out_lit("\t\ttranslation 0 0 0\n");
    out_lit("\t}\n");

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u elements\n", obj->num_elems);
    out_drain();
    if (!out_failed)
        wt_face_sets(obj, group_sep, mtl_sep, sorted ? &order : nullptr);

    out_lit("\t}\n");
    out_lit("\t# end of group Separator\n");
    out_lit("}\n");
    out_lit("\t# end of Separator\n");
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

int wt_object_iv(const char *out_path, OBJECT *obj, int group_sep, int mtl_sep,
                 const char *in_path, int smooth, int one_surface)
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
    int normals = smooth ? gen_smooth_normals(obj, one_surface) : gen_single_normals(obj);
    if (!normals_generated(obj, normals)) {
        std::fputs("ERROR: out of memory generating normals\n", stderr);
        return 0;
    }

    vertex_offset = 0;
    tvert_offset = 0;
    norm_offset = 0;
    curr_elem_num = 0;

    FILE *stream = stdout;
    bool regular_file = false;
    // An existing scene is written over in place and cut to the new length at the end: emptying
    // it first would have the system free its blocks and pages only to ask for them again.
    off_t old_length = 0;
    if (out_path) {
        // "meshport a.obj a.obj" must not destroy the model. Asked before opening, so that a
        // read-only model gets this answer too, and again of the file opened.
        struct stat existing;
        if (stat(out_path, &existing) == 0 && is_input_of_run(existing, in_path))
            return refuse_input(out_path);
        // Opened as fopen's "w" opens, except that an existing file keeps its length until the
        // scene is written.
        int fd = open(out_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (!stream) {
            if (fd >= 0)
                close(fd);
            if (pdms_failure_reported())
                std::fprintf(stderr, "WT_OBJ: Error opening %s\n", out_path);
            return 0;
        }
        struct stat st;
        const bool known = fstat(fd, &st) == 0;
        if (known && is_input_of_run(st, in_path)) {
            std::fclose(stream);  // nothing was written, and opening emptied nothing
            return refuse_input(out_path);
        }
        regular_file = known && S_ISREG(st.st_mode);
        old_length = regular_file ? st.st_size : 0;
        if (pdms_verbose >= 2)
            std::fprintf(stderr, "wt_object_iv: opened %s\n", out_path);
    }

    out_reset(stream);
    WRITE_QUEUE *q = start_writing(stream);
    wt_scene(obj, group_sep, mtl_sep, in_path ? in_path : "stdin", out_name);
    bool ok = out_flush();
    if (q)
        ok = finish_writing(q) && ok;
    if (ok && old_length > 0) {
        // what is left of the old scene beyond the new one
        ok = std::fflush(stream) == 0;
        const off_t length = ok ? ftello(stream) : -1;
        ok = length >= 0 && (length >= old_length || ftruncate(fileno(stream), length) == 0);
    }
    fp = nullptr;
    if (std::fclose(stream) != 0)
        ok = false;
    if (ok)
        return 1;

    if (pdms_failure_reported())
        std::fprintf(stderr, "WT_OBJ: Error writing %s\n", out_name);
    // A partly written scene must not pass for a whole one; devices and pipes are left alone.
    if (regular_file)
        std::remove(out_path);
    return 0;
}

}  // namespace iv
