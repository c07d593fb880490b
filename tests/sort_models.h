// The models of the face-set order's tests: elements from a fixed seed, of every kind the sort
// meets.
#ifndef TESTS_SORT_MODELS_H
#define TESTS_SORT_MODELS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pdms/pdms.h"
#include "seeded.h"

// A new object with the groups g0, g1, ... and the materials m0, m1, ...
inline pdms::OBJECT *object_with_names(uint32_t groups, uint32_t materials)
{
    using namespace pdms;
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object(nullptr, &sizes);
    for (uint32_t g = 0; g < groups; g++)
        EXPECT_GE(add_group_name(obj, ("g" + std::to_string(g)).c_str()), 0);
    for (uint32_t m = 0; m < materials; m++) {
        std::string name = "m" + std::to_string(m);
        MATERIAL mat{};
        mat.name = name.data();
        EXPECT_GE(add_material(obj, &mat), 0);
    }
    return obj;
}

// Elements from a fixed seed: polygons (some without vertex data), lines and points with and
// without their vertex lists, in groups and materials that exist and some that do not.
inline pdms::OBJECT *mixed_model(uint32_t elements, uint32_t groups, uint32_t materials)
{
    using namespace pdms;
    SEEDED next{977};
    OBJECT *obj = object_with_names(groups, materials);
    for (int i = 0; i < 3; i++) {
        VERTEX v{float(i), float(i * i), 0, 1.0f, -1, 0, 0};
        EXPECT_EQ(add_vert(obj, &v), 1);
    }
    int32_t corners[3] = {0, 1, 2};
    for (uint32_t i = 0; i < elements; i++) {
        POLY_DATA poly{3, corners, nullptr, nullptr, 0, 0};
        ELEMENT e{ELM_POLYGON, &poly, nullptr, int32_t(next(materials + 3)) - 1, -1,
                  int32_t(next(groups + 3)) - 1, nullptr, 0, 0};
        switch (next(12)) {
        case 0: e.poly = nullptr; break;
        case 1: e.type = ELM_LINE; e.poly = nullptr; break;
        case 2: e.type = ELM_POINT; e.poly = nullptr; break;
        default: break;
        }
        EXPECT_EQ(add_element(obj, &e), 1);
        if (e.type != ELM_POLYGON && next(3) != 0) {
            EXPECT_EQ(add_elm_verts(obj, obj->num_elems - 1, e.type == ELM_LINE ? 2 : 1, corners), 1);
        }
    }
    return obj;
}

#endif
