// The material table.
#include "pdms/pdms.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pdms {

constexpr size_t NAME_MAX_CHARS = 79;  // the longest name a table entry keeps
constexpr uint32_t MATERIAL_STEP = 25;

// ---------------------------------------------------------------------------------------------
// Finding entries by name
//
// Every usemtl line looks its name up, so objects with many materials keep a side index from a
// name to the first entry of that name. The index is only a cache: it catches up with entries
// appended since it was last used, is rebuilt when the table no longer looks like the one it
// describes (or when mtlcpy or mtlswap may have renamed an entry), and every entry it proposes is
// checked against the table.

namespace {

struct name_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct MTL_INDEX {
    std::unordered_map<std::string, uint32_t, name_hash, std::equal_to<>> first_named;
    std::vector<const char *> names;     // the name pointers indexed, to notice renamed entries
    uint32_t first_unnamed = UINT32_MAX;  // first entry without a name
    MATERIAL *table = nullptr;
    uint64_t  renames = 0;
};

}  // namespace

// Tables smaller than this are scanned; the index pays off only on larger ones.
constexpr uint32_t MTL_INDEX_MIN = 32;

static std::unordered_map<const OBJECT *, MTL_INDEX> mtl_indexes;
static uint64_t mtl_renames = 0;  // calls of mtlcpy and mtlswap, which may rename entries in place

void pdms_drop_mtl_index(const OBJECT *obj)
{
    if (obj)
        mtl_indexes.erase(obj);
    else
        decltype(mtl_indexes)().swap(mtl_indexes);
}

// The index of obj brought up to date with its table, or null when none can be kept.
static MTL_INDEX *synced_mtl_index(const OBJECT *obj)
{
    try {
        auto it = mtl_indexes.find(obj);
        if (it == mtl_indexes.end()) {
            if (obj->num_materials < MTL_INDEX_MIN) return nullptr;
            it = mtl_indexes.emplace(obj, MTL_INDEX()).first;
        }
        MTL_INDEX &index = it->second;
        uint32_t done = uint32_t(index.names.size());
        bool same_table = index.table == obj->materials && index.renames == mtl_renames &&
                          done <= obj->num_materials &&
                          (done == 0 || index.names[done - 1] == obj->materials[done - 1].name);
        if (!same_table) {
            index = MTL_INDEX();
            done = 0;
        }
        index.table = obj->materials;
        index.renames = mtl_renames;
        for (uint32_t k = done; k < obj->num_materials; k++) {
            const char *name = obj->materials[k].name;
            index.names.push_back(name);
            if (!name) {
                if (index.first_unnamed == UINT32_MAX) index.first_unnamed = k;
            } else {
                index.first_named.try_emplace(std::string(name), k);
            }
        }
        return &index;
    } catch (const std::bad_alloc &) {
        mtl_indexes.erase(obj);
        return nullptr;
    }
}

// Through the index: the first entry named name, or with unnamed also the first entry without
// a name, whichever comes first; -1 for none, -2 when there is no index or it proved stale.
static int indexed_mtl_match(const OBJECT *obj, const char *name, bool unnamed)
{
    MTL_INDEX *index = synced_mtl_index(obj);
    if (!index) return -2;
    uint32_t k = unnamed ? index->first_unnamed : UINT32_MAX;
    auto it = index->first_named.find(std::string_view(name));
    if (it != index->first_named.end() && it->second < k) k = it->second;
    if (k == UINT32_MAX) return -1;
    const char *entry = obj->materials[k].name;
    if (entry != index->names[k] || (entry && std::strcmp(entry, name) != 0)) {
        mtl_indexes.erase(obj);
        return -2;
    }
    return int(k);
}

// The first entry whose name is present and equal to name; -1 for none.
static int find_named(const OBJECT *obj, const char *name)
{
    if (pdms_verbose < 3) {
        int k = indexed_mtl_match(obj, name, false);
        if (k != -2) return k;
    }
    for (uint32_t k = 0; k < obj->num_materials; k++)
        if (obj->materials[k].name && std::strcmp(obj->materials[k].name, name) == 0) return int(k);
    return -1;
}

// The first entry that mtlcmp matches with m; -1 for none.
static int find_match(const OBJECT *obj, const MATERIAL *m)
{
    if (m->name && pdms_verbose < 3) {
        int k = indexed_mtl_match(obj, m->name, true);
        if (k != -2) return k;
    }
    for (uint32_t k = 0; k < obj->num_materials; k++) {
        if (mtlcmp(m, &obj->materials[k]) == 0) {
            if (pdms_verbose >= 3)
                std::fprintf(stderr, "add_material: searched %u entries, material %s matches entry %u\n", k + 1,
                             m->name ? m->name : "(unnamed)", k);
            return int(k);
        }
    }
    if (pdms_verbose >= 3)
        std::fprintf(stderr, "add_material: searched %u entries, no match for %s\n", obj->num_materials,
                     m->name ? m->name : "(unnamed)");
    return -1;
}

