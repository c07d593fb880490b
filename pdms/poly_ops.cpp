// Deep copies of polygon data, the pooled storage that objects keep them in, and their release.
#include "pdms/pdms.h"
#include "pdms/page_discard.h"
#include "pdms/pooled_lists.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>
#include <vector>


#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace pdms {

// ---------------------------------------------------------------------------------------------
// Pooled storage
//
// An object's polygon data come from large blocks that the object owns, handed out front to back,
// instead of up to four heap blocks per polygon. A block lives until its object is released
// (free_obj, free_pdms); releasing one pooled record or list before that leaves it in place.
// A table of every block by address tells pooled storage from blocks of its own.

namespace {

// One run of blocks; the next block is twice the size of the last, up to POOL_BLOCK_MAX.
struct POOL_CHAIN {
    char  *next = nullptr;  // first free byte of the newest block
    char  *end = nullptr;   // end of the newest block
    size_t last_size = 0;
};

struct POOL {
    POOL_CHAIN polygons;  // records and lists of stored polygons
    // Lists made for the object after its polygons were stored (the face normal lists) follow
    // one another in blocks of their own, in the order they were made.
    POOL_CHAIN lists;
    std::vector<char *> blocks;  // every block of the object, for its release
};

struct POOL_BLOCK {
    const char   *end;
    const OBJECT *owner;
};

// A block found by address: adds come in long runs to one object, and a release walks the
// blocks of records and of lists side by side.
struct BLOCK_HIT {
    const char   *begin = nullptr, *end = nullptr;
    const OBJECT *owner = nullptr;
};

}  // namespace

constexpr size_t POOL_BLOCK_MIN = size_t(4) << 10;
// Blocks stay on pages of the ordinary size. On a virtual machine whose host takes freed memory
// back, a fresh 2 MiB page costs the host's fault and clearing of the whole of it: in a run after
// an idle second, filling 136 MB of blocks took 280 ms on large pages against 90 ms on small ones.
constexpr size_t POOL_BLOCK_MAX = size_t(8) << 20;
constexpr size_t POOL_PREFAULT = size_t(64) << 10;  // blocks whose pages are asked for when started

