// The release of objects: which blocks copies share, claimed by address so that each is released
// once, and the release of one object's tables. When to release, and the registries, are
// gen_obj.cpp's (free_obj, free_pdms).
#include "pdms/release.h"

#include <cstdio>
#include <cstring>

#include "pdms/group_lookup.h"

namespace pdms {

// Copies share blocks with their source: copy_object and elmdup leave an edge's or an element's
// ll and text shared, elmcpy shares a whole POLY_DATA, mtlcpy a material name, and insert_ll
// makes lists that share their tail. The release claims each such block by its address before
// releasing it, so that it is released once, and leaves alone what an object that stays in the
// store still refers to.

static size_t first_slot(uintptr_t key, size_t cap)
{
    uint64_t h = uint64_t(key) * 0x9E3779B97F4A7C15ull;
    return size_t(h ^ (h >> 32)) & (cap - 1);
}

// The slot holding key, or the free slot where it belongs.
static size_t find_slot(const BLOCK_SET &set, uintptr_t key)
{
    size_t i = first_slot(key, set.cap);
    while (set.slots[i] != 0 && set.slots[i] != key) i = (i + 1) & (set.cap - 1);
    return i;
}

static bool grow_set(BLOCK_SET &set)
{
    size_t cap = set.cap ? set.cap * 2 : 1024;
    if (cap > SIZE_MAX / sizeof(uintptr_t)) return false;
    uintptr_t *slots = static_cast<uintptr_t *>(pdms_malloc(cap * sizeof(uintptr_t)));
    if (!slots) return false;
    std::memset(slots, 0, cap * sizeof(uintptr_t));
    BLOCK_SET grown{slots, cap, set.count, false};
    for (size_t i = 0; i < set.cap; i++)
        if (set.slots[i] != 0) slots[find_slot(grown, set.slots[i])] = set.slots[i];
    pdms_free(set.slots);
    set.slots = slots;
    set.cap = cap;
    return true;
}

// True when block was not in the set and now is. A block that cannot be recorded breaks the set.
static bool set_add(BLOCK_SET &set, const void *block)
{
    if (set.broken) return false;
    uintptr_t key = uintptr_t(block);
    if (set.cap != 0 && set.slots[find_slot(set, key)] == key) return false;
    if ((set.count + 1) * 2 > set.cap && !grow_set(set)) {
        set.broken = true;
        return false;
    }
    set.slots[find_slot(set, key)] = key;
    set.count++;
    return true;
}

// True when block is in the set, or may be because the set is incomplete.
static bool set_has(const BLOCK_SET &set, const void *block)
{
    if (set.broken) return true;
    if (set.cap == 0) return false;
    uintptr_t key = uintptr_t(block);
    return set.slots[find_slot(set, key)] == key;
}

void set_release(BLOCK_SET &set)
{
    pdms_free(set.slots);
    set = BLOCK_SET();
}

// Records the nodes of list; a node already recorded has its tail recorded too.
static void keep_list(BLOCK_SET &set, const LINKED_LIST *node)
{
    while (node && set_add(set, node)) node = node->next;
}

// True when a polygon's record and lists all lie in pooled storage: then none of them is
// released on its own, and the release of the pools takes them all.
static bool wholly_pooled(const POLY_DATA *p)
{
    return pdms_pooled_room(nullptr, p) && (!p->vlist || pdms_pooled_room(nullptr, p->vlist)) &&
           (!p->tvlist || pdms_pooled_room(nullptr, p->tvlist)) && (!p->nlist || pdms_pooled_room(nullptr, p->nlist));
}

// True when a polygon of obj refers into the pooled storage of pool_owner.
bool refers_into_pool(const OBJECT *obj, const OBJECT *pool_owner)
{
    for (uint32_t i = 0; obj->elems && i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        if (e.type != ELM_POLYGON || !e.poly) continue;
        const POLY_DATA *p = e.poly;
        if (pdms_pooled_room(pool_owner, p) || pdms_pooled_room(pool_owner, p->vlist) ||
            pdms_pooled_room(pool_owner, p->tvlist) || pdms_pooled_room(pool_owner, p->nlist))
            return true;
    }
    return false;
}

// Records every block of obj that another object may share.
void keep_shared(BLOCK_SET &set, const OBJECT *obj)
{
    for (uint32_t i = 0; obj->edges && i < obj->num_edges; i++) keep_list(set, obj->edges[i].ll);
    for (uint32_t i = 0; obj->elems && i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        if (e.type == ELM_POLYGON && e.poly && !wholly_pooled(e.poly)) set_add(set, e.poly);
        keep_list(set, e.ll);
        if (e.text) set_add(set, e.text);
    }
    for (uint32_t i = 0; obj->materials && i < obj->num_materials; i++)
        if (obj->materials[i].name) set_add(set, obj->materials[i].name);
}

// True when block is to be released now: nothing that stays refers to it, and it was not
// released before.
static bool claim(RELEASE &r, const void *block)
{
    if (r.kept && set_has(*r.kept, block)) return false;
    return set_add(r.claimed, block);
}

// Releases the nodes of list that are not another list's tail or released already.
static void release_list(RELEASE &r, LINKED_LIST *head)
{
    if (!head || !claim(r, head)) return;
    LINKED_LIST *last = head;
    while (last->next && claim(r, last->next)) last = last->next;
    last->next = nullptr;
    free_ll(head);
}

// Releases everything obj holds and leaves it an empty object with no tables.
void release_object(OBJECT *obj, RELEASE &r)
{
    pdms_free(obj->verts);
    for (uint32_t i = 0; obj->edges && i < obj->num_edges; i++) release_list(r, obj->edges[i].ll);
    pdms_free(obj->edges);
    pdms_free(obj->norms);
    pdms_free(obj->tverts);

    for (uint32_t i = 0; obj->elems && i < obj->num_elems; i++) {
        ELEMENT &e = obj->elems[i];
        if (e.type == ELM_POLYGON && e.poly && !wholly_pooled(e.poly) && claim(r, e.poly)) {
            free_poly_data(e.poly);
            pdms_free(e.poly);
        }
        release_list(r, e.ll);
        if (e.text && claim(r, e.text)) pdms_free(e.text);
    }
    pdms_free(obj->elems);

    for (uint32_t i = 0; obj->materials && i < obj->num_materials; i++) {
        MATERIAL &m = obj->materials[i];
        if (m.name && claim(r, m.name)) pdms_free(m.name);
        pdms_free(m.aux_text);
        free_tex_maps(m.maps, m.num_maps);
    }
    pdms_free(obj->materials);

    for (uint32_t i = 0; obj->textures && i < obj->num_textures; i++) {
        pdms_free(obj->textures[i].name);
        free_tex_maps(obj->textures[i].maps, obj->textures[i].num_maps);
    }
    pdms_free(obj->textures);

    for (uint32_t i = 0; obj->group_names && i < obj->num_group_names; i++) pdms_free(obj->group_names[i]);
    pdms_free(obj->group_names);
    pdms_free(obj->mtllib);
    pdms_free(obj->maplib);

    // A later object may be given this address, so the lookup indexes must not outlive it.
    drop_group_index(obj);
    pdms_drop_mtl_index(obj);
    pdms_drop_elm_verts(obj);
    pdms_drop_vert_colors(obj);

    obj->verts = nullptr;
    obj->edges = nullptr;
    obj->norms = nullptr;
    obj->tverts = nullptr;
    obj->elems = nullptr;
    obj->materials = nullptr;
    obj->textures = nullptr;
    obj->group_names = nullptr;
    obj->mtllib = nullptr;
    obj->maplib = nullptr;
    obj->num_verts = obj->num_edges = obj->num_tverts = obj->num_norms = obj->num_elems = 0;
    obj->num_materials = obj->num_textures = obj->num_group_names = 0;
    obj->max_verts = obj->max_edges = obj->max_norms = obj->max_tverts = obj->max_elems = 0;
    obj->max_materials = obj->max_textures = obj->max_group_names = 0;
}

// Out of memory for the address sets, blocks that may be shared are left allocated: a leak is
// the safe side of releasing a block twice.
void report_unclaimed(const RELEASE &r, const char *who)
{
    if ((r.claimed.broken || (r.kept && r.kept->broken)) && pdms_verbose >= 3)
        std::fprintf(stderr, "%s: out of memory: blocks shared by copies are left allocated\n", who);
}

}  // namespace pdms
