// Objects and bodies with their registries, the four geometry tables, the group names table,
// object copies, the release of the whole store, and settings from the environment. The
// allocation seam is in memory.cpp, the lookup of group names by their words in group_lookup.cpp,
// and the bookkeeping of blocks that copies share, which the release uses, in release.cpp.
#include "pdms/pdms.h"
#include "pdms/prefault.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pdms/group_lookup.h"
#include "pdms/release.h"

namespace pdms {

// Creates, fills, copies and releases the objects and bodies of the store. Each block of them is
// entered in a registry when it is allocated, and free_pdms later walks the registries, so a
// half-built object or body needs no clean-up by the function that gave up on it. The tables of an
// object start at a requested size and grow by a fixed step when an add finds them full or absent.
// Copies go through the same adds, while release has to consider blocks shared between objects.
// The registries and the verbosity level are global state that the functions here share.
int32_t pdms_verbose = 0;

// This gives level 1, which shows the messages tested with at least 1; warnings and traces tested
// with at least 3 need the variable set directly.
void set_pdms_verbose() { pdms_verbose = 1; }
void clear_pdms_verbose() { pdms_verbose = 0; }

int32_t pdms_failure_reports = 0;

void set_pdms_failure_reports() { pdms_failure_reports = 1; }
void clear_pdms_failure_reports() { pdms_failure_reports = 0; }

// Each registry is an array of block addresses, of which the first num are in use and max are
// allocated. An entry stands for a whole block, even when the block holds several records.
OBJECT **object_base = nullptr;
uint32_t num_object_base = 0, max_objects_base = 0;
BODY   **body_base = nullptr;
uint32_t num_body_base = 0, max_bodies_base = 0;

// ---------------------------------------------------------------------------------------------
// Table growth

// The capacity after one step, or 0 when it would not fit the 32-bit count.
static uint32_t next_capacity(uint32_t max, uint32_t step)
{
    // The test is arranged so that it cannot wrap itself: with a step of 10, a capacity of
    // 4294967290 is above 4294967285 and gives 0, while 20 gives 30.
    return max > UINT32_MAX - step ? 0 : max + step;
}

// The table of old_cap entries resized to cap (a new one from alloc when there is none), or
// null; the old table stays valid on failure. The new room is filled next, so its pages are
// asked for at once.
template <typename T>
static T *resize_table(T *table, uint32_t old_cap, uint32_t cap, T *(*alloc)(uint32_t))
{
    // This has to be asked before the reallocation, which may release the old block.
    const size_t room = table_room(table);
    T *resized = table ? static_cast<T *>(pdms_realloc(table, size_t(cap) * sizeof(T))) : alloc(cap);
    // Entries of the old table are carried over by the reallocation; a table that comes from alloc
    // has none to keep, even if the owner recorded a capacity.
    const uint32_t kept = table ? std::min(old_cap, cap) : 0;
    prefault_grown_table(table, room, resized, size_t(kept) * sizeof(T), size_t(cap) * sizeof(T));
    return resized;
}

// ---------------------------------------------------------------------------------------------
// Objects

OBJECT *gen_object(const char *name, const OBJ_SIZES *sizes)
{
    // The object is registered from here on. The failure returns below therefore free nothing:
    // free_pdms finds the object together with the tables it had received by then.
    OBJECT *obj = alloc_object(1);
    if (!obj) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "GEN_OBJ: out of memory error returned by alloc_obj()\n");
        return nullptr;
    }

    // Everything starts zeroed, so an object abandoned below holds no stray table references.
    std::memset(obj, 0, sizeof *obj);
    // The sizes must be given, as the pointer is read without a test. They are capacities only;
    // the counts stay zero until entries are added.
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
        // At most one byte less than the field is copied, so a longer name is cut and the zeroed
        // last byte ends it.
        size_t len = strnlen(name, sizeof obj->name - 1);
        std::memcpy(obj->name, name, len);
    }
    copy_mat(obj->matrix, ident);

    // A capacity of zero leaves the table null, here and for the tables that follow. That is a
    // valid state, because the add functions test for a missing table and create it on first use.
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
    // These are starting sizes, not limits. Edges, normals and texture vertices get no table until
    // one is added: the first edge, for instance, makes a table of 2500.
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

