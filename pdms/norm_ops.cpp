// Normals for polygons that carry no vertex normals: one face normal each, or with smoothing,
// normals averaged over the polygons of a smoothing group that share a vertex.
#include "pdms/normals_along.h"
#include "pdms/page_helper.h"
#include "pdms/pdms.h"
#include "pdms/pooled_lists.h"
#include "pdms/prefault.h"
#include "pdms/unit_normals.h"
#include "pdms/work_split.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace pdms {

static void newell_sum(const int32_t *vlist, int32_t count, const VERTEX *verts, VECTOR *sum);

static bool needs_normals(const ELEMENT &e)
{
    return e.type == ELM_POLYGON && e.poly && !(e.poly->flags & POLY_VNORMALS);
}

// A degenerate polygon, one outside the vertex table, or one whose coordinates are so large that
// the sum overflows has no usable direction; it faces +z.
static VECTOR face_normal(const OBJECT *obj, const ELEMENT *e)
{
    VECTOR n;
    double length = calc_normal(obj, e, &n);
    if (length == 0.0 || !std::isfinite(length)) n = {0.0f, 0.0f, 1.0f};
    return n;
}

// One term of Newell's sum: the edge from p to q.
static inline void add_edge_term(const VERTEX &p, const VERTEX &q, float *x, float *y, float *z)
{
    *x += (p.y - q.y) * (p.z + q.z);
    *y += (p.z - q.z) * (p.x + q.x);
    *z += (p.x - q.x) * (p.y + q.y);
}

// Newell's sum of a polygon whose normal the passes compute, inline: the same operations in the
// same order as calc_normal, with a triangle's three edges written out; +z, whose unit normal is
// itself, for a polygon without usable vertices. unit_normal of it is that polygon's face_normal,
// bit for bit.
static inline VECTOR polygon_sum(const VERTEX *verts, uint32_t num_verts, const POLY_DATA &p)
{
    constexpr VECTOR up{0.0f, 0.0f, 1.0f};
    const int32_t count = p.nverts;
    const int32_t *vlist = p.vlist;
    if (count <= 0 || !vlist) return up;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    if (count == 3) {
        const uint32_t a = uint32_t(vlist[0]), b = uint32_t(vlist[1]), c = uint32_t(vlist[2]);
        if (a >= num_verts || b >= num_verts || c >= num_verts) return up;
        add_edge_term(verts[a], verts[b], &x, &y, &z);
        add_edge_term(verts[b], verts[c], &x, &y, &z);
        add_edge_term(verts[c], verts[a], &x, &y, &z);
    } else {
        for (int32_t k = 0; k < count; k++)
            if (uint32_t(vlist[k]) >= num_verts) return up;
        for (int32_t k = 1; k < count; k++) add_edge_term(verts[vlist[k - 1]], verts[vlist[k]], &x, &y, &z);
        add_edge_term(verts[vlist[count - 1]], verts[vlist[0]], &x, &y, &z);
    }
    return VECTOR{x, y, z};
}

// Replaces the polygon's normal list with list; with per_vertex the list holds one index per
// vertex.
static void set_nlist(POLY_DATA *p, int32_t *list, bool per_vertex)
{
    if (p->nlist) pdms_free(p->nlist);
    p->nlist = list;
    if (per_vertex)
        p->flags |= POLY_VNORMALS;
    else
        p->flags &= ~POLY_VNORMALS;
}

// Appends the polygon's face normal and gives it a one-entry list that refers to it. 0 when the
// table or the list could not be had: the polygon is then left without a list.
static int give_face_normal(OBJECT *obj, ELEMENT *e)
{
    VECTOR n = face_normal(obj, e);
    if (!add_normal(obj, &n)) return 0;
    set_nlist(e->poly, nullptr, false);
    int32_t *nlist = alloc_obj_int_list(obj, 1);
    if (!nlist) return 0;
    nlist[0] = int32_t(obj->num_norms - 1);
    set_nlist(e->poly, nlist, false);
    return 1;
}

