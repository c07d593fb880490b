// The stable counting sort that puts the polygons into face-set order, and the keys it sorts
// by. Which face sets there are and what they hold is the scene writer's (iv_ops.cpp).
#include <cstring>

#include "iv/face_set_order.h"
#include "iv/line_point_sets.h"

namespace iv {

using namespace pdms;

// Stable counting sort of the polygons in `in` (or of the whole table when in is null) by
// key(e), which gives a bucket in 0 .. num_keys-1, or -1 to leave the polygon out.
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
    uint32_t placed = 0;
    for (uint32_t i = 0; i < n; i++) {
        int64_t k = key(obj->elems[index_at(i)]);
        if (k >= 0) {
            first[k + 1]++;
            placed++;
        }
    }
    for (uint32_t k = 0; k < num_keys; k++)
        first[k + 1] += first[k];
    out->order = static_cast<uint32_t *>(pdms_malloc((placed ? placed : 1) * sizeof(uint32_t)));
    if (!out->order)
        return false;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t index = index_at(i);
        int64_t k = key(obj->elems[index]);
        if (k >= 0)
            out->order[first[k]++] = index;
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
    if (group_sep && mtl_sep && M >= 1) {
        BUCKETS materials_first;
        auto grouped_by_material = [obj, by_material](const ELEMENT &e) -> int64_t {
            return valid_group(obj, e) ? by_material(e) : -1;
        };
        return bucket_sort(obj, nullptr, 0, M + 1, grouped_by_material, &materials_first) &&
               bucket_sort(obj, materials_first.order, materials_first.count,
                           obj->num_group_names, by_group, order);
    }
    if (group_sep)
        return bucket_sort(obj, nullptr, 0, obj->num_group_names, by_group, order);
    return bucket_sort(obj, nullptr, 0, M + 1, by_material, order);
}

}  // namespace iv
