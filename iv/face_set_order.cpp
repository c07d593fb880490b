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

// The counts of num_keys buckets, zeroed, with room after them for their sum: the first of the
// sort's two allocations from the store. Null without memory.
static uint32_t *bucket_counts(uint32_t num_keys, BUCKETS *counts)
{
    counts->order = static_cast<uint32_t *>(pdms_malloc((size_t(num_keys) + 1) * sizeof(uint32_t)));
    if (counts->order)
        std::memset(counts->order, 0, (size_t(num_keys) + 1) * sizeof(uint32_t));
    return counts->order;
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
    uint32_t *first = bucket_counts(num_keys, &start);
    if (!first)
        return false;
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
    uint32_t *first = bucket_counts(num_keys, &start);
    if (!first)
        return false;
    for (uint32_t r = 0; r < num_runs; r++)
        if (runs[r].key != LEFT_OUT)
            first[size_t(runs[r].key) + 1] += ends[r] - runs[r].begin;
    for (uint32_t k = 0; k < num_keys; k++)
        first[k + 1] += first[k];
    const uint32_t placed = first[num_keys];
    out->order = static_cast<uint32_t *>(pdms_malloc((placed ? placed : 1) * sizeof(uint32_t)));
    if (!out->order)
        return false;
    // where each run goes: on several threads each fills its own stretch of the order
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

// The keys of the table's elements as a pass over the records reads them, in parts of `part`
// elements, each part read stretch after stretch from its start. While a part's elements come in
// long runs of one key, as they do where a model is made part after part, only its runs are
// noted; else its keys go into a table of KEY_TYPE, wide enough for the keys and the mark of an
// element left out, the runs so far written out there first. All of it is outside the store's
// allocator, so that the store's allocations are the sort's own.
template <class KEY_TYPE>
class KEY_READING {
public:
    static constexpr KEY_TYPE LEFT_OUT = KEY_TYPE(-1);
    using RUN = KEY_RUN<KEY_TYPE>;

    // False without memory for the table of keys; without memory for the runs every part goes
    // into the table.
    bool make(uint32_t n, int parts)
    {
        this->n = n;
        this->parts = parts;
        part = n / uint32_t(parts) + 1;  // split_work's parts begin at its multiples
        room = most_runs(part);
        keys.reset(static_cast<KEY_TYPE *>(std::malloc((n ? n : 1) * sizeof(KEY_TYPE))));
        runs.reset(new (std::nothrow) RUN[size_t(room) * parts]);
        ends.reset(new (std::nothrow) uint32_t[size_t(room) * parts]);
        state.reset(new (std::nothrow) PART[parts]());
        if (!runs || !ends)
            room = 0;
        return keys && state;
    }

    template <class KEY>
    void read(const OBJECT *obj, KEY key_of, uint32_t begin, uint32_t end)
    {
        const ELEMENT *elems = obj->elems;
        auto key_at = [elems, key_of](uint32_t i) {
            const int64_t k = key_of(elems[i]);
            return k < 0 ? KEY_TYPE(-1) : KEY_TYPE(k);
        };
        PART &own = state[begin / part];
        KEY_TYPE *key = keys.get();
        uint32_t i = begin;
        if (!own.in_table) {
            RUN *run = runs.get() + size_t(begin / part) * room;
            uint32_t count = own.count;
            KEY_TYPE last = count > 0 ? run[count - 1].key : LEFT_OUT;
            for (; i < end; i++) {
                const KEY_TYPE k = key_at(i);
                if (count > 0 && k == last)
                    continue;
                if (count == room)
                    break;
                run[count++] = {i, k};
                last = k;
            }
            own.count = count;
            if (i == end)
                return;
            // too many runs: the keys of those so far written out
            write_out(run, count, i);
            own.in_table = true;
        }
        for (; i < end; i++)
            key[i] = key_at(i);
    }

    // The order from the keys read of the whole table, on threads threads.
    bool sort(const OBJECT *obj, uint32_t num_keys, int threads, BUCKETS *order)
    {
        if (std::none_of(state.get(), state.get() + parts, [](const PART &p) { return p.in_table; })) {
            // the parts' runs one after another, each ending where the next begins
            uint32_t total = 0;
            for (uint32_t t = 0; t < uint32_t(parts) && size_t(t) * part < n; t++) {
                const RUN *own = runs.get() + size_t(t) * room;
                const uint32_t count = state[t].count;
                const uint32_t part_end = uint32_t(std::min(size_t(n), size_t(t + 1) * part));
                for (uint32_t r = 0; r < count; r++) {
                    runs[total] = own[r];
                    ends[total++] = r + 1 < count ? own[r + 1].begin : part_end;
                }
            }
            return sort_runs(runs.get(), ends.get(), total, num_keys, threads, order);
        }
        // the parts that kept their runs write out their keys
        split_work(n, parts, [this](uint32_t begin, uint32_t end) {
            const PART &own = state[begin / part];
            if (!own.in_table)
                write_out(runs.get() + size_t(begin / part) * room, own.count, end);
        });
        KEY_TYPE *key = keys.get();
        return bucket_sort(obj, nullptr, 0, num_keys, [key](uint32_t i) {
            const KEY_TYPE k = key[i];
            return k == LEFT_OUT ? int64_t(-1) : int64_t(k);
        }, order);
    }

private:
    struct PART {
        uint32_t count;  // its runs
        bool in_table;   // its keys are in the table
    };

    // The keys of count runs, the last ending at end, into the table.
    void write_out(const RUN *run, uint32_t count, uint32_t end)
    {
        for (uint32_t r = 0; r < count; r++)
            std::fill(keys.get() + run[r].begin, keys.get() + (r + 1 < count ? run[r + 1].begin : end), run[r].key);
    }

    uint32_t n = 0, part = 1, room = 0;
    int parts = 1;
    std::unique_ptr<KEY_TYPE, decltype(&std::free)> keys{nullptr, &std::free};
    std::unique_ptr<RUN[]> runs;      // part t's from [t * room]
    std::unique_ptr<uint32_t[]> ends; // each run's end, once the parts are read
    std::unique_ptr<PART[]> state;
};

// The sort of the whole table by key_of, each polygon's record read once for its key; without
// memory for the keys the counting and the placing read the records.
template <class KEY_TYPE, class KEY>
static bool sort_by_key_table(const OBJECT *obj, uint32_t num_keys, KEY key_of, BUCKETS *order)
{
    const uint32_t n = obj->num_elems;
    const int threads = sort_threads(n);
    KEY_READING<KEY_TYPE> reading;
    if (!reading.make(n, threads))
        return bucket_sort(obj, nullptr, 0, num_keys, [obj, key_of](uint32_t i) {
            return key_of(obj->elems[i]);
        }, order);
    split_work(n, threads, [&](uint32_t begin, uint32_t end) { reading.read(obj, key_of, begin, end); });
    return reading.sort(obj, num_keys, threads, order);
}

// fn(KEY_TYPE()) with the narrowest type of key that holds num_keys keys and the mark of an
// element left out.
template <class FN>
static bool with_key_type(uint32_t num_keys, FN fn)
{
    if (num_keys < UINT8_MAX)
        return fn(uint8_t());
    if (num_keys < UINT16_MAX)
        return fn(uint16_t());
    return fn(int32_t());
}

// one_key(num_keys, key_of) with the key that the face sets are sorted by in one sort, or
// two_keys(grouped_by_material, by_group) where the pairs of group and material are too many for
// one, and the polygons are sorted by material and then by group. One sort by group and material
// takes the pair (group, material) as the key: the order of sorting by material and then by group.
template <class ONE_KEY, class TWO_KEYS>
static bool by_face_set_key(const OBJECT *obj, int group_sep, int mtl_sep, ONE_KEY one_key, TWO_KEYS two_keys)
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
    if (group_sep && mtl_sep && M >= 1) {
        auto grouped_by_material = [obj, by_material](const ELEMENT &e) -> int64_t {
            return valid_group(obj, e) ? by_material(e) : -1;
        };
        if (uint64_t(obj->num_group_names) * (M + 1) > max_pair_keys)
            return two_keys(grouped_by_material, by_group);
        const uint32_t materials = M + 1;
        auto pair_key = [materials, grouped_by_material](const ELEMENT &e) -> int64_t {
            const int64_t material = grouped_by_material(e);
            return material < 0 ? -1 : int64_t(e.group) * materials + material;
        };
        return one_key(obj->num_group_names * materials, pair_key);
    }
    if (group_sep)
        return one_key(obj->num_group_names, by_group);
    return one_key(M + 1, by_material);
}