// Records block in a registry (the object or the body registry); 0 when the registry cannot grow.
template <typename T>
static int register_block(T **&base, uint32_t &num, uint32_t &max, T *block)
{
    // This holds on the first call too, when both are 0, so the registry is created with 10 places
    // and then goes to 20, 30 and so on.
    if (num == max) {
        uint32_t cap = next_capacity(max, 10);
        if (cap == 0) return 0;
        void *grown = base ? pdms_realloc(base, size_t(cap) * sizeof *base) : pdms_malloc(size_t(cap) * sizeof *base);
        if (!grown) return 0;
        // The globals are changed through the references only once the larger array exists; a
        // failure leaves the registry complete and usable.
        base = static_cast<T **>(grown);
        max = cap;
    }
    base[num++] = block;
    return 1;
}

// Returns n zeroed records in one block that takes a single registry place. The store owns the
// block, so the caller must not free it: free_pdms would free it again.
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
    // free_pdms releases the tables of a block's first record, so a record that its caller never
    // filled in must not hold stray references.
    std::memset(static_cast<void *>(block), 0, size_t(n) * sizeof(OBJECT));
    // An unregistered block could never be released by free_pdms, so it is not handed out.
    if (!register_block(object_base, num_object_base, max_objects_base, block)) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "ALLOC_OBJECT: out of memory error - object registry\n");
        // The block is not in the registry at this point, so freeing it here leaves no reference
        // behind.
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
    // Nothing here fills the entries. Those below the object's count are the ones that hold data,
    // which is why the adds write an entry before they raise the count.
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

// The pattern for the tables of an object: work out the next capacity, resize, and only then store
// table and capacity. Returns 0 with the object unchanged when the capacity would wrap or memory
// runs out, so the vertices already stored can still be used.
int realloc_verts(OBJECT *obj)
{
    if (pdms_verbose >= 3) std::fprintf(stderr, "REALLOC: vertex %u exceeded vertex table storage\n", obj->num_verts);
    uint32_t cap = next_capacity(obj->max_verts, 5000);
    VERTEX *table = cap ? resize_table(obj->verts, obj->max_verts, cap, alloc_verts) : nullptr;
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
    // An edge table starts from nothing as well: a capacity of 0 with no table becomes a new table
    // of 2500 from alloc_edges, then 5000 on the next growth.
    uint32_t cap = next_capacity(obj->max_edges, 2500);
    EDGE *table = cap ? resize_table(obj->edges, obj->max_edges, cap, alloc_edges) : nullptr;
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
    TVERTEX *table = cap ? resize_table(obj->tverts, obj->max_tverts, cap, alloc_tverts) : nullptr;
    if (!table) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "REALLOC: could not reallocate memory for %d texture vertices", int(cap));
        return 0;
    }
    // The old pointer may be stale once the resize has succeeded, so pointers into the table taken
    // before the call must be fetched again.
    obj->tverts = table;
    obj->max_tverts = cap;
    if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: added more texture vertex storage (%d new max)\n", int(cap));
    return 1;
}

int realloc_norms(OBJECT *obj)
{
    if (pdms_verbose >= 3) std::fprintf(stderr, "REALLOC: normal %u exceeded normal table storage\n", obj->num_norms);
    uint32_t cap = next_capacity(obj->max_norms, 3000);
    VECTOR *table = cap ? resize_table(obj->norms, obj->max_norms, cap, alloc_norms) : nullptr;
    if (!table) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: could not reallocate memory for %d vertices", int(cap));
        return 0;
    }
    obj->norms = table;
    obj->max_norms = cap;
    if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: added more normals storage (%d new max)\n", int(cap));
    return 1;
}