#if defined(__SANITIZE_ADDRESS__)
// Under the address checker every piece is followed by poisoned bytes, so that reading past the
// end of a list is reported as it is for a heap block.
constexpr size_t POOL_REDZONE = 16;
constexpr size_t POOL_ALIGN = 8;  // the checker tracks whole granules of 8 bytes from their start
static void poison(const void *p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
static void unpoison(const void *p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
constexpr size_t POOL_REDZONE = 0;
constexpr size_t POOL_ALIGN = 1;
static void poison(const void *, size_t) {}
static void unpoison(const void *, size_t) {}
#endif

// Made on first use and never destroyed, so that an object made or released by a static
// constructor or destructor elsewhere finds them, and the blocks stay reachable to the end of
// the process, as the objects that hold them do.
static std::unordered_map<const OBJECT *, POOL> *pools = nullptr;
static std::map<const char *, POOL_BLOCK> *pool_blocks = nullptr;  // by start address

static const OBJECT *last_owner = nullptr;
static POOL         *last_pool = nullptr;
static BLOCK_HIT     hits[2];
static unsigned      older_hit = 0;

[[gnu::noinline]] static POOL *find_pool(const OBJECT *obj)
{
    try {
        if (!pools) pools = new std::unordered_map<const OBJECT *, POOL>;
        POOL &pool = (*pools)[obj];  // elements of an unordered_map stay where they are
        last_owner = obj;
        last_pool = &pool;
        return &pool;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

static inline POOL *pool_of(const OBJECT *obj)
{
    return obj == last_owner && last_pool ? last_pool : find_pool(obj);
}

// Starts a block with room for at least bytes; false when there is no storage for it.
[[gnu::noinline]] static bool start_block(const OBJECT *obj, POOL &pool, POOL_CHAIN &chain, size_t bytes)
{
    size_t size = chain.last_size ? std::min(chain.last_size * 2, POOL_BLOCK_MAX) : POOL_BLOCK_MIN;
    if (bytes > SIZE_MAX / 2) return false;
    size = std::max(size, bytes + POOL_REDZONE);
    char *block = static_cast<char *>(pdms_malloc(size));
    if (!block) return false;
    try {
        if (!pool_blocks) pool_blocks = new std::map<const char *, POOL_BLOCK>;
        pool.blocks.push_back(block);
        try {
            pool_blocks->emplace(block, POOL_BLOCK{block + size, obj});
        } catch (const std::bad_alloc &) {
            pool.blocks.pop_back();
            throw;
        }
    } catch (const std::bad_alloc &) {
        pdms_free(block);  // not in the table, so released
        return false;
    }
    poison(block, size);
    // Without a handler the pages are asked for here, in one request: a fault at each page as it
    // is filled costs the filling more than the request does.
    if (size >= POOL_PREFAULT) pdms_prefault(block, size);
    chain.next = block;
    chain.end = block + size;
    chain.last_size = size;
    return true;
}

// Where a piece of bytes at the given alignment goes when the free room starts at at, and where
// the free room starts after it.
struct PLACE {
    uintptr_t piece, after;
};

static inline PLACE place(uintptr_t at, size_t bytes, size_t align)
{
    align = std::max(align, POOL_ALIGN);
    bytes = std::max(bytes, size_t(1));  // every piece has an address of its own inside its block
    const uintptr_t piece = (at + (align - 1)) & ~uintptr_t(align - 1);
    return PLACE{piece, piece + bytes + POOL_REDZONE};
}

// Whether the newest block of chain holds everything up to the place after a piece at.
static inline bool holds(const POOL_CHAIN &chain, PLACE at)
{
    const uintptr_t end = uintptr_t(chain.end);
    return chain.next && at.piece <= end && at.after - at.piece <= end - at.piece;
}

// Room for bytes at the given alignment from chain, or null.
static inline void *pool_take(const OBJECT *obj, POOL &pool, POOL_CHAIN &chain, size_t bytes, size_t align)
{
    PLACE at = place(uintptr_t(chain.next), bytes, align);
    if (!holds(chain, at)) {
        if (!start_block(obj, pool, chain, std::max(bytes, size_t(1)))) return nullptr;
        at = place(uintptr_t(chain.next), bytes, align);
    }
    chain.next = reinterpret_cast<char *>(at.after);
    unpoison(reinterpret_cast<void *>(at.piece), at.after - at.piece - POOL_REDZONE);
    return reinterpret_cast<void *>(at.piece);
}

// The block holding p, or null.
static const BLOCK_HIT *find_block(const char *p)
{
    for (const BLOCK_HIT &hit : hits)
        if (p >= hit.begin && p < hit.end) return &hit;
    auto it = pool_blocks->upper_bound(p);
    if (it == pool_blocks->begin()) return nullptr;
    --it;
    if (p >= it->second.end) return nullptr;
    BLOCK_HIT &hit = hits[older_hit];
    older_hit ^= 1;
    hit = BLOCK_HIT{it->first, it->second.end, it->second.owner};
    return &hit;
}

size_t pdms_pooled_room(const OBJECT *obj, const void *block)
{
    const char *p = static_cast<const char *>(block);
    if (!p || !pool_blocks || pool_blocks->empty()) return 0;
    const BLOCK_HIT *hit = find_block(p);
    if (!hit || (obj && obj != hit->owner)) return 0;
    size_t room = size_t(hit->end - p);
#if defined(__SANITIZE_ADDRESS__)
    // only the piece itself may be read: it ends where the poisoned bytes begin
    if (const void *poisoned = __asan_region_is_poisoned(const_cast<char *>(p), room))
        room = size_t(static_cast<const char *>(poisoned) - p);
#endif
    return room;
}

void add_pool_blocks(std::vector<BLOCK_SPAN> &spans)
{
    if (!pool_blocks) return;
    for (const auto &[begin, block] : *pool_blocks)
        spans.push_back(BLOCK_SPAN{const_cast<char *>(begin), size_t(block.end - begin)});
}

// Releases the blocks of one pool.
static void release_blocks(const POOL &pool)
{
    for (char *block : pool.blocks) {
        auto it = pool_blocks->find(block);
        unpoison(block, size_t(it->second.end - block));
        pool_blocks->erase(it);
        pdms_free(block);  // no longer in the table, so it is released
    }
}

void pdms_drop_pool(const OBJECT *obj)
{
    // A released block must not be taken for pooled storage by pdms_free.
    hits[0] = hits[1] = BLOCK_HIT();
    last_owner = nullptr;
    last_pool = nullptr;
    if (!pools) return;
    if (obj) {
        auto it = pools->find(obj);
        if (it == pools->end()) return;
        release_blocks(it->second);
        pools->erase(it);
    } else {
        for (const auto &[owner, pool] : *pools) release_blocks(pool);
        *pools = std::unordered_map<const OBJECT *, POOL>();
    }
}

int32_t *alloc_obj_int_list(OBJECT *obj, int32_t count)
{
    POOL *pool = count >= 0 ? pool_of(obj) : nullptr;
    if (!pool) return nullptr;
    return static_cast<int32_t *>(
        pool_take(obj, *pool, pool->lists, size_t(count) * sizeof(int32_t), alignof(int32_t)));
}

INT_LIST_RUN alloc_obj_int_lists(OBJECT *obj, int32_t count, uint32_t max_lists)
{
    INT_LIST_RUN run{nullptr, 0, 0};
    if (max_lists == 0) return run;
    run.first = alloc_obj_int_list(obj, count);
    if (!run.first) return run;
    run.taken = 1;
    // the rest of the block, piece by piece as pool_take places them
    POOL_CHAIN &chain = pool_of(obj)->lists;
    const size_t bytes = size_t(count) * sizeof(int32_t);
    const PLACE second = place(uintptr_t(chain.next), bytes, alignof(int32_t));
    run.stride = size_t(second.piece - uintptr_t(run.first));
    if constexpr (POOL_REDZONE == 0) {
        // without guard bytes to poison between them, the pieces that fit are counted at once
        const size_t piece_bytes = std::max(bytes, size_t(1));
        const uintptr_t end = uintptr_t(chain.end);
        const size_t fit = second.piece + piece_bytes <= end ? (end - piece_bytes - second.piece) / run.stride + 1 : 0;
        run.taken += uint32_t(std::min<size_t>(max_lists - 1, fit));
        chain.next = reinterpret_cast<char *>(uintptr_t(run.first) + size_t(run.taken - 1) * run.stride + piece_bytes);
        return run;
    }
    for (PLACE at = second; run.taken < max_lists && holds(chain, at); run.taken++) {
        chain.next = reinterpret_cast<char *>(at.after);
        unpoison(reinterpret_cast<void *>(at.piece), at.after - at.piece - POOL_REDZONE);
        at = place(uintptr_t(chain.next), bytes, alignof(int32_t));
    }
    return run;
}

void give_back_obj_int_lists(OBJECT *obj, int32_t count, const INT_LIST_RUN &run, uint32_t kept)
{
    POOL *pool = kept > 0 && kept < run.taken ? pool_of(obj) : nullptr;
    if (!pool) return;
    POOL_CHAIN &chain = pool->lists;
    const uintptr_t last_kept = uintptr_t(run.first) + size_t(kept - 1) * run.stride;
    char *next = reinterpret_cast<char *>(place(last_kept, size_t(count) * sizeof(int32_t), alignof(int32_t)).after);
    poison(next, size_t(chain.next - next));
    chain.next = next;
}

// ---------------------------------------------------------------------------------------------
// Copies
//
// add_poly_data and add_int_list give the caller heap blocks of its own; add_element keeps the
// same copies in the object's pool. Both report a failure alike.

static int32_t *fill_list(int32_t *list, int32_t count, const int32_t *src)
{
    // most lists are three or four entries long: copied in place, not by a call
    if (count == 3)
        std::memcpy(list, src, 3 * sizeof(int32_t));
    else if (count == 4)
        std::memcpy(list, src, 4 * sizeof(int32_t));
    else
        std::memcpy(list, src, size_t(count) * sizeof(int32_t));
    return list;
}

static int32_t *copy_int_list(const OBJECT *obj, POOL *pool, int32_t count, const int32_t *src)
{
    if (count < 0 || (count > 0 && !src)) return nullptr;
    size_t bytes = size_t(count) * sizeof(int32_t);
    void *list = pool ? pool_take(obj, *pool, pool->polygons, bytes, alignof(int32_t)) : pdms_malloc(bytes);
    if (!list) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: out of memory ... trying to add %d bytes\n", int(bytes));
        return nullptr;
    }
    return fill_list(static_cast<int32_t *>(list), count, src);
}

int32_t *add_int_list(int32_t count, const int32_t *src) { return copy_int_list(nullptr, nullptr, count, src); }

// A copy that could not be completed leaves nothing behind on the heap; what it took from a pool
// stays there until the object is released.
static POLY_DATA *drop_poly_data(POLY_DATA *p, bool pooled)
{
    if (!pooled) {
        pdms_free(p->vlist);
        pdms_free(p->tvlist);
        pdms_free(p->nlist);
        pdms_free(p);
    }
    return nullptr;
}

// The pooled copy of a polygon whose record and lists all fit in the newest block, with one test
// of the room for all of them: each piece where taking them one by one puts it. Null when they do
// not all fit, or the copy has something to report.
static inline POLY_DATA *copy_in_block(POOL &pool, const POLY_DATA *src)
{
    POOL_CHAIN &chain = pool.polygons;
    // read before any piece is written: the compiler cannot tell the pieces from the source
    const POLY_DATA from = *src;
    const int32_t count = from.nverts;
    if (uint32_t(count - 1) >= uint32_t(MAX_VPE) || !from.vlist || pdms_verbose >= 3) return nullptr;
    const size_t list_bytes = size_t(count) * sizeof(int32_t);
    const int32_t normals = from.flags & POLY_VNORMALS ? count : 1;
    uintptr_t record, vlist, tvlist, nlist, after;
    if constexpr (POOL_REDZONE == 0 && POOL_ALIGN <= alignof(int32_t)) {
        // without guard bytes the lists follow the record, and one another, with nothing between
        record = place(uintptr_t(chain.next), sizeof(POLY_DATA), alignof(POLY_DATA)).piece;
        vlist = record + sizeof(POLY_DATA);
        tvlist = vlist + list_bytes;
        nlist = tvlist + (from.tvlist ? list_bytes : 0);
        after = nlist + (from.nlist ? size_t(normals) * sizeof(int32_t) : 0);
        if (!chain.next || after > uintptr_t(chain.end)) return nullptr;
    } else {
        const PLACE record_at = place(uintptr_t(chain.next), sizeof(POLY_DATA), alignof(POLY_DATA));
        const PLACE vlist_at = place(record_at.after, list_bytes, alignof(int32_t));
        const PLACE tvlist_at = from.tvlist ? place(vlist_at.after, list_bytes, alignof(int32_t)) : vlist_at;
        const PLACE nlist_at =
            from.nlist ? place(tvlist_at.after, size_t(normals) * sizeof(int32_t), alignof(int32_t)) : tvlist_at;
        if (!holds(chain, nlist_at)) return nullptr;
        record = record_at.piece;
        vlist = vlist_at.piece;
        tvlist = tvlist_at.piece;
        nlist = nlist_at.piece;
        after = nlist_at.after;
    }
    chain.next = reinterpret_cast<char *>(after);

    auto list = [](uintptr_t at, int32_t n, const int32_t *list_from) {
        unpoison(reinterpret_cast<void *>(at), size_t(n) * sizeof(int32_t));
        return fill_list(reinterpret_cast<int32_t *>(at), n, list_from);
    };
    unpoison(reinterpret_cast<void *>(record), sizeof(POLY_DATA));
    POLY_DATA *p = reinterpret_cast<POLY_DATA *>(record);
    p->nverts = count;
    p->vlist = list(vlist, count, from.vlist);
    p->tvlist = from.tvlist ? list(tvlist, count, from.tvlist) : nullptr;
    p->nlist = from.nlist ? list(nlist, normals, from.nlist) : nullptr;
    p->smth_grp = from.smth_grp;
    p->flags = from.flags;
    return p;
}

static POLY_DATA *copy_poly_data(OBJECT *obj, const POLY_DATA *src, bool pooled)
{
    if (!src) return nullptr;
    int element = int(obj->num_elems);
    POOL *pool = pooled ? pool_of(obj) : nullptr;
    if (pool)
        if (POLY_DATA *p = copy_in_block(*pool, src)) return p;
    void *record = nullptr;
    if (!pooled)
        record = pdms_malloc(sizeof(POLY_DATA));
    else if (pool)
        record = pool_take(obj, *pool, pool->polygons, sizeof(POLY_DATA), alignof(POLY_DATA));
    if (!record) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, "ERROR: out of memory ... trying to add %d bytes for element #%d\n",
                         int(sizeof(POLY_DATA)), element);
        return nullptr;
    }
    POLY_DATA *p = static_cast<POLY_DATA *>(record);
    p->smth_grp = src->smth_grp;
    p->flags = src->flags;
    p->vlist = p->tvlist = p->nlist = nullptr;

    int32_t count = src->nverts < 0 ? 0 : src->nverts;
    if (count > MAX_VPE) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "ADD_POLY_DATA: element #%d has %d vertices, only %d kept\n", element, count,
                         MAX_VPE);
        count = MAX_VPE;
    }
    p->nverts = count;

    if (count == 0) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "ADD_POLY_DATA: element #%d has 0 vertices\n", element);
        return p;
    }
    if (!(p->vlist = copy_int_list(obj, pool, count, src->vlist))) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR:add_poly_data: cannot add element %d\n", element);
        return drop_poly_data(p, pooled);
    }
    if (src->tvlist && !(p->tvlist = copy_int_list(obj, pool, count, src->tvlist))) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: add_poly_data: cannot add tvlist el#%d\n", element);
        return drop_poly_data(p, pooled);
    }
    if (src->nlist && !(p->nlist = copy_int_list(obj, pool, src->flags & POLY_VNORMALS ? count : 1, src->nlist))) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: add_poly_data: cannot add nlist el#%d\n", element);
        return drop_poly_data(p, pooled);
    }

    if (pdms_verbose >= 3) [[unlikely]] {
        std::fprintf(stderr, "ADD_POLY_DATA: element #%d, %d vertices, flags 0x%02x, vertices:", element,
                     src->nverts, unsigned(src->flags & 0xffu));
        for (int32_t i = 0; i < count; i++) std::fprintf(stderr, " %d", p->vlist[i]);
        std::fprintf(stderr, "\n");
    }
    return p;
}

