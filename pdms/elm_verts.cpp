// The vertex lists of lines and points. add_element stores no vertex data for them, so their lists
// are kept beside the element table, one table of lists per object: the element each list
// belongs to, in ascending order, and all their vertex indices in one array.
#include "pdms/pdms.h"
#include "pdms/side_tables.h"

#include <cstdio>
#include <cstring>

namespace pdms {

struct ELM_VERTS_ENTRY {
    uint32_t elem;   // index in the element table
    int32_t  count;  // vertices in the list
    uint64_t start;  // where the list begins in refs
};

struct ELM_VERTS_TABLE {
    ELM_VERTS_ENTRY *entries = nullptr;
    uint32_t         num_entries = 0, max_entries = 0;
    int32_t         *refs = nullptr;
    uint64_t         num_refs = 0, max_refs = 0;
};

static SIDE_TABLES<ELM_VERTS_TABLE> elm_verts_tables;

// Grows an array of max entries to hold at least need; false when there is no memory, and then
// the array is unchanged.
template <typename T, typename N>
static bool make_room(T **array, N *max, N need)
{
    if (need <= *max) return true;
    N cap = *max ? *max : 16;
    while (cap < need) cap *= 2;
    T *grown = static_cast<T *>(pdms_realloc(*array, size_t(cap) * sizeof(T)));
    if (!grown) return false;
    *array = grown;
    *max = cap;
    return true;
}

// The entry of element elem, or the position where it belongs.
static uint32_t entry_position(const ELM_VERTS_TABLE &t, uint32_t elem)
{
    if (t.num_entries == 0 || t.entries[t.num_entries - 1].elem < elem) return t.num_entries;
    uint32_t lo = 0, hi = t.num_entries;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (t.entries[mid].elem < elem) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

int add_elm_verts(OBJECT *obj, uint32_t index, int32_t count, const int32_t *vlist)
{
    if (!obj || index >= obj->num_elems || count <= 0 || !vlist) return 0;
    const int32_t type = obj->elems[index].type;
    if (type != ELM_LINE && type != ELM_POINT) return 0;
    if (count > MAX_VPE) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "add_elm_verts: %d vertices for element %u truncated to %d\n", count, index, MAX_VPE);
        count = MAX_VPE;
    }

    ELM_VERTS_TABLE *t = elm_verts_tables.find_or_make(obj);
    if (t) {
        const uint32_t at = entry_position(*t, index);
        if (at < t->num_entries && t->entries[at].elem == index) return 0;  // a list is never replaced
        // The caller's list may be one of this table's own, which moves when the array grows.
        const bool own = t->refs && vlist >= t->refs && vlist < t->refs + t->num_refs;
        const uint64_t own_start = own ? uint64_t(vlist - t->refs) : 0;
        if (make_room(&t->entries, &t->max_entries, t->num_entries + 1) &&
            make_room(&t->refs, &t->max_refs, t->num_refs + uint64_t(count))) {
            std::memcpy(t->refs + t->num_refs, own ? t->refs + own_start : vlist, size_t(count) * sizeof(int32_t));
            std::memmove(t->entries + at + 1, t->entries + at, size_t(t->num_entries - at) * sizeof(ELM_VERTS_ENTRY));
            t->entries[at] = ELM_VERTS_ENTRY{index, count, t->num_refs};
            t->num_entries++;
            t->num_refs += uint64_t(count);
            return 1;
        }
    }
    if (pdms_verbose >= 1)
        std::fprintf(stderr, "ERROR: out of memory ... trying to add %d vertices for element #%u\n", count, index);
    return 0;
}

int32_t get_elm_verts(const OBJECT *obj, uint32_t index, const int32_t **vlist)
{
    const ELM_VERTS_TABLE *t = obj ? elm_verts_tables.find(obj) : nullptr;
    if (t) {
        const uint32_t at = entry_position(*t, index);
        if (at < t->num_entries && t->entries[at].elem == index) {
            if (vlist) *vlist = t->refs + t->entries[at].start;
            return t->entries[at].count;
        }
    }
    if (vlist) *vlist = nullptr;
    return 0;
}

uint32_t num_elm_verts(const OBJECT *obj)
{
    const ELM_VERTS_TABLE *t = obj ? elm_verts_tables.find(obj) : nullptr;
    return t ? t->num_entries : 0;
}

void pdms_drop_elm_verts(const OBJECT *obj)
{
    elm_verts_tables.drop(obj, [](ELM_VERTS_TABLE &t) {
        pdms_free(t.entries);
        pdms_free(t.refs);
    });
}

}  // namespace pdms
