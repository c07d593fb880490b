// The element table: adds, growth, release, accessors, defaults, copies, comparisons and group membership.
#include "pdms/pdms.h"
#include "pdms/prefault.h"

#include <cstdio>
#include <cstring>

namespace pdms {

// Keeps an object's elements in one table that grows in steps, together with the operations on
// single entries. An add first makes room, then lets add_obj_poly_data supply the vertex record of
// a polygon, then appends the entry. Growth may move the table, so entries are best held by index,
// and a pointer to one is stale after an add. Copies and swaps handle the struct alone, so lists
// and text hanging from it are shared, not duplicated. Group changes go through the group names
// table, and the element keeps just the index that comes back.
ELEMENT *alloc_elems(uint32_t n)
{
    ELEMENT *table = static_cast<ELEMENT *>(pdms_malloc(size_t(n) * sizeof(ELEMENT)));
    if (!table && pdms_verbose >= 3)
        std::fprintf(stderr, "ALLOC_ELEMS: insufficient memory for %d elements malloc\n", int(n));
    return table;
}

// Adds a fixed step of capacity and returns 1, or returns 0 with the table and its capacity as
// they were, so the elements already stored stay usable after a failure.
int realloc_elems(OBJECT *obj)
{
    constexpr uint32_t step = 3000;
    if (pdms_verbose >= 3)
        std::fprintf(stderr, "REALLOC: element %u exceeded element table storage, adding %u\n", obj->num_elems, step);
    // A capacity of 0 marks a sum that would wrap: from 4294965000 a step of 3000 passes
    // 4294967295, so no allocation is tried and the failure branch below is taken.
    uint32_t cap = obj->max_elems > UINT32_MAX - step ? 0 : obj->max_elems + step;
    ELEMENT *table = nullptr;
    // The room of the old block has to be read here, because after the reallocation the old
    // address may no longer be valid.
    const size_t room = table_room(obj->elems);
    if (cap) {
        table = obj->elems ? static_cast<ELEMENT *>(pdms_realloc(obj->elems, size_t(cap) * sizeof(ELEMENT)))
                           : alloc_elems(cap);
    }
    if (!table) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, "REALLOC: could not reallocate %d bytes for %d elements",
                         int(size_t(cap) * sizeof(ELEMENT)), int(cap));
        return 0;
    }
    // With no old table nothing is carried over, whatever max_elems says, so the whole new block
    // counts as fresh.
    const uint32_t kept = obj->elems ? obj->max_elems : 0;
    prefault_grown_table(obj->elems, room, table, size_t(kept) * sizeof(ELEMENT), size_t(cap) * sizeof(ELEMENT));
    obj->elems = table;
    obj->max_elems = cap;
    if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: added more elements storage (%d new max)\n", int(cap));
    return 1;
}

int add_element(OBJECT *obj, const ELEMENT *e)
{
    // The caller's element may be an entry of this table, which moves when it grows.
    ELEMENT copy = *e;
    // The second test covers an object made with an element capacity of zero, and one whose
    // capacity is set although it has no table.
    if ((obj->num_elems >= obj->max_elems || !obj->elems) && !realloc_elems(obj)) return 0;
    // Only polygons keep a vertex record in the table. A line or point gets null here, so
    // get_elm_vlist finds nothing on its stored entry and its list has to be read with
    // get_elm_verts.
    copy.poly = copy.type == ELM_POLYGON ? add_obj_poly_data(obj, copy.poly) : nullptr;
    obj->elems[obj->num_elems++] = copy;
    return 1;
}

// A stored polygon owns its POLY_DATA record as well as the lists in it; pooled ones stay in their
// block until the object is released. Attachments that other elements share are released with
// this one; free_obj and free_pdms release shared ones once.
void free_elem(ELEMENT *e)
{
    if (!e) return;
    if (e->type == ELM_POLYGON && e->poly) {
        // The lists inside the record go first, since they can be reached only through it.
        free_poly_data(e->poly);
        pdms_free(e->poly);
    }
    free_ll(e->ll);
    pdms_free(e->text);
    // Cleared pointers keep a later release of the same entry from meeting blocks that are already
    // gone.
    e->poly = nullptr;
    e->ll = nullptr;
    e->text = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Accessors

static bool has_vertex_data(const ELEMENT *e)
{
    // Guards the four accessors below: without a record, or for another type, reads give null or 0
    // and writes change nothing.
    return e && e->poly && (e->type == ELM_POLYGON || e->type == ELM_LINE || e->type == ELM_POINT);
}

int32_t *get_elm_vlist(const ELEMENT *e) { return has_vertex_data(e) ? e->poly->vlist : nullptr; }

int32_t get_elm_nv(const ELEMENT *e) { return has_vertex_data(e) ? e->poly->nverts : 0; }

int32_t *set_elm_vlist(ELEMENT *e, int32_t *vlist)
{
    if (!has_vertex_data(e)) return nullptr;
    // The previous list is not released here; whoever holds it remains responsible for it.
    e->poly->vlist = vlist;
    return vlist;
}

int32_t set_elm_nv(ELEMENT *e, int32_t nverts)
{
    if (!has_vertex_data(e)) return 0;
    e->poly->nverts = nverts;
    return nverts;
}

// ---------------------------------------------------------------------------------------------
// Defaults, copies and swaps

void poly_default(ELEMENT *e)
{
    // The lists are only forgotten, not released, so this suits a new record or one whose lists
    // belong elsewhere.
    if (!e || !e->poly) return;
    e->poly->nverts = 0;
    e->poly->vlist = nullptr;
    e->poly->tvlist = nullptr;
    e->poly->nlist = nullptr;
    e->poly->smth_grp = 0;
}

void elm_default(ELEMENT *e)
{
    if (!e) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: elm_default: NULL element pointer ignored \n");
        return;
    }
    // The type is left alone and must be set beforehand, because it decides whether the polygon
    // record is reset too. Attachments are dropped without being released.
    e->group = 0;
    if (e->type == ELM_POLYGON && e->poly) poly_default(e);
    e->material = -1;
    e->texture = -1;
    e->ll = nullptr;
    e->text = nullptr;
    e->eflags = 0;
    e->rflags = 0;
}