POLY_DATA *add_poly_data(OBJECT *obj, const POLY_DATA *src) { return copy_poly_data(obj, src, false); }

POLY_DATA *add_obj_poly_data(OBJECT *obj, const POLY_DATA *src)
{
    // the reader's adds: one object, and a polygon that fits in the newest block
    if (src && obj == last_owner && last_pool)
        if (POLY_DATA *p = copy_in_block(*last_pool, src)) return p;
    return copy_poly_data(obj, src, true);
}

// add_polygon_element through add_element, which grows the table or starts a block as needed.
[[gnu::noinline]] static POLY_DATA *add_polygon_by_element(OBJECT *obj, const ELEMENT *e, const POLY_DATA *data)
{
    const uint32_t index = obj->num_elems;
    ELEMENT polygon = *e;
    polygon.type = ELM_POLYGON;
    polygon.poly = const_cast<POLY_DATA *>(data);
    return add_element(obj, &polygon) ? obj->elems[index].poly : nullptr;
}

POLY_DATA *add_polygon_element(OBJECT *obj, const ELEMENT *e, const POLY_DATA *data)
{
    const uint32_t index = obj->num_elems;
    // the reader's adds: room in the table, and a polygon that fits in the newest block
    if (data && index < obj->max_elems && obj->elems && obj == last_owner && last_pool)
        if (POLY_DATA *p = copy_in_block(*last_pool, data)) {
            ELEMENT polygon = *e;
            polygon.type = ELM_POLYGON;
            polygon.poly = p;
            obj->elems[index] = polygon;
            obj->num_elems = index + 1;
            return p;
        }
    return add_polygon_by_element(obj, e, data);
}

// Pooled lists stay in their block until the object is released; pdms_free leaves them alone.
void free_poly_data(POLY_DATA *p)
{
    if (!p) return;
    pdms_free(p->vlist);
    pdms_free(p->tvlist);
    pdms_free(p->nlist);
    p->vlist = p->tvlist = p->nlist = nullptr;
    p->nverts = 0;
}

}  // namespace pdms