// Objects of at least this many elements have their face normals computed on several threads.
static constexpr uint32_t PARALLEL_NORMALS = 1 << 16;
static uint32_t parallel_normals = PARALLEL_NORMALS;
static int normal_threads = 0;

void set_parallel_normals(uint32_t min_elems, int threads)
{
    parallel_normals = min_elems ? min_elems : PARALLEL_NORMALS;
    normal_threads = threads;
}

static int threads_for(const OBJECT *obj)
{
    // the traces of every add are written one by one, in order
    if (pdms_verbose >= 3 || obj->num_elems < parallel_normals) return 1;
    return normal_threads > 0 ? normal_threads : split_threads(obj->num_elems, 0);
}

// The polygons that need a normal, numbered in table order, have their places in the normals
// table after its normals, and their lists in runs that alloc_obj_int_lists hands out. A run
// holds the lists of the polygons from number first on.
struct LISTS_FROM {
    uint32_t     first;
    INT_LIST_RUN run;
};

// Settles the places and lists of count polygons on this thread, the table grown and the lists'
// blocks started just where the adds one by one would, so that a failure stops at the same
// polygon with the same messages. Returns how many are settled; *unlisted tells that the next
// one has its place but no list. runs has room for every run.
static uint32_t settle_normals(OBJECT *obj, uint32_t count, std::vector<LISTS_FROM> *runs, bool *unlisted)
{
    *unlisted = false;
    uint32_t j = 0;
    while (j < count) {
        if ((obj->num_norms >= obj->max_norms || !obj->norms) && !realloc_norms(obj)) return j;
        const INT_LIST_RUN run = alloc_obj_int_lists(obj, 1, std::min(obj->max_norms - obj->num_norms, count - j));
        if (run.taken == 0) {
            obj->num_norms++;
            *unlisted = true;
            return j;
        }
        LISTS_FROM *last = runs->empty() ? nullptr : &runs->back();
        if (last && reinterpret_cast<char *>(run.first) ==
                        reinterpret_cast<char *>(last->run.first) + size_t(last->run.taken) * last->run.stride) {
            last->run.taken += run.taken;
        } else {
            assert(runs->size() < runs->capacity());
            runs->push_back({j, run});
        }
        obj->num_norms += run.taken;
        j += run.taken;
    }
    return j;
}

// The list of polygon number j; *r is the run of an earlier one, or 0.
static int32_t *list_of(const std::vector<LISTS_FROM> &runs, uint32_t j, size_t *r)
{
    while (runs[*r].first + runs[*r].run.taken <= j) ++*r;
    const LISTS_FROM &from = runs[*r];
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(from.run.first) + size_t(j - from.first) * from.run.stride);
}

static constexpr int NOT_IN_BULK = INT32_MIN;