// The vertex is read after the table may have moved, so v must not point into this object's own
// table. copy_object passes a local copy for that reason. On success the new vertex has index
// num_verts - 1.
int add_vert_general(OBJECT *obj, const VERTEX *v)
{
    // The capacity test alone would not do: a table can be absent although a capacity is recorded,
    // and then it has to be made before the store below.
    if ((obj->num_verts >= obj->max_verts || !obj->verts) && !realloc_verts(obj)) return 0;
    obj->verts[obj->num_verts] = *v;
    if (pdms_verbose >= 3) [[unlikely]] {
        std::fprintf(stderr, "ADD_VERT: vertex %u (%f %f %f) of %u max, group %d material %d flags %d\n",
                     obj->num_verts, v->x, v->y, v->z, obj->max_verts, v->group, v->material, v->flags);
        std::fprintf(stderr, "ADD_VERT: vertex %u added\n", obj->num_verts);
    }
    // Raised after the trace, so that the trace shows the index the vertex was stored at.
    obj->num_verts++;
    return 1;
}

int add_edge(OBJECT *obj, const EDGE *e)
{
    // As with vertices, e must lie outside this object's table, since growth comes before the
    // read.
    if ((obj->num_edges >= obj->max_edges || !obj->edges) && !realloc_edges(obj)) return 0;
    if (pdms_verbose >= 3) [[unlikely]]
        std::fprintf(stderr, "ADD_EDGE: edge %u vert1 %d vert2 %d nccw1 %d ncw2 %d flags %d\n", obj->num_edges,
                     e->vert1, e->vert2, e->nccw1, e->ncw2, e->flags);
    obj->edges[obj->num_edges++] = *e;
    return 1;
}

int add_tvert_general(OBJECT *obj, const TVERTEX *tv)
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

int add_normal_general(OBJECT *obj, const VECTOR *n)
{
    // An object made with the default sizes has no normal table, so its first normal makes one of
    // 3000 entries here.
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
// A name stands for the first entry that holds every one of its words (find_group).

char **alloc_group_names(uint32_t n)
{
    char **table = static_cast<char **>(pdms_malloc(size_t(n) * sizeof(char *)));
    // Reported at any verbosity, unlike the other table allocations here.
    if (!table) std::fprintf(stderr, "ALLOC_GROUP_NAMES: insufficient memory for %d group_names malloc\n", int(n));
    return table;
}

int realloc_group_names(OBJECT *obj)
{
    if (pdms_verbose >= 3)
        std::fprintf(stderr, "REALLOC: group name %d exceeded group_names table storage \n", int(obj->num_group_names));
    uint32_t cap = next_capacity(obj->max_group_names, 100);
    char **table = cap ? resize_table(obj->group_names, obj->max_group_names, cap, alloc_group_names) : nullptr;
    if (!table) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, "REALLOC: could not reallocate %d bytes for %d group names at %d bytes each",
                         int(size_t(cap) * sizeof(char *)), int(cap), int(sizeof(char *)));
        return 0;
    }
    // The group lookup is told of the new table while the object still holds the old address; the
    // object is switched over directly afterwards.
    follow_group_table(obj, table);
    obj->group_names = table;
    obj->max_group_names = cap;
    if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: added more group name storage (%d new max)\n", int(cap));
    return 1;
}

// Returns the index that stands for the name: an existing one if find_group knows an entry with
// all its words, else that of a new entry. Hence "door wall" can yield the index of "wall door",
// and the number of names may stay the same. A null or empty name gives 0, and -1 means that there
// was no memory.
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

    // The table stores its own copy, so the caller's text may be changed or freed after the call.
    size_t len = std::strlen(name);
    char *copy = static_cast<char *>(pdms_malloc(len + 1));
    if (!copy) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: out of memory ... trying to add group name <%s>\n", name);
        return -1;
    }
    std::memcpy(copy, name, len + 1);
    // The entry is filled before the count is raised, so that the count never covers an unset
    // pointer.
    obj->group_names[obj->num_group_names] = copy;
    return int(obj->num_group_names++);
}