// What a pass before the sort has read of its key.
struct KEYS_READ_AHEAD::READING {
    const OBJECT *obj;
    int group_sep, mtl_sep;
    uint32_t n;
    uint32_t read_to = 0;  // the elements before it are read
    bool out_of_step = false;

    READING(const OBJECT *obj, int group_sep, int mtl_sep)
        : obj(obj), group_sep(group_sep), mtl_sep(mtl_sep), n(obj->num_elems) {}
    virtual ~READING() = default;
    virtual void read(uint32_t begin, uint32_t end) = 0;
    virtual bool sort(BUCKETS *order) = 0;

    bool of_whole_table(const OBJECT *of, int group_sep, int mtl_sep) const
    {
        return of == obj && group_sep == this->group_sep && mtl_sep == this->mtl_sep && n == of->num_elems &&
               read_to == n && !out_of_step;
    }
};

template <class KEY_TYPE, class KEY>
struct READING_OF final : KEYS_READ_AHEAD::READING {
    KEY key_of;
    uint32_t num_keys;
    KEY_READING<KEY_TYPE> keys;

    READING_OF(const OBJECT *obj, int group_sep, int mtl_sep, KEY key_of, uint32_t num_keys)
        : READING(obj, group_sep, mtl_sep), key_of(key_of), num_keys(num_keys) {}
    void read(uint32_t begin, uint32_t end) override
    {
        if (begin != read_to || end < begin || end > n) {
            out_of_step = true;
            return;
        }
        keys.read(obj, key_of, begin, end);
        read_to = end;
    }
    bool sort(BUCKETS *order) override { return keys.sort(obj, num_keys, 1, order); }
};