// gen_single_normals in three passes: the polygons that need a normal are counted, their places
// and lists settled on this thread, and then each gets its list and its normal, on several
// threads for a large object. NOT_IN_BULK, with nothing changed, when a polygon that needs a
// normal already has a list, whose release the adds one by one make in their order.
static int bulk_single_normals(OBJECT *obj, int threads, int32_t *most_corners, ONCE_SETTLED once_settled)
{
    const uint32_t n = obj->num_elems;
    const uint32_t part = n / uint32_t(threads) + 1;  // split_work's parts begin at its multiples
    std::vector<uint32_t> before;  // per part: the polygons that need a normal in the parts before
    std::vector<uint8_t> listed;
    std::vector<int32_t> most;  // per part: the most corners of its polygons
    std::vector<LISTS_FROM> runs;
    try {
        before.assign(size_t(threads) + 1, 0);
        listed.assign(size_t(threads), 0);
        most.assign(size_t(threads), 0);
    } catch (const std::bad_alloc &) {
        return NOT_IN_BULK;
    }
    // Elements may share one record, as element copies do: the last of them in table order keeps
    // its list. On several threads each element marks its record with its own address while
    // counting, and one that finds another's mark there, then or when it comes to fill it in,
    // has the records put right in table order on this thread at the end.
    std::atomic<bool> shared{false};
    auto mark_of = [obj](uint32_t i) { return reinterpret_cast<int32_t *>(&obj->elems[i]); };
    auto is_mark = [obj, n](const int32_t *list) {
        const uintptr_t at = uintptr_t(list), elems = uintptr_t(obj->elems);
        return at >= elems && at < elems + size_t(n) * sizeof(ELEMENT);
    };
    split_work(n, threads, [&](uint32_t begin, uint32_t end) {
        uint32_t count = 0;
        bool any_list = false;
        int32_t corners = 0;
        for (uint32_t i = begin; i < end; i++) {
            const ELEMENT &e = obj->elems[i];
            if (e.type == ELM_POLYGON && e.poly) corners = std::max(corners, e.poly->nverts);
            if (!needs_normals(e)) continue;
            count++;
            if (threads == 1) {
                any_list |= e.poly->nlist != nullptr;
                continue;
            }
            std::atomic_ref<int32_t *> list(e.poly->nlist);
            int32_t *had = list.load(std::memory_order_relaxed);
            if (had && !is_mark(had)) {
                any_list = true;
                continue;
            }
            if (had) shared.store(true, std::memory_order_relaxed);
            list.store(mark_of(i), std::memory_order_relaxed);
        }
        before[begin / part + 1] = count;
        listed[begin / part] = any_list;
        most[begin / part] = corners;
    });
    // the marks taken off the records that a pass stopped short of, or all of them
    auto unmark = [&](uint32_t from) {
        if (threads == 1) return;
        for (uint32_t i = 0, j = 0; i < n; i++) {
            ELEMENT &e = obj->elems[i];
            if (!needs_normals(e)) continue;
            if (j++ >= from && is_mark(e.poly->nlist)) e.poly->nlist = nullptr;
        }
    };
    for (int t = 0; t < threads; t++) {
        if (listed[size_t(t)]) {
            unmark(0);
            return NOT_IN_BULK;
        }
        before[size_t(t) + 1] += before[size_t(t)];
    }
    const uint32_t count = before[size_t(threads)];
    try {
        // a run ends where a block does: blocks double from a few pages up to megabytes
        runs.reserve(count / 1024 + 64);
    } catch (const std::bad_alloc &) {
        unmark(0);
        return NOT_IN_BULK;
    }

    const uint32_t base = obj->num_norms;
    bool unlisted;
    uint32_t settled;
    {
        const PREFAULT_HOLD faulted_in_by_the_threads(threads > 1);
        settled = settle_normals(obj, count, &runs, &unlisted);
    }
    const uint32_t reached = settled + unlisted;
    if (settled == count && once_settled.call)
        once_settled.call(once_settled.work, *std::max_element(most.begin(), most.end()));

    split_work(n, threads, [&](uint32_t begin, uint32_t end) {
        uint32_t j = before[begin / part];
        size_t r = 0;
        for (uint32_t i = begin; i < end && j < reached; i++) {
            ELEMENT &e = obj->elems[i];
            if (!needs_normals(e)) continue;
            int32_t *list = nullptr;
            if (j < settled) {
                list = list_of(runs, j, &r);
                list[0] = int32_t(base + j);
            }
            if (threads == 1) {
                e.poly->nlist = list;
            } else {
                std::atomic_ref<int32_t *> cell(e.poly->nlist);
                if (cell.load(std::memory_order_relaxed) != mark_of(i)) shared.store(true, std::memory_order_relaxed);
                cell.store(list, std::memory_order_relaxed);
            }
            obj->norms[base + j] = unit_normal(polygon_sum(obj->verts, obj->num_verts, *e.poly));
            j++;
        }
    });
    if (reached < count) unmark(reached);
    if (shared.load()) {
        size_t r = 0;
        for (uint32_t i = 0, j = 0; i < n && j < reached; i++) {
            ELEMENT &e = obj->elems[i];
            if (!needs_normals(e)) continue;
            e.poly->nlist = j < settled ? list_of(runs, j, &r) : nullptr;
            j++;
        }
    }
    if (settled < count) return -int(obj->num_norms);
    *most_corners = *std::max_element(most.begin(), most.end());
    return int(obj->num_norms);
}

