// The polygons in face-set order: each polygon is placed once into buckets by (group, material)
// with a stable counting sort, so that each face set is written from its own run of polygon
// indices, in table order. Writing the face sets is the scene writer's (iv_ops.cpp).
#ifndef IV_FACE_SET_ORDER_H
#define IV_FACE_SET_ORDER_H

#include <cstdint>

#include "pdms/normals_along.h"
#include "pdms/pdms.h"

namespace iv {

// Polygon indices, in table order within each bucket and the buckets in key order. The store's
// allocator is used so that running out of memory here can be exercised.
struct BUCKETS {
    uint32_t *order = nullptr;
    uint32_t  count = 0;  // polygons placed
    BUCKETS() = default;
    BUCKETS(const BUCKETS &) = delete;
    BUCKETS &operator=(const BUCKETS &) = delete;
    ~BUCKETS() { pdms::pdms_free(order); }
};

// The material bucket of a polygon: its material, or num_materials when it has no valid one.
inline uint32_t material_key(const pdms::OBJECT *obj, const pdms::ELEMENT &e)
{
    return (e.material >= 0 && uint32_t(e.material) < obj->num_materials) ? uint32_t(e.material)
                                                                          : obj->num_materials;
}

// Whether the face sets are written from buckets: always but in the modes of a single face set
// (no separation, or materials without a material table).
bool uses_buckets(const pdms::OBJECT *obj, int group_sep, int mtl_sep);

// The keys of the face-set order read by the pass over the table before the sort (the face
// normals', pdms/normals_along.h) a stretch at a time, while the pass has the elements in cache,
// so that a sort on one thread need not read the table again. Reads nothing where the sort would
// not use it: without buckets, by two keys in turn, on several threads, or without memory.
class KEYS_READ_AHEAD {
public:
    KEYS_READ_AHEAD(const pdms::OBJECT *obj, int group_sep, int mtl_sep);
    ~KEYS_READ_AHEAD();
    KEYS_READ_AHEAD(const KEYS_READ_AHEAD &) = delete;
    KEYS_READ_AHEAD &operator=(const KEYS_READ_AHEAD &) = delete;

    // The pass's work: read(this, begin, end) on its elements, stretch after stretch from the first.
    pdms::ALONG_THE_TABLE along();

    struct READING;
    READING *reading = nullptr;  // null: nothing is read

private:
    static void read(void *ahead, uint32_t begin, uint32_t end);
};

// The polygons, and the drawn lines and points, in face-set order: by group and then material
// when both separate the face sets, else by the one that does; from the keys read ahead where
// they were read of the whole table, for the same separation. False when there is no memory for
// it.
bool sort_face_sets(const pdms::OBJECT *obj, int group_sep, int mtl_sep, BUCKETS *order,
                    KEYS_READ_AHEAD *ahead = nullptr);

// Sorts of min_elems elements or more are shared out over threads (0: as many as the processors
// allow, up to 8); 0 for min_elems restores the default. For tests and benchmarks.
void set_parallel_sort(uint32_t min_elems, int threads = 0);

// Models of at most max_keys pairs of group and material are sorted by the pair in one pass,
// others by material and then by group; 0 restores the default. For tests.
void set_pair_sort(uint32_t max_keys);

}  // namespace iv

#endif