KEYS_READ_AHEAD::KEYS_READ_AHEAD(const OBJECT *obj, int group_sep, int mtl_sep)
{
    if (!uses_buckets(obj, group_sep, mtl_sep) || sort_threads(obj->num_elems) != 1)
        return;
    by_face_set_key(obj, group_sep, mtl_sep, [&](uint32_t num_keys, auto key_of) {
        return with_key_type(num_keys, [&](auto type) {
            using OF = READING_OF<decltype(type), decltype(key_of)>;
            OF *of = new (std::nothrow) OF(obj, group_sep, mtl_sep, key_of, num_keys);
            if (of && of->keys.make(obj->num_elems, 1))
                reading = of;
            else
                delete of;
            return true;
        });
    }, [](auto, auto) { return false; });
}

KEYS_READ_AHEAD::~KEYS_READ_AHEAD()
{
    delete reading;
}

void KEYS_READ_AHEAD::read(void *ahead, uint32_t begin, uint32_t end)
{
    if (READING *reading = static_cast<KEYS_READ_AHEAD *>(ahead)->reading)
        reading->read(begin, end);
}

pdms::ALONG_THE_TABLE KEYS_READ_AHEAD::along()
{
    return {read, this};
}

bool sort_face_sets(const OBJECT *obj, int group_sep, int mtl_sep, BUCKETS *order, KEYS_READ_AHEAD *ahead)
{
    if (ahead && ahead->reading && ahead->reading->of_whole_table(obj, group_sep, mtl_sep))
        return ahead->reading->sort(order);
    auto of_element = [obj](auto key) { return [obj, key](uint32_t i) { return key(obj->elems[i]); }; };
    return by_face_set_key(obj, group_sep, mtl_sep, [&](uint32_t num_keys, auto key_of) {
        return with_key_type(num_keys, [&](auto type) {
            return sort_by_key_table<decltype(type)>(obj, num_keys, key_of, order);
        });
    }, [&](auto grouped_by_material, auto by_group) {
        const uint32_t M = obj->num_materials;
        BUCKETS materials_first;
        return bucket_sort(obj, nullptr, 0, M + 1, of_element(grouped_by_material), &materials_first) &&
               bucket_sort(obj, materials_first.order, materials_first.count,
                           obj->num_group_names, of_element(by_group), order);
    });
}

}  // namespace iv