// The normals one polygon at a time from element first on, each add tracing itself.
static int single_normals_one_by_one(OBJECT *obj, uint32_t first)
{
    for (uint32_t i = first; i < obj->num_elems; i++) {
        ELEMENT *e = &obj->elems[i];
        if (!needs_normals(*e)) continue;
        if (!give_face_normal(obj, e)) return -int(obj->num_norms);
    }
    return int(obj->num_norms);
}

// Normals the one pass scales to unit length at a time: few enough to be scaled while the
// cache still holds them.
static constexpr uint32_t SCALED_AT_ONCE = 32;

// Elements the one pass hands to the work carried along at a time: few enough that it finds
// them in cache.
static constexpr uint32_t ELEMENTS_ALONG = 512;

// gen_single_normals on this thread in one pass: each polygon in turn gets what the adds one by
// one give it, its normal written into the table and its list taken from a run, which the lists
// it did not use are given back from. The first polygon that already has a list, which the adds
// one by one release, hands the rest over to them. The table takes each polygon's sum, which is
// scaled to its normal a stretch at a time, before anything else can read it.
static int single_normals_in_one_pass(OBJECT *obj, int32_t *most_corners, ALONG_THE_TABLE along)
{
    const uint32_t n = obj->num_elems;
    ELEMENT *const elems = obj->elems;
    const VERTEX *const verts = obj->verts;
    const uint32_t num_verts = obj->num_verts;
    // The table's fields are kept here, where the stores of lists cannot be taken to change
    // them, and written back before anything else reads them.
    VECTOR *norms = obj->norms;
    uint32_t num_norms = obj->num_norms, max_norms = obj->max_norms;
    uint32_t unscaled = num_norms;  // the first entry that still holds a sum
    auto scale = [&] {
        scale_to_unit(norms + unscaled, num_norms - unscaled);
        unscaled = num_norms;
        obj->num_norms = num_norms;
    };
    INT_LIST_RUN run{nullptr, 0, 0};
    uint32_t used = 0;
    int32_t most = 0;
    for (uint32_t from = 0; from < n;) {
        const uint32_t to = n - from > ELEMENTS_ALONG ? from + ELEMENTS_ALONG : n;
        for (uint32_t i = from; i < to; i++) {
            ELEMENT &e = elems[i];
            if (!needs_normals(e)) {
                if (e.type == ELM_POLYGON && e.poly) most = std::max(most, e.poly->nverts);
                continue;
            }
            POLY_DATA &p = *e.poly;
            most = std::max(most, p.nverts);
            if (p.nlist) {
                scale();
                give_back_obj_int_lists(obj, 1, run, used);
                return single_normals_one_by_one(obj, i);
            }
            if (num_norms >= max_norms || !norms) {
                scale();
                if (!realloc_norms(obj)) {
                    give_back_obj_int_lists(obj, 1, run, used);
                    return -int(num_norms);
                }
                norms = obj->norms;
                max_norms = obj->max_norms;
            }
            norms[num_norms++] = polygon_sum(verts, num_verts, p);
            if (num_norms - unscaled == SCALED_AT_ONCE) scale();
            if (used == run.taken) {
                run = alloc_obj_int_lists(obj, 1, n - i);
                used = 0;
                if (run.taken == 0) {
                    scale();
                    return -int(num_norms);
                }
            }
            int32_t *list = reinterpret_cast<int32_t *>(reinterpret_cast<char *>(run.first) + size_t(used++) * run.stride);
            list[0] = int32_t(num_norms - 1);
            p.nlist = list;
        }
        if (along.read) along.read(along.work, from, to);
        from = to;
    }
    scale();
    give_back_obj_int_lists(obj, 1, run, used);
    *most_corners = most;
    return int(num_norms);
}

