// The stable counting sort that puts the polygons into face-set order, and the keys it sorts
// by. Which face sets there are and what they hold is the scene writer's (iv_ops.cpp).
#include <algorithm>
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

// The elements of a part of the table in runs of one key, as the pass over the records meets
// them: a run is where its key first holds, up to the next run or the part's end.
template <class KEY_TYPE>
struct KEY_RUN {
    uint32_t begin;
    KEY_TYPE key;
};

// Runs are kept while a part's elements come in runs of at least this many on average; past
// that its keys go into the table of keys, the runs so far written out there first.
static constexpr uint32_t MEAN_RUN = 32;

static uint32_t most_runs(uint32_t elements)
{
    return elements / MEAN_RUN + 16;
}

// The runs of parts of the table, in table order, each of one key, sorted as the elements of the
// counting sort: counted by key, and each run placed whole from where its bucket has come to.
// The store's allocations, and where running out of memory stops it, are those of bucket_sort.
template <class KEY_TYPE>
static bool sort_runs(const KEY_RUN<KEY_TYPE> *runs, const uint32_t *ends,
                      uint32_t num_runs, uint32_t num_keys, int threads, BUCKETS *out)
{
    constexpr KEY_TYPE LEFT_OUT = KEY_TYPE(-1);
    BUCKETS start;
    start.order = static_cast<uint32_t *>(pdms_malloc((size_t(num_keys) + 1) * sizeof(uint32_t)));
    if (!start.order)
        return false;
    uint32_t *first = start.order;
    std::memset(first, 0, (size_t(num_keys) + 1) * sizeof(uint32_t));
    for (uint32_t r = 0; r < num_runs; r++)
        if (runs[r].key != LEFT_OUT)
            first[size_t(runs[r].key) + 1] += ends[r] - runs[r].begin;
    for (uint32_t k = 0; k < num_keys; k++)
        first[k + 1] += first[k];
    const uint32_t placed = first[num_keys];
    out->order = static_cast<uint32_t *>(pdms_malloc((placed ? placed : 1) * sizeof(uint32_t)));
    if (!out->order)
        return false;
    // where each run goes, kept in ends' place: the runs are placed on several threads, each
    // filling its own stretch of the order
    std::unique_ptr<uint32_t[]> at(new (std::nothrow) uint32_t[num_runs ? num_runs : 1]);
    if (!at)
        threads = 1;
    uint32_t *order = out->order;
    if (threads == 1) {
        for (uint32_t r = 0; r < num_runs; r++) {
            if (runs[r].key == LEFT_OUT)
                continue;
            uint32_t *next = order + first[runs[r].key];
            for (uint32_t i = runs[r].begin; i < ends[r]; i++)
                *next++ = i;
            first[runs[r].key] = uint32_t(next - order);
        }
    } else {
        for (uint32_t r = 0; r < num_runs; r++) {
            if (runs[r].key == LEFT_OUT)
                continue;
            at[r] = first[runs[r].key];
            first[runs[r].key] += ends[r] - runs[r].begin;
        }
        split_work(placed, threads, [&](uint32_t begin, uint32_t end) {
            for (uint32_t r = 0; r < num_runs; r++) {
                if (runs[r].key == LEFT_OUT)
                    continue;
                const uint32_t from = std::max(begin, at[r]);
                const uint32_t to = std::min(end, at[r] + (ends[r] - runs[r].begin));
                for (uint32_t j = from; j < to; j++)
                    order[j] = runs[r].begin + (j - at[r]);
            }
        });
    }
    out->count = placed;
    return true;
}

// The sort of the whole table by key_of. Each polygon's record is read once, for its key. While
// the elements come in long runs of one key, as they do where a model is made part after part,
// only the runs are noted and sorted whole; else the keys go into a table of KEY_TYPE, wide
// enough for num_keys keys and the mark of an element left out, which the counting and the
// placing then read back; without memory for it they read the records. The runs and that table
// are outside the store's allocator, so that the store's allocations are the sort's own.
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
    const int threads = sort_threads(n);
    const uint32_t part = n / uint32_t(threads) + 1;  // split_work's parts begin at its multiples
    // part t's runs from [t * room], its run count at num_runs[t], or past room once it wrote
    // its keys; each run's end in ends, filled in once the parts are done
    const uint32_t room = most_runs(part);
    using RUN = KEY_RUN<KEY_TYPE>;
    std::unique_ptr<RUN[]> runs(new (std::nothrow) RUN[size_t(room) * threads]);
    std::unique_ptr<uint32_t[]> num_runs(new (std::nothrow) uint32_t[threads]());
    std::unique_ptr<uint32_t[]> ends(new (std::nothrow) uint32_t[size_t(room) * threads]);
    const bool with_runs = runs && num_runs && ends;
    split_work(n, threads, [&](uint32_t begin, uint32_t end) {
        const ELEMENT *elems = obj->elems;
        auto key_at = [elems, key_of](uint32_t i) {
            const int64_t k = key_of(elems[i]);
            return k < 0 ? KEY_TYPE(-1) : KEY_TYPE(k);
        };
        uint32_t i = begin;
        if (with_runs) {
            RUN *own = runs.get() + size_t(begin / part) * room;
            uint32_t count = 0;
            KEY_TYPE last = LEFT_OUT;
            for (; i < end; i++) {
                const KEY_TYPE k = key_at(i);
                if (count > 0 && k == last)
                    continue;
                if (count == room)
                    break;
                own[count++] = {i, k};
                last = k;
            }
            num_runs[begin / part] = i < end ? room + 1 : count;
            if (i == end)
                return;
            // too many runs: the keys of those so far written out
            for (uint32_t r = 0; r < count; r++)
                std::fill(key + own[r].begin, key + (r + 1 < count ? own[r + 1].begin : i), own[r].key);
        }
        for (; i < end; i++)
            key[i] = key_at(i);
    });
    if (with_runs && std::all_of(num_runs.get(), num_runs.get() + threads, [room](uint32_t c) { return c <= room; })) {
        // the parts' runs one after another, each ending where the next begins
        uint32_t total = 0;
        for (int t = 0; t < threads && size_t(t) * part < n; t++) {
            const RUN *own = runs.get() + size_t(t) * room;
            const uint32_t part_end = std::min(n, uint32_t(t + 1) * part);
            for (uint32_t r = 0; r < num_runs[t]; r++) {
                runs[total] = own[r];
                ends[total++] = r + 1 < num_runs[t] ? own[r + 1].begin : part_end;
            }
        }
        return sort_runs(runs.get(), ends.get(), total, num_keys, threads, order);
    }
    if (with_runs) {
        // the parts that kept their runs write out their keys
        split_work(n, threads, [&](uint32_t begin, uint32_t end) {
            const uint32_t count = num_runs[begin / part];
            if (count > room)
                return;
            const RUN *own = runs.get() + size_t(begin / part) * room;
            for (uint32_t r = 0; r < count; r++)
                std::fill(key + own[r].begin, key + (r + 1 < count ? own[r + 1].begin : end), own[r].key);
        });
    }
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
