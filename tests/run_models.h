// Models whose elements come in runs of one group and material, as a model made part after part
// does, for the face-set order's tests: runs long and short, in key order and out of it, with
// elements left out between them, and runs that turn short part of the way through; and the
// order by its definition.
#ifndef TESTS_RUN_MODELS_H
#define TESTS_RUN_MODELS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "iv/face_set_order.h"
#include "pdms/pdms.h"
#include "sort_models.h"

namespace run_models {

using namespace pdms;

struct RUN {
    uint32_t length;
    int32_t group, material;  // -1: none; a group past the table's is not valid
    int32_t type = ELM_POLYGON;
};

// runs(k) gives run k, until one of length 0
inline OBJECT *run_model(uint32_t groups, uint32_t materials, const std::function<RUN(uint32_t)> &runs)
{
    OBJECT *obj = object_with_names(groups, materials);
    VERTEX v{0, 0, 0, 1.0f, -1, 0, 0};
    for (int k = 0; k < 3; k++) EXPECT_EQ(add_vert(obj, &v), 1);
    int32_t corners[3] = {0, 1, 2};
    for (uint32_t k = 0;; k++) {
        const RUN run = runs(k);
        if (run.length == 0) break;
        for (uint32_t i = 0; i < run.length; i++) {
            POLY_DATA poly{3, corners, nullptr, nullptr, 0, 0};
            ELEMENT e{run.type, run.type == ELM_POLYGON ? &poly : nullptr, nullptr, run.material, -1,
                      run.group, nullptr, 0, 0};
            EXPECT_EQ(add_element(obj, &e), 1);
        }
    }
    return obj;
}

// The order by its definition: the polygons (lines and points here have no vertices and are not
// drawn) of valid groups where groups separate, stably sorted by group and material bucket.
inline std::vector<uint32_t> stable_order(const OBJECT *obj, int group_sep, int mtl_sep)
{
    auto key = [obj, group_sep, mtl_sep](uint32_t i) {
        const ELEMENT &e = obj->elems[i];
        return int64_t(group_sep ? e.group : 0) * (obj->num_materials + 1) + (mtl_sep ? iv::material_key(obj, e) : 0);
    };
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        if (e.type == ELM_POLYGON && (!group_sep || (e.group >= 0 && uint32_t(e.group) < obj->num_group_names)))
            order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&key](uint32_t a, uint32_t b) { return key(a) < key(b); });
    return order;
}

struct MODEL {
    const char *name;
    uint32_t groups, materials;
    std::function<RUN(uint32_t)> runs;
};

inline const std::vector<MODEL> models = {
    {"one run", 4, 3, [](uint32_t k) { return k < 1 ? RUN{5000, 2, 1} : RUN{0, 0, 0}; }},
    {"one element", 4, 3, [](uint32_t k) { return k < 1 ? RUN{1, 0, 0} : RUN{0, 0, 0}; }},
    {"no elements", 4, 3, [](uint32_t) { return RUN{0, 0, 0}; }},
    {"parts in key order", 8, 4,
     [](uint32_t k) { return k < 32 ? RUN{700, int32_t(k / 4), int32_t(k % 4)} : RUN{0, 0, 0}; }},
    {"parts in key order backwards", 8, 4,
     [](uint32_t k) { return k < 32 ? RUN{700, int32_t(7 - k / 4), int32_t(3 - k % 4)} : RUN{0, 0, 0}; }},
    {"groups over and over, materials in turn", 16, 8,
     [](uint32_t k) { return k < 64 ? RUN{313 + k, int32_t(k % 16), int32_t((k / 16) + 4 * (k % 2))} : RUN{0, 0, 0}; }},
    {"keys met again later", 3, 2,
     [](uint32_t k) { return k < 40 ? RUN{100 + 37 * (k % 5), int32_t(k % 3), int32_t(k % 2)} : RUN{0, 0, 0}; }},
    {"left out between runs", 5, 3,
     [](uint32_t k) {
         if (k >= 60) return RUN{0, 0, 0};
         switch (k % 4) {
         case 1: return RUN{50, 9, 0};                        // group past the table
         case 3: return RUN{50, int32_t(k % 5), 1, ELM_LINE}; // not drawn
         default: return RUN{400, int32_t(k % 5), int32_t(k % 3) - 1};
         }
     }},
    {"materials that do not exist", 2, 3,
     [](uint32_t k) { return k < 30 ? RUN{333, int32_t(k % 2), int32_t(k % 7) - 2} : RUN{0, 0, 0}; }},
    {"runs that turn short part of the way", 6, 5,
     [](uint32_t k) {
         if (k < 12) return RUN{1000, int32_t(k % 6), int32_t(k % 5)};
         if (k < 3000) return RUN{1 + k % 3, int32_t(k % 6), int32_t(k % 5)};
         return RUN{0, 0, 0};
     }},
    {"short runs that turn long", 6, 5,
     [](uint32_t k) {
         if (k < 2000) return RUN{1 + k % 2, int32_t(k % 6), int32_t(k % 5)};
         if (k < 2012) return RUN{1500, int32_t(k % 6), int32_t(k % 5)};
         return RUN{0, 0, 0};
     }},
    {"left out first, then short runs", 4, 2,
     [](uint32_t k) {
         if (k == 0) return RUN{100, 7, 0};
         return k < 3000 ? RUN{1 + k % 2, int32_t(k % 4), int32_t(k % 2)} : RUN{0, 0, 0};
     }},
    {"runs of the mean length kept", 7, 3,
     [](uint32_t k) { return k < 2000 ? RUN{31 + k % 3, int32_t(k % 7), int32_t(k % 3)} : RUN{0, 0, 0}; }},
    {"every element a run", 7, 3,
     [](uint32_t k) { return k < 20000 ? RUN{1, int32_t(k % 7), int32_t(k % 3)} : RUN{0, 0, 0}; }},
};

}  // namespace run_models

#endif