int gen_single_normals(OBJECT *obj, int32_t *most_corners, ALONG_THE_TABLE along, ONCE_SETTLED settled)
{
    *most_corners = -1;
    if (pdms_verbose < 3) {
        const int threads = threads_for(obj);
        // Most of the pass on one thread is the wait for fresh pages of the table and the lists:
        // a second processor that asks for them ahead halves it, more than sharing the polygons
        // out, which takes a pass of its own to count them, would.
        if (threads <= 2) {
            const PAGE_FILLER pages_asked_for_ahead(threads == 2);
            return single_normals_in_one_pass(obj, most_corners, along);
        }
        const int done = bulk_single_normals(obj, threads, most_corners, settled);
        if (done != NOT_IN_BULK) return done;
    }
    return single_normals_one_by_one(obj, 0);
}

int gen_single_normals(OBJECT *obj, int32_t *most_corners, ALONG_THE_TABLE along)
{
    return gen_single_normals(obj, most_corners, along, ONCE_SETTLED{nullptr, nullptr});
}

int gen_single_normals(OBJECT *obj, int32_t *most_corners)
{
    return gen_single_normals(obj, most_corners, ALONG_THE_TABLE{nullptr, nullptr});
}

int gen_single_normals(OBJECT *obj)
{
    int32_t most_corners;
    return gen_single_normals(obj, &most_corners);
}

// ---------------------------------------------------------------------------------------------
// Smooth normals
//
// A corner's normal belongs to the pair of its vertex and its polygon's smoothing group. Each
// vertex heads a short chain of the pairs it is in (usually one), so a corner finds its pair
// without searching, and the work stays linear in the number of corners. Pairs are numbered as
// they are met, polygons in table order and corners in list order: the order of first use.

struct SMOOTH_PAIR {
    int32_t group;
    int32_t next;   // the vertex's next pair, or -1
    VECTOR  sum;    // sum of the unnormalised face normals of the group's polygons at the vertex
    int32_t last;   // while summing: the polygon added last; then the pair's normal, or -1
};

struct SMOOTH_PAIRS {
    int32_t     *head;  // per vertex: its first pair, or -1
    SMOOTH_PAIR *pairs;
    uint32_t     num_pairs, max_pairs;
};

static void release_pairs(SMOOTH_PAIRS *t)
{
    pdms_free(t->head);
    pdms_free(t->pairs);
}

// Smoothed: a polygon of a group other than 0 whose vertices all lie in the vertex table (one
// outside it has no normal of its own to share).
static int32_t smooth_group(const OBJECT *obj, const ELEMENT &e, int one_surface)
{
    const POLY_DATA *p = e.poly;
    int32_t group = one_surface ? 1 : p->smth_grp;
    if (group == 0 || p->nverts <= 0 || !p->vlist) return 0;
    for (int32_t k = 0; k < p->nverts; k++)
        if (p->vlist[k] < 0 || uint32_t(p->vlist[k]) >= obj->num_verts) return 0;
    return group;
}

static int32_t find_pair(const SMOOTH_PAIRS *t, int32_t vertex, int32_t group)
{
    int32_t at = t->head[vertex];
    while (at >= 0 && t->pairs[at].group != group) at = t->pairs[at].next;
    return at;
}

// The pair of vertex and group, made when it is new; -1 when there is no room for it.
static int32_t take_pair(SMOOTH_PAIRS *t, int32_t vertex, int32_t group)
{
    int32_t at = find_pair(t, vertex, group);
    if (at >= 0) return at;
    if (t->num_pairs == t->max_pairs) {
        if (t->max_pairs >= uint32_t(INT32_MAX) / 2) return -1;
        uint32_t max_pairs = t->max_pairs + t->max_pairs / 2 + 16;
        void *pairs = pdms_realloc(t->pairs, size_t(max_pairs) * sizeof(SMOOTH_PAIR));
        if (!pairs) return -1;
        t->pairs = static_cast<SMOOTH_PAIR *>(pairs);
        t->max_pairs = max_pairs;
    }
    at = int32_t(t->num_pairs++);
    t->pairs[at] = {group, t->head[vertex], {0.0f, 0.0f, 0.0f}, -1};
    t->head[vertex] = at;
    return at;
}