int elmdup(OBJECT *obj, uint32_t index)
{
    // Passing an entry of the table itself is fine, as add_element copies it before growing. The
    // new entry shares ll and text with the old one.
    if (obj->num_elems == 0 || index >= obj->num_elems) return 0;
    return add_element(obj, &obj->elems[index]);
}

int elmcpy(ELEMENT *dst, const ELEMENT *src)
{
    // Afterwards both elements refer to the same attachments, so free_elem may be used on one of
    // them only; what dst referred to before is not released.
    if (!dst || !src) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: elmcpy: NULL pointer ignored for element copy\n");
        return 0;
    }
    *dst = *src;
    return 1;
}

int elmswap(ELEMENT *a, ELEMENT *b)
{
    if (!a || !b) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: elmswap: NULL pointer ignored for element swap\n");
        return 0;
    }
    ELEMENT t = *a;
    *a = *b;
    *b = t;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Comparators: the operands are whole 32-bit integers and whole doubles.

template <typename T>
static int three_way(T a, T b)
{
    // Comparing avoids the overflow of a subtraction: 2147483647 minus -1 does not fit in 32 bits,
    // while this gives 1.
    if (a == b) return 0;
    return a > b ? 1 : -1;
}

int pdms_int_cmp(const void *a, const void *b)
{
    int32_t x, y;
    // Copying the bytes puts no alignment demand on the caller's pointers.
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return three_way(x, y);
}

int pdms_double_cmp(const void *a, const void *b)
{
    double x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return three_way(x, y);
}

// The number an element's first list node refers to, or null.
static const double *sort_value(const ELEMENT *e)
{
    // A null result means there is nothing to compare, which elm_double_cmp answers with -1.
    if (!e || !e->ll || !e->ll->value2) return nullptr;
    return reinterpret_cast<const double *>(e->ll->value2);
}

int elm_double_cmp(const ELEMENT *a, const ELEMENT *b)
{
    const double *x = sort_value(a), *y = sort_value(b);
    if (!x || !y) return -1;
    return three_way(*x, *y);
}

// ---------------------------------------------------------------------------------------------
// Group membership

int elmcmpgroups(const OBJECT *obj, const ELEMENT *a, const ELEMENT *b)
{
    if (!a || !b) return -1;
    // The result is 0 for the same group index, 1 for groups with a word in common or equal names,
    // and -1 otherwise.
    return compare_groups(obj, a->group, b->group);
}

int elm_add_group(OBJECT *obj, uint32_t index, const char *name)
{
    if (index >= obj->num_elems) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "WARNING: elm_add_group: element index %d greater than element table size %d\n",
                         int(index), int(obj->num_elems));
        return -1;
    }
    // the element's group name, a blank and the new name, in full
    uint32_t g = uint32_t(obj->elems[index].group);
    // A negative group index becomes a very large unsigned number and fails the range test, so the
    // element counts as having no group name.
    const char *group = obj->group_names && g < obj->num_group_names ? obj->group_names[g] : nullptr;
    size_t group_len = group ? std::strlen(group) : 0, name_len = name ? std::strlen(name) : 0;
    // Room for both texts, the blank and the terminator: "wall" and "door" need 4 + 1 + 4 + 1 = 10
    // bytes and give "wall door".
    char *combined = static_cast<char *>(pdms_malloc(group_len + 1 + name_len + 1));
    if (!combined) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: elm_add_group: cannot add new group\n");
        return -1;
    }
    char *p = combined;
    if (group) {
        std::memcpy(p, group, group_len);
        p += group_len;
        *p++ = ' ';
    }
    if (name_len) std::memcpy(p, name, name_len);
    p[name_len] = '\0';

    // The index may be that of an older entry that already holds all these words. The table keeps
    // its own copy of a new name, so the combined text can be freed at once.
    int k = add_group_name(obj, combined);
    pdms_free(combined);
    if (k < 0) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: elm_add_group: cannot add new group\n");
        return -1;
    }
    // Set last, so that on each failure above the element stays in its old group.
    obj->elems[index].group = k;
    return k;
}

}  // namespace pdms