// ---------------------------------------------------------------------------------------------
// The table

MATERIAL *alloc_materials(uint32_t n)
{
    MATERIAL *table = static_cast<MATERIAL *>(pdms_malloc(size_t(n) * sizeof(MATERIAL)));
    if (!table && pdms_verbose >= 3)
        std::fprintf(stderr, "ALLOC_MATERIALS: insufficient memory for %u materials\n", n);
    return table;
}

int realloc_materials(OBJECT *obj)
{
    if (pdms_verbose >= 3)
        std::fprintf(stderr, "REALLOC: material %u exceeded material table storage\n", obj->num_materials);
    uint32_t cap = obj->max_materials > UINT32_MAX - MATERIAL_STEP ? 0 : obj->max_materials + MATERIAL_STEP;
    MATERIAL *table = nullptr;
    if (obj->materials) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "realloc_materials: reallocating space for mtl table\n");
        if (cap) table = static_cast<MATERIAL *>(pdms_realloc(obj->materials, size_t(cap) * sizeof(MATERIAL)));
    } else {
        if (pdms_verbose >= 3) std::fprintf(stderr, "realloc_materials: allocating a new mtl table\n");
        if (cap) table = alloc_materials(cap);
    }
    if (!table) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: could not reallocate memory for %d material", int(cap));
        return 0;
    }
    auto it = mtl_indexes.find(obj);
    if (it != mtl_indexes.end() && it->second.table == obj->materials) it->second.table = table;
    obj->materials = table;
    obj->max_materials = cap;
    if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: added more materials storage (%d new max)\n", int(cap));
    return 1;
}

int mtlcmp(const MATERIAL *m, const MATERIAL *entry)
{
    if (!m || !entry) return -1;
    if (!m->name || !entry->name) return 0;
    return std::strcmp(m->name, entry->name) == 0 ? 0 : -1;
}

void mtl_default(MATERIAL *m)
{
    if (!m) return;
    m->name = nullptr;
    for (int i = 0; i < 3; i++) {
        m->ambient[i] = 0.0f;
        m->diffuse[i] = 0.0f;
        m->specular[i] = 0.0f;
        m->transmission[i] = 1.0f;
    }
    m->spec_exponent = 100.0f;
    m->dissolve = 1.0f;
    m->refraction = 1.0f;
    m->reserved = 0;
    m->illum_flags = 0;
}

// ---------------------------------------------------------------------------------------------
// Adding and loading

static void copy_colours(MATERIAL *dst, const MATERIAL *src)
{
    std::memcpy(dst->ambient, src->ambient, sizeof dst->ambient);
    std::memcpy(dst->diffuse, src->diffuse, sizeof dst->diffuse);
    std::memcpy(dst->specular, src->specular, sizeof dst->specular);
    std::memcpy(dst->transmission, src->transmission, sizeof dst->transmission);
    dst->spec_exponent = src->spec_exponent;
    dst->dissolve = src->dissolve;
    dst->refraction = src->refraction;
    dst->illum_flags = src->illum_flags;
}

// The storage of its own that a material entry takes from a record: the text and the maps.
struct MATERIAL_COPIES {
    char    *text = nullptr;
    TEX_MAP *maps = nullptr;
    int32_t  num_maps = 0;
};

// Copies m's text and map list; false, with nothing kept, when there is no memory for them.
static bool copy_text_and_maps(const MATERIAL *m, MATERIAL_COPIES *copies)
{
    if (m->aux_text && !(copies->text = pdms_copy_text(m->aux_text, SIZE_MAX))) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: out of memory ... trying to add material text\n");
        return false;
    }
    if (m->num_maps > 0 && m->maps) {
        if (!(copies->maps = add_tex_maps(m->num_maps, m->maps))) {
            pdms_free(copies->text);
            copies->text = nullptr;
            return false;
        }
        copies->num_maps = m->num_maps;
    }
    return true;
}