// The unnormalised normals of the smoothed polygons among elements [first, first + count) into
// sums, on several threads.
static void sum_polygons(const OBJECT *obj, int one_surface, uint32_t first, uint32_t count, int threads,
                         VECTOR *sums)
{
    split_work(count, threads, [=](uint32_t begin, uint32_t end) {
        for (uint32_t k = begin; k < end; k++) {
            const ELEMENT &e = obj->elems[first + k];
            if (needs_normals(e) && smooth_group(obj, e, one_surface) != 0)
                newell_sum(e.poly->vlist, e.poly->nverts, obj->verts, &sums[k]);
        }
    });
}

// Polygons whose normals are summed ahead on several threads, this many at a time.
static constexpr uint32_t SUM_WINDOW = 1 << 18;

// Adds each smoothed polygon's unnormalised normal to the pairs of its corners, polygons in
// table order; a polygon that names a vertex twice counts once there. 0 when memory ran out.
// With threads, the polygons' normals are computed ahead a window at a time; the sums over the
// pairs are made in table order all the same.
static int sum_pairs(const OBJECT *obj, int one_surface, int threads, SMOOTH_PAIRS *t)
{
    // outside the store's allocations: without it the pass runs as on one thread
    VECTOR *sums = nullptr;
    if (threads > 1) sums = static_cast<VECTOR *>(std::malloc(sizeof(VECTOR) * SUM_WINDOW));
    struct RELEASE {
        VECTOR *sums;
        ~RELEASE() { std::free(sums); }
    } release{sums};
    uint32_t window_start = 0, window_end = 0;
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        if (!needs_normals(e)) continue;
        int32_t group = smooth_group(obj, e, one_surface);
        if (group == 0) continue;
        if (sums && i >= window_end) {
            const uint32_t count = std::min(SUM_WINDOW, obj->num_elems - i);
            sum_polygons(obj, one_surface, i, count, threads, sums);
            window_start = i;
            window_end = i + count;
        }

        if (!t->head) {
            t->head = static_cast<int32_t *>(pdms_malloc(size_t(obj->num_verts) * sizeof(int32_t)));
            if (!t->head) return 0;
            for (uint32_t v = 0; v < obj->num_verts; v++) t->head[v] = -1;
            // most models have about one pair per vertex
            t->max_pairs = obj->num_verts;
            t->pairs = static_cast<SMOOTH_PAIR *>(pdms_malloc(size_t(t->max_pairs) * sizeof(SMOOTH_PAIR)));
            if (!t->pairs) return 0;
        }

        const POLY_DATA *p = e.poly;
        VECTOR n;
        if (sums)
            n = sums[i - window_start];
        else
            newell_sum(p->vlist, p->nverts, obj->verts, &n);
        for (int32_t k = 0; k < p->nverts; k++) {
            int32_t at = take_pair(t, p->vlist[k], group);
            if (at < 0) return 0;
            SMOOTH_PAIR &pair = t->pairs[at];
            if (pair.last == int32_t(i)) continue;
            pair.last = int32_t(i);
            pair.sum.x += n.x;
            pair.sum.y += n.y;
            pair.sum.z += n.z;
        }
    }
    return 1;
}

// Appends the normal of every pair whose sum has a direction, in the order of first use; the
// others get -1 and their corners take their polygon's face normal. 0 when the table is full.
static int append_pair_normals(OBJECT *obj, int threads, SMOOTH_PAIRS *t)
{
    if (threads > 1) {
        // the normals normalised on several threads, in place; -2 marks those with a direction
        split_work(t->num_pairs, threads, [t](uint32_t begin, uint32_t end) {
            for (uint32_t at = begin; at < end; at++) {
                SMOOTH_PAIR &pair = t->pairs[at];
                double length = normalize_vector(&pair.sum);
                pair.last = length == 0.0 || !std::isfinite(length) ? -1 : -2;
            }
        });
        for (uint32_t at = 0; at < t->num_pairs; at++) {
            SMOOTH_PAIR &pair = t->pairs[at];
            if (pair.last == -1) continue;
            if (!add_normal(obj, &pair.sum)) return 0;
            pair.last = int32_t(obj->num_norms - 1);
        }
        return 1;
    }
    for (uint32_t at = 0; at < t->num_pairs; at++) {
        SMOOTH_PAIR &pair = t->pairs[at];
        pair.last = -1;
        VECTOR n = pair.sum;
        double length = normalize_vector(&n);
        if (length == 0.0 || !std::isfinite(length)) continue;
        if (!add_normal(obj, &n)) return 0;
        pair.last = int32_t(obj->num_norms - 1);
    }
    return 1;
}

