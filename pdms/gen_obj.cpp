// Objects, the object registry, the four geometry tables and the group names table.
#include "pdms/pdms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pdms {

int32_t pdms_verbose = 0;

void set_pdms_verbose() { pdms_verbose = 1; }
void clear_pdms_verbose() { pdms_verbose = 0; }

OBJECT **object_base = nullptr;
uint32_t num_object_base = 0, max_objects_base = 0;
BODY   **body_base = nullptr;
uint32_t num_body_base = 0, max_bodies_base = 0;

// ---------------------------------------------------------------------------------------------
// The allocation seam

static uint64_t fail_skip = 0;   // successful allocations still to come before failures start
static uint64_t fail_count = 0;  // allocations that are then made to fail

static bool allocation_fails()
{
    if (fail_count == 0) return false;
    if (fail_skip > 0) {
        fail_skip--;
        return false;
    }
    fail_count--;
    return true;
}

void *pdms_malloc(size_t size)
{
    if (allocation_fails()) return nullptr;
    return std::malloc(size ? size : 1);
}

void *pdms_realloc(void *block, size_t size)
{
    if (allocation_fails()) return nullptr;
    return std::realloc(block, size ? size : 1);
}

void pdms_free(void *block) { std::free(block); }

void pdms_fail_allocations(uint64_t skip, uint64_t count)
{
    fail_skip = skip;
    fail_count = count;
}

// ---------------------------------------------------------------------------------------------
// Table growth

// The capacity after one step, or 0 when it would not fit the 32-bit count.
static uint32_t next_capacity(uint32_t max, uint32_t step)
{
    return max > UINT32_MAX - step ? 0 : max + step;
}

// The table resized to cap entries (a new one from alloc when there is none), or null; the old
// table stays valid on failure.
template <typename T>
static T *resize_table(T *table, uint32_t cap, T *(*alloc)(uint32_t))
{
    if (!table) return alloc(cap);
    return static_cast<T *>(pdms_realloc(table, size_t(cap) * sizeof(T)));
}

// ---------------------------------------------------------------------------------------------
// Objects

OBJECT *gen_object(const char *name, const OBJ_SIZES *sizes)
{
    OBJECT *obj = alloc_object(1);
    if (!obj) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "GEN_OBJ: out of memory error returned by alloc_obj()\n");
        return nullptr;
    }

    // Everything starts zeroed, so an object abandoned below holds no stray table references.
    std::memset(obj, 0, sizeof *obj);
    obj->max_verts = sizes->max_verts;
    obj->max_edges = sizes->max_edges;
    obj->max_norms = sizes->max_norms;
    obj->max_tverts = sizes->max_tverts;
    obj->max_elems = sizes->max_elems;
    obj->max_materials = sizes->max_materials;
    obj->max_textures = sizes->max_textures;
    obj->max_spare_b = sizes->max_spare_b;
    obj->max_group_names = sizes->max_group_names;

    if (name) {
        size_t len = strnlen(name, sizeof obj->name - 1);
        std::memcpy(obj->name, name, len);
    }
    copy_mat(obj->matrix, ident);

    if (obj->max_verts && !(obj->verts = alloc_verts(obj->max_verts))) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "GEN_OBJ: out of memory error returned by alloc_verts()\n");
        return nullptr;
    }
    if (obj->max_edges && !(obj->edges = alloc_edges(obj->max_edges))) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "GEN_OBJ: out of memory error returned by alloc_edges()\n");
        return nullptr;
    }
    if (obj->max_tverts && !(obj->tverts = alloc_tverts(obj->max_tverts))) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "GEN_OBJ: out of memory error returned by alloc_tverts()\n");
        return nullptr;
    }
    if (obj->max_norms && !(obj->norms = alloc_norms(obj->max_norms))) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "GEN_OBJ: out of memory error returned by alloc_norms()\n");
        return nullptr;
    }
    if (obj->max_elems) {
        obj->elems = alloc_elems(obj->max_elems);
        if (pdms_verbose >= 3) std::fprintf(stderr, "GEN_OBJ: element table of %u entries\n", obj->max_elems);
        if (!obj->elems) {
            if (pdms_verbose >= 3) std::fprintf(stderr, "GEN_OBJ: out of memory error returned by alloc_elems()\n");
            return nullptr;
        }
    }
    if (obj->max_materials && !(obj->materials = alloc_materials(obj->max_materials))) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "GEN_OBJ: out of memory error returned by alloc_materials()\n");
        return nullptr;
    }
    if (obj->max_textures && !(obj->textures = alloc_textures(obj->max_textures))) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "GEN_OBJ: out of memory error returned by alloc_textures()\n");
        return nullptr;
    }
    if (obj->max_group_names && !(obj->group_names = alloc_group_names(obj->max_group_names))) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "GEN_OBJ: out of memory error returned by alloc_group_names()\n");
        return nullptr;
    }
    return obj;
}

