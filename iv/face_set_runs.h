// The runs of the face-set order, each the elements of one part or of one group's parts: walked
// one by one, or written with the consecutive short runs handed to the workers together
// (parallel_output.h), so that a scene of many small face sets is formatted on several threads
// too. The bytes are those of one thread.
#ifndef IV_FACE_SET_RUNS_H
#define IV_FACE_SET_RUNS_H

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "iv/index_lists.h"
#include "iv/line_point_sets.h"
#include "iv/parallel_output.h"
#include "pdms/pdms.h"

namespace iv {

// Whether the scene being written may hand its face sets to the workers: they print no
// warnings and note no texture images then, so their writing depends on nothing done before.
inline bool face_sets_to_workers = false;

// The end of the run of key(element) that starts at first. The elements of one key come
// together in the face-set order, so the end is found by steps that double while the key holds
// and then by halving, and the elements of a long run are not read one by one.
template <class KEY>
const uint32_t *run_end(const pdms::OBJECT *obj, const uint32_t *first, const uint32_t *last,
                        KEY key)
{
    const auto k = key(obj->elems[*first]);
    auto holds = [obj, key, k](const uint32_t *i) { return key(obj->elems[*i]) == k; };
    // [first, in) is of the run; out is last or an element after it
    const uint32_t *in = first + 1;
    const uint32_t *out = last;
    for (size_t step = 1; size_t(out - in) > step; step *= 2) {
        if (!holds(in + step - 1)) {
            out = in + step - 1;
            break;
        }
        in += step;
    }
    while (in < out) {
        const uint32_t *middle = in + (out - in) / 2;
        if (holds(middle))
            in = middle + 1;
        else
            out = middle;
    }
    return in;
}

// Calls fn(first, last) for each run of elements in [first, last) with the same key(element).
template <class KEY, class FN>
void for_each_run(const pdms::OBJECT *obj, const uint32_t *first, const uint32_t *last, KEY key,
                  FN fn)
{
    while (first < last) {
        const uint32_t *end = run_end(obj, first, last, key);
        fn(first, end);
        first = end;
    }
}

// Whether element i of the order makes a node wherever it is written: its polygons and lines
// always do, a point only when it names a vertex of the table.
inline bool makes_node(const pdms::OBJECT *obj, uint32_t i)
{
    if (obj->elems[i].type != pdms::ELM_POINT)
        return true;
    const int32_t *vlist;
    const int32_t n = point_verts(obj, i, &vlist);
    return std::any_of(vlist, vlist + n, [obj](int32_t v) { return uint32_t(v) < obj->num_verts; });
}

// Writes the runs of [first, last) with the same key(element), write(enc, a, b) writing the run
// [a, b) with the encoder it is given. Consecutive runs shorter than a range are handed to the
// workers together, about a range at a time; a longer run is written here, where its own lists
// are cut into ranges. The encoder of a range starts with no DEF name waiting for its node, and
// its last run makes a node, so that every DEF name is written with the node it names on one
// thread; where that is not so, the runs are written here.
template <class ENC, class KEY, class WRITE>
void wt_runs(ENC &enc, const pdms::OBJECT *obj, const uint32_t *first, const uint32_t *last,
             KEY key, WRITE write)
{
    auto write_runs = [obj, key, write](ENC &e, const uint32_t *a, const uint32_t *b) {
        for_each_run(obj, a, b, key,
                     [&e, write](const uint32_t *r, const uint32_t *r_end) { write(e, r, r_end); });
    };
    const uint32_t range =
        face_sets_to_workers ? range_entries(uint32_t(last - first), ENTRIES_PER_POLYGON) : 0;
    if (range == 0) {
        write_runs(enc, first, last);
        return;
    }
    auto format = [write_runs, first](uint32_t begin, uint32_t end) {
        ENC own;
        write_runs(own, first + begin, first + end);
    };
    static_assert(std::is_trivially_copyable_v<decltype(format)> && sizeof format <= WORK_ROOM);

    const uint32_t *pending = first;  // the short runs not yet handed out
    bool ends_in_node = true;         // the last of them makes a node
    bool failed = false;
    auto hand_out = [&](const uint32_t *end) {
        if (pending == end || failed)
            return;
        if (!ends_in_node || enc.def_pending())
            write_runs(enc, pending, end);
        else if (out_range(run_format<decltype(format)>, &format, sizeof format,
                           uint32_t(pending - first), uint32_t(end - first)))
            enc.children_elsewhere();
        else
            failed = true;
        pending = end;
    };
    for_each_run(obj, first, last, key, [&](const uint32_t *a, const uint32_t *b) {
        if (uint32_t(b - a) >= range) {
            hand_out(a);
            if (!failed)
                write(enc, a, b);
            pending = b;
            return;
        }
        ends_in_node = std::any_of(a, b, [obj](uint32_t i) { return makes_node(obj, i); });
        if (uint32_t(b - pending) >= range)
            hand_out(b);
    });
    hand_out(last);
}

}  // namespace iv

#endif