// Gives a smoothed polygon one normal index per corner: its pair's normal, or its own face
// normal, appended at the first corner that needs it.
static int give_smooth_normals(OBJECT *obj, ELEMENT *e, int32_t group, const SMOOTH_PAIRS *t)
{
    POLY_DATA *p = e->poly;
    int32_t *nlist = alloc_obj_int_list(obj, p->nverts);
    if (!nlist) return 0;
    int32_t own = -1;
    for (int32_t k = 0; k < p->nverts; k++) {
        int32_t normal = t->pairs[find_pair(t, p->vlist[k], group)].last;
        if (normal < 0) {
            if (own < 0) {
                VECTOR n = face_normal(obj, e);
                if (!add_normal(obj, &n)) return 0;
                own = int32_t(obj->num_norms - 1);
            }
            normal = own;
        }
        nlist[k] = normal;
    }
    set_nlist(p, nlist, true);
    return 1;
}

int gen_smooth_normals(OBJECT *obj, int one_surface)
{
    SMOOTH_PAIRS t{nullptr, nullptr, 0, 0};
    const int threads = threads_for(obj);
    if (!sum_pairs(obj, one_surface, threads, &t) || !append_pair_normals(obj, threads, &t)) {
        release_pairs(&t);
        return -int(obj->num_norms);
    }

    // every polygon without vertex normals in table order: the face normals follow the smooth
    // ones in that order
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        ELEMENT *e = &obj->elems[i];
        if (!needs_normals(*e)) continue;
        int32_t group = smooth_group(obj, *e, one_surface);
        int done = group != 0 ? give_smooth_normals(obj, e, group, &t) : give_face_normal(obj, e);
        if (!done) {
            release_pairs(&t);
            return -int(obj->num_norms);
        }
    }
    release_pairs(&t);
    return int(obj->num_norms);
}

// ---------------------------------------------------------------------------------------------
// Face normals

double calc_normal(const OBJECT *obj, const ELEMENT *e, VECTOR *normal)
{
    if (e->type != ELM_POLYGON) return 0.0;

    // The reader does not hold face indices against the table sizes; such a polygon, like one
    // without vertex data, has no normal of its own.
    const POLY_DATA *p = e->poly;
    if (!p || p->nverts <= 0 || !p->vlist) {
        vector_default(normal);
        return 0.0;
    }
    for (int32_t k = 0; k < p->nverts; k++) {
        if (p->vlist[k] < 0 || uint32_t(p->vlist[k]) >= obj->num_verts) {
            vector_default(normal);
            return 0.0;
        }
    }
    return calc_norm(p->vlist, p->nverts, obj->verts, normal);
}

double calc_norm(const int32_t *vlist, int32_t count, const VERTEX *verts, VECTOR *normal)
{
    if (count <= 0) {
        vector_default(normal);
        return 0.0;
    }
    newell_sum(vlist, count, verts, normal);
    return normalize_vector(normal);
}

// Newell's method; the length of the sum is twice the polygon's area. Every difference, sum and
// product is rounded to single precision and the components are summed edge by edge in polygon
// order: the normals are reproducible bit for bit. count is at least 1.
static void newell_sum(const int32_t *vlist, int32_t count, const VERTEX *verts, VECTOR *sum)
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    for (int32_t i = 1; i < count; i++) add_edge_term(verts[vlist[i - 1]], verts[vlist[i]], &x, &y, &z);
    add_edge_term(verts[vlist[count - 1]], verts[vlist[0]], &x, &y, &z);  // last vertex to first
    sum->x = x;
    sum->y = y;
    sum->z = z;
}

}  // namespace pdms