void default_obj_sizes(OBJ_SIZES *sizes)
{
    if (!sizes) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "default_obj_sizes: WARNING: NULL obj_sz pointer ignored\n");
        return;
    }
    sizes->max_verts = 5000;
    sizes->max_edges = 0;
    sizes->max_norms = 0;
    sizes->max_tverts = 0;
    sizes->max_elems = 3000;
    sizes->max_materials = 25;
    sizes->max_textures = 25;
    sizes->max_spare_b = 0;
    sizes->max_group_names = 100;
}

// Records block in the object registry; 0 when the registry cannot grow.
static int register_object(OBJECT *block)
{
    if (num_object_base == max_objects_base) {
        uint32_t cap = next_capacity(max_objects_base, 10);
        if (cap == 0) return 0;
        void *grown = object_base ? pdms_realloc(object_base, size_t(cap) * sizeof *object_base)
                                  : pdms_malloc(size_t(cap) * sizeof *object_base);
        if (!grown) return 0;
        object_base = static_cast<OBJECT **>(grown);
        max_objects_base = cap;
    }
    object_base[num_object_base++] = block;
    return 1;
}

OBJECT *alloc_object(uint32_t n)
{
    if (pdms_verbose >= 3) std::fprintf(stderr, "ALLOC_OBJECT: allocating %u objects\n", n);
    if (n == 0) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: request for allocating 0 objects ignored\n");
        return nullptr;
    }
    OBJECT *block = static_cast<OBJECT *>(pdms_malloc(size_t(n) * sizeof(OBJECT)));
    if (!block) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "ALLOC_OBJECT: out of memory error - object malloc\n");
        return nullptr;
    }
    // An unregistered block could never be released by free_pdms, so it is not handed out.
    if (!register_object(block)) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "ALLOC_OBJECT: out of memory error - object registry\n");
        pdms_free(block);
        return nullptr;
    }
    if (pdms_verbose >= 3) std::fprintf(stderr, "ALLOC_OBJECT: %u objects allocated and registered\n", n);
    return block;
}

// ---------------------------------------------------------------------------------------------
// Geometry tables

VERTEX *alloc_verts(uint32_t n)
{
    VERTEX *table = static_cast<VERTEX *>(pdms_malloc(size_t(n) * sizeof(VERTEX)));
    if (!table && pdms_verbose >= 3)
        std::fprintf(stderr, "ALLOC_VERTS: insufficient memory for %d vertices malloc(%d)\n", int(n), int(sizeof(VERTEX)));
    return table;
}

EDGE *alloc_edges(uint32_t n)
{
    EDGE *table = static_cast<EDGE *>(pdms_malloc(size_t(n) * sizeof(EDGE)));
    if (!table && pdms_verbose >= 3)
        std::fprintf(stderr, "ALLOC_EDGES: insufficient memory for %d vertices malloc(%d)\n", int(n), int(sizeof(EDGE)));
    return table;
}