// True when entry b holds word, scanning b as groups are compared: the end of the word is checked,
// its beginning only at the start of b.
static bool group_holds(const char *b, std::string_view word)
{
    const char *p = b;
    for (;;) {
        // The word is part of a longer text and has no terminator, hence the comparison by length.
        // The next character is looked at only after a match, so it lies within the entry. "wall"
        // is not found in "walls", because an 's' follows instead of a blank or the end.
        if (std::strncmp(p, word.data(), word.size()) == 0 && (p[word.size()] == '\0' || p[word.size()] == ' '))
            return true;
        const char *blank = std::strchr(p, ' ');
        if (!blank) return false;
        // The scan resumes at the next occurrence of the word's first letter after the blank,
        // which may be inside a word. Looking for "b", the entry "xx ab" matches at its last
        // letter, but "ab" alone does not, as it has no blank to move past.
        p = std::strchr(blank, word[0]);
        if (!p) return false;
    }
}

// Returns 0 for the same index, 1 for different indices whose names are equal or where a word of a
// is found in b, and -1 when nothing matches or a name cannot be read. The words are taken from a
// and looked up in b, so the order of the arguments can matter.
int compare_groups(const OBJECT *obj, int32_t a, int32_t b)
{
    // Decided before the object or the range is looked at, so two equal indices give 0 even
    // without a table.
    if (a == b) return 0;
    if (!obj || !obj->group_names) return -1;
    // The conversion to unsigned turns a negative index into a very large one, so one test covers
    // both ends of the range.
    if (uint32_t(a) >= obj->num_group_names || uint32_t(b) >= obj->num_group_names) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "compare_groups: WARNING: a group index referred to a "
                                 "group name beyond current number stored\n");
        return -1;
    }
    const char *ea = obj->group_names[a], *eb = obj->group_names[b];
    // The same text under two indices gives 1, not 0, since 0 is kept for equal indices.
    if (ea && eb && (ea == eb || std::strcmp(ea, eb) == 0)) return 1;
    if (!ea || !eb) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "compare_groups: WARNING: a group index referred to a group name that is NULL\n");
        return -1;
    }

    // Walks over the blank-separated words of a. For "wall door" against "door", the word "wall"
    // is not found, the next word "door" is, and the result is 1.
    std::string_view text(ea);
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') i++;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') i++;
        // Trailing blanks leave an empty word at the end. It must not reach group_holds, which
        // reads the first letter of the word.
        if (i > start && group_holds(eb, text.substr(start, i - start))) return 1;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Bodies

BODY *alloc_body(uint32_t n)
{
    if (pdms_verbose >= 3) std::fprintf(stderr, "ALLOC_BODY: allocating %u bodies\n", n);
    if (n == 0) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: request for allocating 0 bodies ignored\n");
        return nullptr;
    }
    BODY *block = static_cast<BODY *>(pdms_malloc(size_t(n) * sizeof(BODY)));
    if (!block) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "ALLOC_BODY: out of memory error - body malloc\n");
        return nullptr;
    }
    // free_pdms releases the child list of a block's first body, filled in or not.
    std::memset(static_cast<void *>(block), 0, size_t(n) * sizeof(BODY));
    if (!register_block(body_base, num_body_base, max_bodies_base, block)) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "ALLOC_BODY: out of memory error - body registry\n");
        pdms_free(block);
        return nullptr;
    }
    return block;
}

BODY **alloc_childlist(uint32_t n)
{
    // Null for zero children is not a failure, so callers have to look at n as well before they
    // report a lack of memory.
    if (n == 0) return nullptr;
    BODY **list = static_cast<BODY **>(pdms_malloc(size_t(n) * sizeof(BODY *)));
    if (!list && pdms_verbose >= 3)
        std::fprintf(stderr, "ALLOC_CHILDLIST: insufficient memory for %u child pointers\n", n);
    return list;
}

