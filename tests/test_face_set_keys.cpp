// The face-set sorts that keep their keys in a table, as narrow as the number of buckets allows,
// give the order of the sort in two passes that reads every key from the records: at the numbers
// of buckets where the table widens, on one thread and on several, with elements left out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iv/face_set_order.h"
#include "pdms/pdms.h"
#include "seeded.h"

using namespace pdms;

namespace {

class FaceSetKeys : public ::testing::Test {
protected:
    void TearDown() override
    {
        iv::set_parallel_sort(0);
        iv::set_pair_sort(0);
        free_pdms();
    }
};

enum FIXED { NONE, ONE_GROUP, ONE_MATERIAL };  // the key that every element shares

// Runs of elements of one group and material, from a fixed seed, some in groups and materials
// that do not exist, and lines and points without vertex lists, which are not drawn.
OBJECT *model(uint32_t groups, uint32_t materials, FIXED fixed)
{
    SEEDED next{4242};
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object(nullptr, &sizes);
    for (uint32_t g = 0; g < groups; g++) EXPECT_GE(add_group_name(obj, ("g" + std::to_string(g)).c_str()), 0);
    for (uint32_t m = 0; m < materials; m++) {
        std::string name = "m" + std::to_string(m);
        MATERIAL mat{};
        mat.name = name.data();
        EXPECT_GE(add_material(obj, &mat), 0);
    }
    int32_t corners[3] = {0, 0, 0};
    VERTEX v{0, 0, 0, 1.0f, -1, 0, 0};
    EXPECT_EQ(add_vert(obj, &v), 1);
    for (int run = 0; run < 300; run++) {
        const int32_t group = fixed == ONE_GROUP ? 0 : int32_t(next(groups + 2)) - 1;
        const int32_t material = fixed == ONE_MATERIAL ? 0 : int32_t(next(materials + 2)) - 1;
        for (uint32_t k = 1 + next(40); k > 0; k--) {
            POLY_DATA poly{3, corners, nullptr, nullptr, 0, 0};
            ELEMENT e{ELM_POLYGON, &poly, nullptr, material, -1, group, nullptr, 0, 0};
            if (next(10) == 0) {
                e.type = next(2) ? ELM_LINE : ELM_POINT;
                e.poly = nullptr;
            }
            EXPECT_EQ(add_element(obj, &e), 1);
        }
    }
    return obj;
}

std::vector<uint32_t> sorted(const OBJECT *obj, int group_sep, int mtl_sep, bool two_passes)
{
    iv::set_pair_sort(two_passes ? 1 : 0);
    iv::BUCKETS order;
    EXPECT_TRUE(iv::sort_face_sets(obj, group_sep, mtl_sep, &order));
    return std::vector<uint32_t>(order.order, order.order + order.count);
}

}  // namespace

TEST_F(FaceSetKeys, as_the_sort_from_the_records)
{
    // The sort by groups alone matches the sort by both where every element has one material,
    // that by materials alone where every element is in one group.
    struct ROW {
        const char *name;
        uint32_t groups, materials;
        FIXED fixed;
        int group_sep, mtl_sep;
    };
    const ROW rows[] = {
        {"254 pairs", 2, 126, NONE, 1, 1},
        {"255 pairs", 1, 254, NONE, 1, 1},
        {"65534 pairs", 2, 32766, NONE, 1, 1},
        {"65535 pairs", 255, 256, NONE, 1, 1},
        {"65536 pairs", 256, 255, NONE, 1, 1},
        {"254 groups", 254, 1, ONE_MATERIAL, 1, 0},
        {"255 groups", 255, 1, ONE_MATERIAL, 1, 0},
        {"254 material buckets", 1, 253, ONE_GROUP, 0, 1},
        {"255 material buckets", 1, 254, ONE_GROUP, 0, 1},
    };
    for (const ROW &row : rows)
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(threads) + " threads");
            OBJECT *obj = model(row.groups, row.materials, row.fixed);
            iv::set_parallel_sort(1, threads);
            const std::vector<uint32_t> expected = sorted(obj, 1, 1, true);
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(sorted(obj, row.group_sep, row.mtl_sep, false), expected);
            free_pdms();
        }
}