TVERTEX *alloc_tverts(uint32_t n)
{
    TVERTEX *table = static_cast<TVERTEX *>(pdms_malloc(size_t(n) * sizeof(TVERTEX)));
    if (!table && pdms_verbose >= 3)
        std::fprintf(stderr, "ALLOC_TVERTS: insufficient memory for %d texture vertices malloc\n", int(n));
    return table;
}

VECTOR *alloc_norms(uint32_t n)
{
    VECTOR *table = static_cast<VECTOR *>(pdms_malloc(size_t(n) * sizeof(VECTOR)));
    if (!table && pdms_verbose >= 3)
        std::fprintf(stderr, "ALLOC_NORMS: insufficient memory for %d normals malloc\n", int(n));
    return table;
}

int realloc_verts(OBJECT *obj)
{
    if (pdms_verbose >= 3) std::fprintf(stderr, "REALLOC: vertex %u exceeded vertex table storage\n", obj->num_verts);
    uint32_t cap = next_capacity(obj->max_verts, 5000);
    VERTEX *table = cap ? resize_table(obj->verts, cap, alloc_verts) : nullptr;
    if (!table) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "REALLOC: could not reallocate %d bytes for %d vertices at %d bytes each",
                         int(size_t(cap) * sizeof(VERTEX)), int(cap), int(sizeof(VERTEX)));
        return 0;
    }
    obj->verts = table;
    obj->max_verts = cap;
    if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: added more vertex storage (%d max)\n", int(cap));
    return 1;
}

int realloc_edges(OBJECT *obj)
{
    if (pdms_verbose >= 3) std::fprintf(stderr, "REALLOC: edge %u exceeded edge table storage\n", obj->num_edges);
    uint32_t cap = next_capacity(obj->max_edges, 2500);
    EDGE *table = cap ? resize_table(obj->edges, cap, alloc_edges) : nullptr;
    if (!table) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, "REALLOC: could not reallocate %d bytes for %d edges at %d bytes each",
                         int(size_t(cap) * sizeof(EDGE)), int(cap), int(sizeof(EDGE)));
        return 0;
    }
    obj->edges = table;
    obj->max_edges = cap;
    if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: added more edge storage (%d new max)\n", int(cap));
    return 1;
}

int realloc_tverts(OBJECT *obj)
{
    if (pdms_verbose >= 3)
        std::fprintf(stderr, "REALLOC: texture vertex %u exceeded texture vertex table storage\n", obj->num_tverts);
    uint32_t cap = next_capacity(obj->max_tverts, 5000);
    TVERTEX *table = cap ? resize_table(obj->tverts, cap, alloc_tverts) : nullptr;
    if (!table) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "REALLOC: could not reallocate memory for %d texture vertices", int(cap));
        return 0;
    }
    obj->tverts = table;
    obj->max_tverts = cap;
    if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: added more texture vertex storage (%d new max)\n", int(cap));
    return 1;
}

int realloc_norms(OBJECT *obj)
{
    if (pdms_verbose >= 3) std::fprintf(stderr, "REALLOC: normal %u exceeded normal table storage\n", obj->num_norms);
    uint32_t cap = next_capacity(obj->max_norms, 3000);
    VECTOR *table = cap ? resize_table(obj->norms, cap, alloc_norms) : nullptr;
    if (!table) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: could not reallocate memory for %d vertices", int(cap));
        return 0;
    }
    obj->norms = table;
    obj->max_norms = cap;
    if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: added more normals storage (%d new max)\n", int(cap));
    return 1;
}

int add_vert(OBJECT *obj, const VERTEX *v)
{
    if ((obj->num_verts >= obj->max_verts || !obj->verts) && !realloc_verts(obj)) return 0;
    obj->verts[obj->num_verts] = *v;
    if (pdms_verbose >= 3) [[unlikely]] {
        std::fprintf(stderr, "ADD_VERT: vertex %u (%f %f %f) of %u max, group %d material %d flags %d\n",
                     obj->num_verts, v->x, v->y, v->z, obj->max_verts, v->group, v->material, v->flags);
        std::fprintf(stderr, "ADD_VERT: vertex %u added\n", obj->num_verts);
    }
    obj->num_verts++;
    return 1;
}

