// The stable counting sort that puts the polygons into face-set order, and the keys it sorts
// by. Which face sets there are and what they hold is the scene writer's (iv_ops.cpp).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "iv/face_set_order.h"
#include "iv/line_point_sets.h"
#include "pdms/work_split.h"

namespace iv {

using namespace pdms;

// Below this many elements a sort is done before threads would have started.
static constexpr uint32_t DEFAULT_MIN_SORT = 262144;

// Most buckets of the sort by group and material together; with more, polygons are sorted by
// material and then by group.
static constexpr uint32_t DEFAULT_MAX_PAIR_KEYS = 1 << 16;
static uint32_t max_pair_keys = DEFAULT_MAX_PAIR_KEYS;
static uint32_t min_sort = DEFAULT_MIN_SORT;
static int forced_sort_threads = 0;

void set_parallel_sort(uint32_t min_elems, int threads)
{
    min_sort = min_elems ? min_elems : DEFAULT_MIN_SORT;
    forced_sort_threads = threads;
}

void set_pair_sort(uint32_t max_keys)
{
    max_pair_keys = max_keys ? max_keys : DEFAULT_MAX_PAIR_KEYS;
}

static int sort_threads(uint32_t n)
{
    return n < min_sort ? 1 : forced_sort_threads > 0 ? forced_sort_threads : split_threads(n, min_sort);
}

// Stable counting sort of the polygons in `in` (or of the whole table when in is null) by
// key(index), which gives the bucket of the element at index in 0 .. num_keys-1, or -1 to leave
// it out.
//
// On several threads each takes a contiguous part of the input, counts its keys, and then
// places its polygons from where the parts before it end in each bucket: the order is that of
// one thread. The per-part counts are outside the store's allocator, so that its allocations,
// and where running out of memory stops the sort, are those of one thread; without memory for
// them the sort is done on one thread.
template <class KEY>
static bool bucket_sort(const OBJECT *obj, const uint32_t *in, uint32_t in_count,
                        uint32_t num_keys, KEY key, BUCKETS *out)
{
    BUCKETS start;
    start.order = static_cast<uint32_t *>(pdms_malloc((size_t(num_keys) + 1) * sizeof(uint32_t)));
    if (!start.order)
        return false;
    uint32_t *first = start.order;
    std::memset(first, 0, (size_t(num_keys) + 1) * sizeof(uint32_t));
    const uint32_t n = in ? in_count : obj->num_elems;
    auto index_at = [in](uint32_t i) { return in ? in[i] : i; };

    int threads = sort_threads(n);
    // a part's counts must cost less than its share of the sort
    if (threads > 1 && size_t(num_keys) * size_t(threads) > n)
        threads = 1;
    std::unique_ptr<uint32_t[]> counts;  // part t's count of key k at [t * num_keys + k]
    if (threads > 1)
        counts.reset(new (std::nothrow) uint32_t[size_t(threads) * num_keys]());
    if (!counts)
        threads = 1;
    const uint32_t part = n / uint32_t(threads) + 1;  // split_work's parts begin at its multiples

    uint32_t placed = 0;
    if (threads == 1) {
        // Polygons of one key come in long runs: each run is counted in a register, and its
        // bucket's count in memory is changed once, where one change after another would wait
        // for the last.
        int64_t run_key = -1;
        uint32_t run = 0;
        for (uint32_t i = 0; i < n; i++) {
            const int64_t k = key(index_at(i));
            if (k < 0)
                continue;
            if (k != run_key) {
                if (run_key >= 0)
                    first[run_key + 1] += run;
                run_key = k;
                run = 0;
            }
            run++;
        }
        if (run_key >= 0)
            first[run_key + 1] += run;
        for (uint32_t k = 0; k < num_keys; k++)
            first[k + 1] += first[k];
        placed = first[num_keys];
    } else {
        split_work(n, threads, [&](uint32_t begin, uint32_t end) {
            uint32_t *count = counts.get() + size_t(begin / part) * num_keys;
            for (uint32_t i = begin; i < end; i++) {
                int64_t k = key(index_at(i));
                if (k >= 0)
                    count[k]++;
            }
        });
        // each part's count becomes where its polygons of that key begin
        for (uint32_t k = 0; k < num_keys; k++) {
            for (int t = 0; t < threads; t++) {
                uint32_t &count = counts[size_t(t) * num_keys + k];
                const uint32_t c = count;
                count = placed;
                placed += c;
            }
        }
    }
    out->order = static_cast<uint32_t *>(pdms_malloc((placed ? placed : 1) * sizeof(uint32_t)));
    if (!out->order)
        return false;
    if (threads == 1) {
        // a run's polygons go one after another from where its bucket has come to
        int64_t run_key = -1;
        uint32_t *next = nullptr;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t index = index_at(i);
            const int64_t k = key(index);
            if (k < 0)
                continue;
            if (k != run_key) {
                if (run_key >= 0)
                    first[run_key] = uint32_t(next - out->order);
                run_key = k;
                next = out->order + first[k];
            }
            *next++ = index;
        }
    } else {
        split_work(n, threads, [&](uint32_t begin, uint32_t end) {
            uint32_t *next = counts.get() + size_t(begin / part) * num_keys;
            for (uint32_t i = begin; i < end; i++) {
                uint32_t index = index_at(i);
                int64_t k = key(index);
                if (k >= 0)
                    out->order[next[k]++] = index;
            }
        });
    }
    out->count = placed;
    return true;
}