// Makes a registered body with room for n children and no parent. The list may be empty at first,
// as add_child grows it on demand.
BODY *gen_body(int32_t id, uint32_t n)
{
    BODY *body = alloc_body(1);
    if (!body) return nullptr;
    body->body_id = id;
    body->parent = nullptr;
    body->num_children = 0;
    body->childlist = alloc_childlist(n);
    if (!body->childlist && n != 0) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "gen_body: ERROR: out of memory allocating child list\n");
        // The body is already registered with a null list and goes with free_pdms, so it is not
        // freed here.
        return nullptr;
    }
    // Recorded only once the list exists, so the capacity does not promise places that were never
    // allocated.
    body->max_children = n;
    copy_mat(body->matrix, body_ident);
    for (int i = 0; i < 16; i++) body->fparams[i] = i >= 6 && i <= 8 ? 1.0f : 0.0f;
    body->iparams[0] = body->iparams[1] = 0;
    return body;
}

int realloc_children(BODY *body)
{
    if (!body) return 0;
    // Lists grow by three places, so a body made with n = 0 goes to 3, then 6. A body without a
    // list gets a new one from alloc_childlist.
    uint32_t cap = next_capacity(body->max_children, 3);
    BODY **list = cap ? resize_table(body->childlist, body->max_children, cap, alloc_childlist) : nullptr;
    if (!list) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr,
                         "ERROR:realloc_elems: could not reallocate %d bytes for %d children pointers(size %d each)\n",
                         int(size_t(cap) * sizeof(BODY *)), int(cap), int(sizeof(BODY *)));
        return 0;
    }
    body->childlist = list;
    body->max_children = cap;
    return 1;
}

// Appends the child and sets its parent link, growing the list when it is full. A child that
// already had another parent is not taken out of that parent's list, and one added twice takes two
// places.
int add_child(BODY *parent, BODY *child)
{
    if (!parent) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR:add_child: cannot add child to NULL parent \n");
        return 0;
    }
    if (parent->num_children >= parent->max_children) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "ADD_CHILD: reallocating the child list of body %d (%u children)\n", parent->body_id,
                         parent->num_children);
        if (!realloc_children(parent)) {
            if (pdms_verbose >= 1) std::fprintf(stderr, "add_child:ERROR: out of memory reallocating childlist\n");
            return 0;
        }
    }
    // Reached when a capacity is recorded but there is no list, a case the growth test above does
    // not catch.
    if (!parent->childlist) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, "ERROR:add_child: out of memory ...trying to add child body to parent\n");
        return 0;
    }
    // A null child is accepted and takes up a place, so code that walks the list has to allow for
    // null entries.
    parent->childlist[parent->num_children++] = child;
    if (child) child->parent = parent;
    return 1;
}

BODY *gen_child(BODY *parent, int32_t id, uint32_t n)
{
    if (pdms_verbose >= 3)
        std::fprintf(stderr, "GEN_CHILD: adding child %d to body node %d\n", id, parent ? parent->body_id : -1);
    // The body is made before the parent is checked, so with a null parent the add below fails and
    // the result is null.
    BODY *child = gen_body(id, n);
    if (!child) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR:add_child: out of memory ...trying to add child body\n");
        return nullptr;
    }
    child->parent = parent;
    if (!add_child(parent, child)) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR:add_child: trying to add child body to parent\n");
        // The child remains in the body registry and is released by free_pdms, although the caller
        // receives no pointer to it.
        return nullptr;
    }
    if (pdms_verbose >= 3)
        std::fprintf(stderr, "GEN_CHILD: body node %d now has %u children\n", parent->body_id, parent->num_children);
    return child;
}