int add_edge(OBJECT *obj, const EDGE *e)
{
    if ((obj->num_edges >= obj->max_edges || !obj->edges) && !realloc_edges(obj)) return 0;
    if (pdms_verbose >= 3) [[unlikely]]
        std::fprintf(stderr, "ADD_EDGE: edge %u vert1 %d vert2 %d nccw1 %d ncw2 %d flags %d\n", obj->num_edges,
                     e->vert1, e->vert2, e->nccw1, e->ncw2, e->flags);
    obj->edges[obj->num_edges++] = *e;
    return 1;
}

int add_tvert(OBJECT *obj, const TVERTEX *tv)
{
    if ((obj->num_tverts >= obj->max_tverts || !obj->tverts) && !realloc_tverts(obj)) return 0;
    obj->tverts[obj->num_tverts] = *tv;
    if (pdms_verbose >= 3) [[unlikely]] {
        std::fprintf(stderr, "ADD_TVERT: texture vertex %u (%f %f %f) of %u max\n", obj->num_tverts, tv->u, tv->v,
                     tv->w, obj->max_tverts);
        std::fprintf(stderr, "ADD_TVERT: texture vertex %u added\n", obj->num_tverts);
    }
    obj->num_tverts++;
    return 1;
}

int add_normal(OBJECT *obj, const VECTOR *n)
{
    if ((obj->num_norms >= obj->max_norms || !obj->norms) && !realloc_norms(obj)) return 0;
    obj->norms[obj->num_norms] = *n;
    if (pdms_verbose >= 3) [[unlikely]] {
        std::fprintf(stderr, "ADD_NORMAL: normal %u (%f %f %f) of %u max\n", obj->num_norms, n->x, n->y, n->z,
                     obj->max_norms);
        std::fprintf(stderr, "ADD_NORMAL: normal %u added\n", obj->num_norms);
    }
    obj->num_norms++;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Group names
//
// A name stands for the first entry that holds every one of its words. Objects with many groups
// keep a side index from each word to the entries holding it, in table order, so that the first
// such entry is found without comparing the name with every entry. The index is only a cache: it
// catches up with entries appended since it was last used, is rebuilt when the table no longer
// looks like the one it describes, and every entry it proposes is checked against the table.

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits text into its blank- and tab-separated words.
static void split_words(std::string_view text, std::vector<std::string_view> &words)
{
    words.clear();
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && is_blank(text[i])) i++;
        size_t start = i;
        while (i < n && !is_blank(text[i])) i++;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
}

// True when entry holds word as a whole word.
static bool holds_word(const char *entry, std::string_view word)
{
    const char *p = entry;
    while (*p) {
        while (is_blank(*p)) p++;
        const char *start = p;
        while (*p && !is_blank(*p)) p++;
        if (size_t(p - start) == word.size() && std::memcmp(start, word.data(), word.size()) == 0) return true;
    }
    return false;
}

static bool holds_words(const char *entry, const std::vector<std::string_view> &words)
{
    for (std::string_view w : words)
        if (!holds_word(entry, w)) return false;
    return true;
}

namespace {

struct word_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct GROUP_INDEX {
    std::unordered_map<std::string, std::vector<uint32_t>, word_hash, std::equal_to<>> entries_of;
    std::vector<const char *> texts;  // the entry pointers indexed, to notice replaced entries
    uint32_t first_named = UINT32_MAX;  // first non-null entry
    char   **table = nullptr;
};

}  // namespace

// Tables smaller than this are scanned; the index pays off only on larger ones.
constexpr uint32_t GROUP_INDEX_MIN = 32;

static std::unordered_map<const OBJECT *, GROUP_INDEX> group_indexes;
static std::vector<std::string_view> name_words, entry_words;