static bool valid_group(const OBJECT *obj, const ELEMENT &e)
{
    return e.group >= 0 && uint32_t(e.group) < obj->num_group_names;
}

bool uses_buckets(const OBJECT *obj, int group_sep, int mtl_sep)
{
    return group_sep || (mtl_sep && obj->num_materials >= 1);
}

// The sort of the whole table by key_of. Each polygon's record is read once, for its key, which
// the counting and the placing then read back from a table of KEY_TYPE, wide enough for num_keys
// keys and the mark of an element left out; without memory for it they read the records. That
// table is outside the store's allocator, so that the store's allocations are the sort's own.
template <class KEY_TYPE, class KEY>
static bool sort_by_key_table(const OBJECT *obj, uint32_t num_keys, KEY key_of, BUCKETS *order)
{
    constexpr KEY_TYPE LEFT_OUT = KEY_TYPE(-1);
    const uint32_t n = obj->num_elems;
    std::unique_ptr<KEY_TYPE, decltype(&std::free)> keys(
        static_cast<KEY_TYPE *>(std::malloc((n ? n : 1) * sizeof(KEY_TYPE))), &std::free);
    if (!keys)
        return bucket_sort(obj, nullptr, 0, num_keys, [obj, key_of](uint32_t i) {
            return key_of(obj->elems[i]);
        }, order);
    KEY_TYPE *key = keys.get();
    split_work(n, sort_threads(n), [obj, key, key_of](uint32_t begin, uint32_t end) {
        const ELEMENT *elems = obj->elems;
        for (uint32_t i = begin; i < end; i++) {
            const int64_t k = key_of(elems[i]);
            key[i] = k < 0 ? LEFT_OUT : KEY_TYPE(k);
        }
    });
    return bucket_sort(obj, nullptr, 0, num_keys, [key](uint32_t i) {
        const KEY_TYPE k = key[i];
        return k == LEFT_OUT ? int64_t(-1) : int64_t(k);
    }, order);
}

// The sort of the whole table by key_of, with a table of keys as narrow as num_keys allows.
template <class KEY>
static bool sort_by_keys(const OBJECT *obj, uint32_t num_keys, KEY key_of, BUCKETS *order)
{
    if (num_keys < UINT8_MAX)
        return sort_by_key_table<uint8_t>(obj, num_keys, key_of, order);
    if (num_keys < UINT16_MAX)
        return sort_by_key_table<uint16_t>(obj, num_keys, key_of, order);
    return sort_by_key_table<int32_t>(obj, num_keys, key_of, order);
}

// By group and material in one sort, with the pair (group, material) as the key: the order of
// sorting by material and then by group.
template <class KEY>
static bool sort_by_pairs(const OBJECT *obj, KEY grouped_by_material, BUCKETS *order)
{
    const uint32_t materials = obj->num_materials + 1;
    auto pair_key = [obj, materials, grouped_by_material](const ELEMENT &e) -> int64_t {
        const int64_t material = grouped_by_material(e);
        return material < 0 ? -1 : int64_t(e.group) * materials + material;
    };
    return sort_by_keys(obj, obj->num_group_names * materials, pair_key, order);
}

bool sort_face_sets(const OBJECT *obj, int group_sep, int mtl_sep, BUCKETS *order)
{
    const uint32_t M = obj->num_materials;
    // the drawn lines and points take their places beside the polygons of their parts
    const bool lines_points = num_elm_verts(obj) > 0;
    auto drawn = [obj, lines_points](const ELEMENT &e) {
        return e.type == ELM_POLYGON || (lines_points && drawn_line_or_point(obj, uint32_t(&e - obj->elems)));
    };
    auto by_material = [obj, drawn](const ELEMENT &e) -> int64_t {
        return drawn(e) ? int64_t(material_key(obj, e)) : -1;
    };
    auto by_group = [obj, drawn](const ELEMENT &e) -> int64_t {
        return drawn(e) && valid_group(obj, e) ? e.group : -1;
    };
    auto of_element = [obj](auto key) { return [obj, key](uint32_t i) { return key(obj->elems[i]); }; };
    if (group_sep && mtl_sep && M >= 1) {
        auto grouped_by_material = [obj, by_material](const ELEMENT &e) -> int64_t {
            return valid_group(obj, e) ? by_material(e) : -1;
        };
        if (uint64_t(obj->num_group_names) * (M + 1) <= max_pair_keys)
            return sort_by_pairs(obj, grouped_by_material, order);
        BUCKETS materials_first;
        return bucket_sort(obj, nullptr, 0, M + 1, of_element(grouped_by_material), &materials_first) &&
               bucket_sort(obj, materials_first.order, materials_first.count,
                           obj->num_group_names, of_element(by_group), order);
    }
    if (group_sep)
        return sort_by_keys(obj, obj->num_group_names, by_group, order);
    return sort_by_keys(obj, M + 1, by_material, order);
}

}  // namespace iv