BODY *copy_body(BODY *dst, const BODY *src)
{
    if (!src) return nullptr;
    // Copying a body onto itself is complete already, and returning here keeps the block copies
    // below from overlapping.
    if (dst == src) return dst;
    // The new list is made before anything changes, so that a failure leaves the destination whole.
    if (!dst) {
        // A new body gets a list just as long as the number of children, and none for a source
        // without children.
        BODY **list = alloc_childlist(src->num_children);
        if (!list && src->num_children != 0) {
            if (pdms_verbose >= 3) std::fprintf(stderr, "COPY_BODY: out of memory copying body %d\n", src->body_id);
            return nullptr;
        }
        if (!(dst = alloc_body(1))) {
            // The list belongs to no body yet, so nothing else would release it.
            pdms_free(list);
            return nullptr;
        }
        dst->childlist = list;
        dst->max_children = src->num_children;
    } else if (dst->max_children < src->num_children) {
        BODY **list = alloc_childlist(src->max_children);
        if (!list) {
            if (pdms_verbose >= 3) std::fprintf(stderr, "COPY_BODY: out of memory copying body %d\n", src->body_id);
            return nullptr;
        }
        pdms_free(dst->childlist);
        dst->childlist = list;
        dst->max_children = src->num_children;
    }

    // The children are shared, not copied; their parent stays the source.
    dst->num_children = src->num_children;
    // The copy takes over the parent link, but it is not entered in that parent's child list;
    // add_child does that when it is wanted.
    dst->parent = src->parent;
    dst->body_id = src->body_id;
    // If both bodies already use the same list there is nothing to move, and a block copy onto
    // itself would not be allowed.
    if (src->num_children && src->childlist && dst->childlist != src->childlist)
        std::memcpy(dst->childlist, src->childlist, size_t(src->num_children) * sizeof(BODY *));
    copy_mat(dst->matrix, src->matrix);
    std::memcpy(dst->fparams, src->fparams, sizeof dst->fparams);
    std::memcpy(dst->iparams, src->iparams, sizeof dst->iparams);
    return dst;
}

// ---------------------------------------------------------------------------------------------
// Object copy