static void index_entry(GROUP_INDEX &index, uint32_t k, const char *entry)
{
    index.texts.push_back(entry);
    if (!entry) return;
    if (index.first_named == UINT32_MAX) index.first_named = k;
    split_words(entry, entry_words);
    for (std::string_view w : entry_words) {
        auto it = index.entries_of.find(w);
        if (it == index.entries_of.end()) it = index.entries_of.emplace(std::string(w), std::vector<uint32_t>()).first;
        if (it->second.empty() || it->second.back() != k) it->second.push_back(k);
    }
}

// The index of obj brought up to date with its table, or null when none can be kept.
static GROUP_INDEX *synced_group_index(const OBJECT *obj)
{
    try {
        auto it = group_indexes.find(obj);
        if (it == group_indexes.end()) {
            if (obj->num_group_names < GROUP_INDEX_MIN) return nullptr;
            it = group_indexes.emplace(obj, GROUP_INDEX()).first;
        }
        GROUP_INDEX &index = it->second;
        uint32_t done = uint32_t(index.texts.size());
        bool same_table = index.table == obj->group_names && done <= obj->num_group_names &&
                          (done == 0 || index.texts[done - 1] == obj->group_names[done - 1]);
        if (!same_table) {
            index = GROUP_INDEX();
            done = 0;
        }
        index.table = obj->group_names;
        for (uint32_t k = done; k < obj->num_group_names; k++) index_entry(index, k, obj->group_names[k]);
        return &index;
    } catch (const std::bad_alloc &) {
        group_indexes.erase(obj);
        return nullptr;
    }
}

// The first entry holding every word of name, found through the index; -1 for none, -2 when
// there is no index or it proved stale.
static int indexed_group_match(const OBJECT *obj, const char *name)
{
    GROUP_INDEX *index = synced_group_index(obj);
    if (!index) return -2;
    split_words(name, name_words);
    if (name_words.empty()) return index->first_named == UINT32_MAX ? -1 : 0;

    const std::vector<uint32_t> *shortest = nullptr;
    for (std::string_view w : name_words) {
        auto it = index->entries_of.find(w);
        if (it == index->entries_of.end()) return -1;
        if (!shortest || it->second.size() < shortest->size()) shortest = &it->second;
    }
    for (uint32_t k : *shortest) {
        bool all = true;
        for (std::string_view w : name_words) {
            const std::vector<uint32_t> &list = index->entries_of.find(w)->second;
            if (&list != shortest && !std::binary_search(list.begin(), list.end(), k)) {
                all = false;
                break;
            }
        }
        if (!all) continue;
        const char *entry = obj->group_names[k];
        if (entry != index->texts[k] || !entry || !holds_words(entry, name_words)) {
            group_indexes.erase(obj);
            return -2;
        }
        return int(k);
    }
    return -1;
}

// The next word of text at or after *pos, advancing *pos past it; empty at the end.
static std::string_view next_word(std::string_view text, size_t *pos)
{
    size_t i = *pos, n = text.size();
    while (i < n && is_blank(text[i])) i++;
    size_t start = i;
    while (i < n && !is_blank(text[i])) i++;
    *pos = i;
    return text.substr(start, i - start);
}

// The first entry holding every word of name, comparing the name with each entry in turn; -1
// for none.
static int scanned_group_match(const OBJECT *obj, const char *name)
{
    std::string_view text(name);
    for (uint32_t k = 0; k < obj->num_group_names; k++) {
        const char *entry = obj->group_names[k];
        if (!entry) {
            if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: NULL pointer detected in group_names\n");
            continue;
        }
        size_t pos = 0;
        std::string_view w = next_word(text, &pos);
        if (w.empty()) {
            if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: group name could not be tokenized\n");
            return 0;
        }
        while (!w.empty() && holds_word(entry, w)) w = next_word(text, &pos);
        if (w.empty()) {
            if (pdms_verbose >= 3)
                std::fprintf(stderr, "add_group_names: INFO: group <%s> matches group <%s>\n", name, entry);
            return int(k);
        }
    }
    return -1;
}