int add_material(OBJECT *obj, const MATERIAL *m)
{
    if (pdms_verbose >= 3) std::fprintf(stderr, "add_material: adding material %s\n", m && m->name ? m->name : "(unnamed)");
    if (!obj || !m) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, !obj ? "add_material: ERROR : passed NULL object pointer\n"
                                      : "add_material: ERROR : passed NULL material pointer\n");
        return -1;
    }
    // A full table grows even when the record turns out to match an entry.
    if ((obj->num_materials >= obj->max_materials || !obj->materials) && !realloc_materials(obj)) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "add_material: ERROR : cannot reallocate materials\n");
        return -1;
    }
    int k = find_match(obj, m);
    if (k >= 0) return k;

    uint32_t index = obj->num_materials;
    if (pdms_verbose >= 3) std::fprintf(stderr, "add_material: new material entry %u\n", index);
    char generated[16];
    const char *name = m->name;
    if (!name) {
        std::snprintf(generated, sizeof generated, "m%u", index);
        name = generated;
        if (pdms_verbose >= 3) std::fprintf(stderr, "add_material: unnamed material named %s\n", name);
    }
    char *name_copy = pdms_copy_text(name, NAME_MAX_CHARS);
    if (!name_copy) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: out of memory ... trying to add material name\n");
        return -1;
    }
    if (pdms_verbose >= 3) std::fprintf(stderr, "add_material: material %u stored as %s\n", index, name_copy);

    MATERIAL_COPIES copies;
    if (!copy_text_and_maps(m, &copies)) {
        pdms_free(name_copy);
        return -1;
    }

    MATERIAL *entry = &obj->materials[index];
    copy_colours(entry, m);
    entry->name = name_copy;
    entry->aux_text = copies.text;
    entry->num_maps = copies.num_maps;
    entry->maps = copies.maps;
    entry->reserved = m->reserved;
    obj->num_materials++;
    if (pdms_verbose >= 3) std::fprintf(stderr, "add_material: done, %u materials\n", obj->num_materials);
    return int(index);
}

int load_material(OBJECT *obj, const MATERIAL *m)
{
    if (!obj || !m || !m->name || !*m->name) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "load_material: no name, adding the material\n");
        return add_material(obj, m);
    }
    int k = find_named(obj, m->name);
    if (k < 0) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "load_material: %s is new, adding it\n", m->name);
        return add_material(obj, m);
    }
    if (pdms_verbose >= 3) {
        std::fprintf(stderr, "load_material: %s found as entry %d\n", m->name, k);
        std::fprintf(stderr, "load_material: overwriting entry %d\n", k);
    }

    // Copy everything first, so that a failure leaves the entry as it was.
    MATERIAL_COPIES copies;
    if (!copy_text_and_maps(m, &copies)) return -1;

    // The replaced list and text belong to this entry alone.
    MATERIAL *entry = &obj->materials[k];
    copy_colours(entry, m);
    if (copies.text) {
        pdms_free(entry->aux_text);
        entry->aux_text = copies.text;
    }
    free_tex_maps(entry->maps, entry->num_maps);
    entry->maps = copies.maps;
    entry->num_maps = copies.num_maps;
    if (pdms_verbose >= 2) std::fprintf(stderr, "load_material: %d map definitions copied\n", copies.num_maps);
    return k;
}

// ---------------------------------------------------------------------------------------------
// Table utilities

int get_mtl_index(const OBJECT *obj, const char *name)
{
    if (!obj || !name || !obj->materials) return -1;
    return find_named(obj, name);
}

int mtlcpy(MATERIAL *dst, const MATERIAL *src)
{
    if (!dst || !src) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: mtlcpy: NULL pointer ignored for material copy\n");
        return 0;
    }
    mtl_renames++;
    dst->name = src->name;
    copy_colours(dst, src);
    return 1;
}

int mtlswap(MATERIAL *a, MATERIAL *b)
{
    if (!a || !b) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: mtlswap: NULL pointer ignored for material swap\n");
        return 0;
    }
    mtl_renames++;
    MATERIAL t = *a;
    a->name = b->name;
    copy_colours(a, b);
    b->name = t.name;
    copy_colours(b, &t);
    return 1;
}

int add_mtl_group(OBJECT *obj, uint32_t index)
{
    if (index >= obj->num_elems) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "WARNING: add_mtl_group: element index %u beyond element table size %u\n", index,
                         obj->num_elems);
        return -1;
    }
    ELEMENT *e = &obj->elems[index];

    // the group part and the material part, both in full
    char generated[24];
    uint32_t m = uint32_t(e->material);
    const char *mtl = obj->materials && m < obj->num_materials ? obj->materials[m].name : nullptr;
    if (!mtl) {
        std::snprintf(generated, sizeof generated, "mtl%d", e->material);
        mtl = generated;
    }
    uint32_t g = uint32_t(e->group);
    const char *group = obj->group_names && g < obj->num_group_names ? obj->group_names[g] : nullptr;

    size_t group_len = group ? std::strlen(group) : 0, mtl_len = std::strlen(mtl);
    char *combined = static_cast<char *>(pdms_malloc(group_len + 1 + mtl_len + 1));
    if (!combined) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: out of memory ... trying to add group name <%s>\n", mtl);
        return -1;
    }
    char *p = combined;
    if (group) {
        std::memcpy(p, group, group_len);
        p += group_len;
        *p++ = ' ';
    }
    std::memcpy(p, mtl, mtl_len + 1);

    int k = add_group_name(obj, combined);
    pdms_free(combined);
    if (k < 0) return -1;
    obj->elems[index].group = k;
    return k;
}

}  // namespace pdms