// Each table is copied from a count taken before its first add, and each entry through a local
// copy, since adds may move the destination's table, which is the source's when both are one.
OBJECT *copy_object(OBJECT *dst, const OBJECT *src)
{
    if (!src) return nullptr;

    // The library paths are copied first, so that a failure leaves the destination as it was.
    char *mtllib = nullptr, *maplib = nullptr;
    if ((src->mtllib && !(mtllib = pdms_copy_text(src->mtllib, SIZE_MAX))) || (src->maplib && !(maplib = pdms_copy_text(src->maplib, SIZE_MAX)))) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "COPY_OBJECT: out of memory copying the library paths of %s\n", src->name);
        // The first path may have been copied before the second one failed. No object holds it
        // yet, so it is freed here.
        pdms_free(mtllib);
        return nullptr;
    }

    if (!dst) {
        OBJ_SIZES sizes{};
        // The sizes are the counts of the source, not its capacities, so a new copy holds no spare
        // entries and its tables need not grow while they are filled. A count of zero gives no
        // table at all.
        sizes.max_verts = src->num_verts;
        sizes.max_edges = src->num_edges;
        sizes.max_norms = src->num_norms;
        sizes.max_tverts = src->num_tverts;
        sizes.max_elems = src->num_elems;
        sizes.max_materials = src->num_materials;
        sizes.max_textures = src->num_textures;
        sizes.max_spare_b = src->num_spare_b;
        sizes.max_group_names = src->num_group_names;
        // The paths are still held only by local variables at this point, so they have to be freed
        // if the object cannot be made.
        if (!(dst = gen_object(src->name, &sizes))) {
            if (pdms_verbose >= 3) std::fprintf(stderr, "COPY_OBJECT: out of memory copying object %s\n", src->name);
            pdms_free(mtllib);
            pdms_free(maplib);
            return nullptr;
        }
    }

    if (dst != src) {
        // The name goes through a zeroed buffer of the full size, so that a short name also wipes
        // the tail of a longer one that the destination had before.
        char name[sizeof dst->name] = {};
        std::memcpy(name, src->name, strnlen(src->name, sizeof name - 1));
        std::memcpy(dst->name, name, sizeof name);
        std::memcpy(dst->fparams, src->fparams, sizeof dst->fparams);
        std::memcpy(dst->iparams, src->iparams, sizeof dst->iparams);
        copy_mat(dst->matrix, src->matrix);
        std::memcpy(dst->fparams2, src->fparams2, sizeof dst->fparams2);
        std::memcpy(dst->fparams3, src->fparams3, sizeof dst->fparams3);
    }

    auto trace = [](uint32_t n, const char *what) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "COPY_OBJECT: copying %u %s\n", n, what);
    };
    // Entries are appended, so a destination that is not empty keeps what it had. When source and
    // destination are the same object, the count taken first keeps the loop from chasing its own
    // additions.
    if (src->verts) {
        uint32_t n = src->num_verts;
        trace(n, "vertices");
        for (uint32_t i = 0; i < n; i++) {
            VERTEX v = src->verts[i];
            VERTEX_COLOR color;
            // The colour belongs to the index the vertex received, not to i: in a destination with
            // 10 vertices, source vertex 0 becomes vertex 10. A vertex without a colour gets none
            // in the copy.
            if (add_vert(dst, &v) && get_vert_color(src, i, &color)) add_vert_color(dst, dst->num_verts - 1, &color);
        }
    }
    if (src->edges) {
        uint32_t n = src->num_edges;
        trace(n, "edges");
        // The local copy matters here, since add_edge reads its argument after the table may have
        // moved.
        for (uint32_t i = 0; i < n; i++) {
            EDGE e = src->edges[i];
            add_edge(dst, &e);
        }
    }
    if (src->norms) {
        uint32_t n = src->num_norms;
        trace(n, "normals");
        for (uint32_t i = 0; i < n; i++) {
            VECTOR v = src->norms[i];
            add_normal(dst, &v);
        }
    }
    if (src->tverts) {
        uint32_t n = src->num_tverts;
        trace(n, "texture vertices");
        for (uint32_t i = 0; i < n; i++) {
            TVERTEX tv = src->tverts[i];
            add_tvert(dst, &tv);
        }
    }
    if (src->elems) {
        uint32_t n = src->num_elems;
        trace(n, "elements");
        for (uint32_t i = 0; i < n; i++) {
            ELEMENT e = src->elems[i];
            const int32_t *vlist;  // a line's or point's vertex list
            // The list is fetched by the source index and attached under the new one, because
            // add_element does not store it. The pointer may lie in the destination's own lists
            // when both objects are one; add_elm_verts allows for that.
            const int32_t count = get_elm_verts(src, i, &vlist);
            if (add_element(dst, &e) && count > 0) add_elm_verts(dst, dst->num_elems - 1, count, vlist);
        }
    }
    if (src->materials) {
        uint32_t n = src->num_materials;
        trace(n, "materials");
        for (uint32_t i = 0; i < n; i++) {
            MATERIAL m = src->materials[i];
            add_material(dst, &m);
        }
    }
    if (src->textures) {
        uint32_t n = src->num_textures;
        trace(n, "textures");
        for (uint32_t i = 0; i < n; i++) {
            TEXTURE t = src->textures[i];
            add_texture(dst, &t);
        }
    }
    if (src->group_names) {
        uint32_t n = src->num_group_names;
        trace(n, "group names");
        // A name whose words an entry already holds is not added again, so copying an object onto
        // itself adds no group names.
        for (uint32_t i = 0; i < n; i++) add_group_name(dst, src->group_names[i]);
    }

    // The old paths can go only now. If both objects are one, they are the very texts that were
    // copied at the start.
    pdms_free(dst->mtllib);
    pdms_free(dst->maplib);
    dst->mtllib = mtllib;
    dst->maplib = maplib;
    return dst;
}

// ---------------------------------------------------------------------------------------------
// Release
//
// Blocks that copies share are claimed by address before they are released (release.cpp), so
// that each is released once and what an object staying in the store refers to is kept.