static int find_group(OBJECT *obj, const char *name)
{
    if (!obj->group_names) return -1;
    // At trace level every comparison is reported, so the table is scanned.
    if (pdms_verbose < 3) {
        int k = -2;
        try {
            k = indexed_group_match(obj, name);
        } catch (const std::bad_alloc &) {
            group_indexes.erase(obj);
        }
        if (k != -2) return k;
    }
    return scanned_group_match(obj, name);
}

char **alloc_group_names(uint32_t n)
{
    char **table = static_cast<char **>(pdms_malloc(size_t(n) * sizeof(char *)));
    if (!table) std::fprintf(stderr, "ALLOC_GROUP_NAMES: insufficient memory for %d group_names malloc\n", int(n));
    return table;
}

int realloc_group_names(OBJECT *obj)
{
    if (pdms_verbose >= 3)
        std::fprintf(stderr, "REALLOC: group name %d exceeded group_names table storage \n", int(obj->num_group_names));
    uint32_t cap = next_capacity(obj->max_group_names, 100);
    char **table = cap ? resize_table(obj->group_names, cap, alloc_group_names) : nullptr;
    if (!table) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, "REALLOC: could not reallocate %d bytes for %d group names at %d bytes each",
                         int(size_t(cap) * sizeof(char *)), int(cap), int(sizeof(char *)));
        return 0;
    }
    auto it = group_indexes.find(obj);
    if (it != group_indexes.end() && it->second.table == obj->group_names) it->second.table = table;
    obj->group_names = table;
    obj->max_group_names = cap;
    if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: added more group name storage (%d new max)\n", int(cap));
    return 1;
}

int add_group_name(OBJECT *obj, const char *name)
{
    if (!name) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: NULL pointer passed to add_group_name\n");
        return 0;
    }
    if (!*name) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING:zero length string passed to add_group_name\n");
        return 0;
    }

    int k = find_group(obj, name);
    if (k >= 0) return k;

    // A name is never stored beyond the table's capacity: when the table cannot grow it is not stored.
    if ((obj->num_group_names >= obj->max_group_names || !obj->group_names) && !realloc_group_names(obj)) return -1;

    size_t len = std::strlen(name);
    char *copy = static_cast<char *>(pdms_malloc(len + 1));
    if (!copy) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: out of memory ... trying to add group name <%s>\n", name);
        return -1;
    }
    std::memcpy(copy, name, len + 1);
    obj->group_names[obj->num_group_names] = copy;
    return int(obj->num_group_names++);
}

// True when entry b holds word, scanning b as groups are compared: the end of the word is checked,
// its beginning only at the start of b.
static bool group_holds(const char *b, std::string_view word)
{
    const char *p = b;
    for (;;) {
        if (std::strncmp(p, word.data(), word.size()) == 0 && (p[word.size()] == '\0' || p[word.size()] == ' '))
            return true;
        const char *blank = std::strchr(p, ' ');
        if (!blank) return false;
        p = std::strchr(blank, word[0]);
        if (!p) return false;
    }
}

int compare_groups(const OBJECT *obj, int32_t a, int32_t b)
{
    if (a == b) return 0;
    if (!obj || !obj->group_names) return -1;
    if (uint32_t(a) >= obj->num_group_names || uint32_t(b) >= obj->num_group_names) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "compare_groups: WARNING: a group index referred to a "
                                 "group name beyond current number stored\n");
        return -1;
    }
    const char *ea = obj->group_names[a], *eb = obj->group_names[b];
    if (ea && eb && (ea == eb || std::strcmp(ea, eb) == 0)) return 1;
    if (!ea || !eb) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "compare_groups: WARNING: a group index referred to a group name that is NULL\n");
        return -1;
    }

    std::string_view text(ea);
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') i++;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') i++;
        if (i > start && group_holds(eb, text.substr(start, i - start))) return 1;
    }
    return -1;
}

}  // namespace pdms