void free_obj(OBJECT *obj)
{
    // Releases what obj owns, but leaves its record in the registry, where free_pdms visits and
    // frees it later. Each call walks over all the other objects to learn what they share, so its
    // cost grows with the size of the store.
    if (!obj) return;
    BLOCK_SET kept;
    RELEASE r;
    bool pool_shared = false;  // then free_pdms releases obj's pooled storage
    for (uint32_t i = 0; i < num_object_base; i++) {
        if (object_base[i] == obj) continue;
        keep_shared(kept, object_base[i]);
        // Set only when there is another object. With obj alone in the store, the release has no
        // kept blocks to respect.
        r.kept = &kept;
        // One other object that refers into the pool is enough to keep it, so the result is
        // gathered over the whole loop.
        pool_shared = pool_shared || refers_into_pool(object_base[i], obj);
    }
    release_object(obj, r);
    // Comes after the release of the object, whose polygons may refer to records in this pool.
    if (!pool_shared) pdms_drop_pool(obj);
    report_unclaimed(r, "FREE_OBJ");
    // Both sets hold memory of their own, which has to be given back after the report has used the
    // claims.
    set_release(r.claimed);
    set_release(kept);
}

void free_pdms()
{
    // One record of claims serves all objects, so a block that two of them share is released with
    // the first and skipped with the second. No kept set is needed, since no object stays.
    RELEASE r;
    for (uint32_t i = 0; i < num_object_base; i++) {
        release_object(object_base[i], r);
        // The record goes after its contents, as the release reads the table pointers from it.
        pdms_free(object_base[i]);
    }
    for (uint32_t i = 0; i < num_body_base; i++) {
        // Children are not followed: each one is in a registered block of its own, and freeing it
        // through its parent too would free it twice.
        pdms_free(body_base[i]->childlist);
        pdms_free(body_base[i]);
    }
    pdms_drop_pool(nullptr);  // after every object, since a polygon may refer into another's pool
    report_unclaimed(r, "FREE_PDMS");
    set_release(r.claimed);

    // With null arrays and zero counts the store is back in its starting state, and the next
    // alloc_object or alloc_body creates a new registry.
    pdms_free(object_base);
    object_base = nullptr;
    num_object_base = max_objects_base = 0;
    pdms_free(body_base);
    body_base = nullptr;
    num_body_base = max_bodies_base = 0;
    // These tables lie outside the objects. The element lists, for one, are found by object
    // address, so entries left behind could be taken for those of a later object at the same
    // address.
    drop_group_index(nullptr);
    pdms_drop_mtl_index(nullptr);
    pdms_drop_elm_verts(nullptr);
    pdms_drop_vert_colors(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Settings from the environment

int stor_env(const char *name, int32_t *result)
{
    // Returns 1 when the variable is set and 0 when it is not, in which case the result is left as
    // it was. This lets a caller put the default there beforehand.
    const char *value = name ? std::getenv(name) : nullptr;
    if (!value) return 0;

    // a decimal integer: leading white space, a sign, then digits up to the first non-digit
    const unsigned char *p = reinterpret_cast<const unsigned char *>(value);
    while (std::isspace(*p)) p++;
    // The sign is kept apart and applied after the digits, so the loop only deals with positive
    // numbers.
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    int64_t n = 0;
    // A text without digits leaves n at 0 and still counts as set: "abc" gives 0, and "12ab" gives
    // 12.
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + (*p - '0');
        // The limit is one above the largest positive value, so that -2147483648 can still be
        // reached. At that limit a further digit makes at most 21474836489, which fits in 64 bits
        // with ease.
        if (n > int64_t(INT32_MAX) + 1) n = int64_t(INT32_MAX) + 1;  // saturates instead of overflowing
    }
    if (negative) n = -n;
    // Brings a positive 2147483648 down to 2147483647, while the negated value is just the
    // smallest 32-bit number and passes unchanged. The result pointer may be null when only the
    // presence of the variable matters.
    if (result) *result = int32_t(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
    return 1;
}

}  // namespace pdms
