// The face-set order: polygons by group and then material (or by the one that separates), in
// table order within each face set, whether the pairs of group and material are sorted in one
// pass or by material and then by group; and a scene written while an allocation fails ends
// the same either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "iv/face_set_order.h"
#include "iv/iv.h"
#include "iv/line_point_sets.h"
#include "pdms/pdms.h"
#include "sort_models.h"
#include "test_files.h"
#include "wave/wave.h"

using namespace pdms;

namespace {

class FaceSetOrder : public ::testing::Test {
protected:
    void TearDown() override
    {
        pdms_verbose = 0;
        pdms_fail_allocations(0, 0);
        iv::set_parallel_sort(0);
        iv::set_pair_sort(0);
        free_pdms();
    }
};

// The order by its definition: the drawn elements of valid groups (of any group where groups do
// not separate), stably sorted by (group, material bucket).
std::vector<uint32_t> defined_order(const OBJECT *obj, int group_sep, int mtl_sep)
{
    std::vector<std::tuple<int64_t, int64_t, uint32_t>> keyed;
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        const bool drawn = e.type == ELM_POLYGON || iv::drawn_line_or_point(obj, i);
        const bool grouped = e.group >= 0 && uint32_t(e.group) < obj->num_group_names;
        if (!drawn || (group_sep && !grouped))
            continue;
        keyed.emplace_back(group_sep ? e.group : 0, mtl_sep ? iv::material_key(obj, e) : 0, i);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> order;
    for (const auto &k : keyed)
        order.push_back(std::get<2>(k));
    return order;
}

TEST_F(FaceSetOrder, as_defined_in_one_pass_or_two)
{
    struct MODE { const char *name; int group_sep, mtl_sep; };
    const MODE modes[] = {{"groups and materials", 1, 1}, {"groups", 1, 0}, {"materials", 0, 1}};
    // the pairs: few, just at the most one pass takes (256 x 256), just past it, and many
    struct SIZE { uint32_t elements, groups, materials; };
    const SIZE sizes[] = {{1, 1, 1}, {9, 2, 3}, {20000, 40, 9}, {30000, 256, 255},
                          {30000, 256, 256}, {20000, 300, 300}};
    for (const MODE &mode : modes)
        for (const SIZE &size : sizes)
            for (uint32_t max_pairs : {0u, 1u})
                for (int threads : {1, 4}) {
                    SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(size.elements) +
                                 " elements in " + std::to_string(size.groups) + " groups and " +
                                 std::to_string(size.materials) + " materials, " +
                                 (max_pairs ? "two passes, " : "") + std::to_string(threads) +
                                 " threads");
                    OBJECT *obj = mixed_model(size.elements, size.groups, size.materials);
                    iv::set_parallel_sort(1, threads);
                    iv::set_pair_sort(max_pairs);
                    iv::BUCKETS buckets;
                    ASSERT_TRUE(iv::sort_face_sets(obj, mode.group_sep, mode.mtl_sep, &buckets));
                    EXPECT_EQ(std::vector<uint32_t>(buckets.order, buckets.order + buckets.count),
                              defined_order(obj, mode.group_sep, mode.mtl_sep));
                    free_pdms();
                }
}

// ---------------------------------------------------------------------------------------------
// Running out of memory

std::string temp_path(const char *name)
{
    return test_files::process_temp_dir() + "face_set_order_" + name;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct OUTCOME {
    int result;
    std::string messages, scene;
    bool operator==(const OUTCOME &) const = default;
};

// Two groups and two materials, and polygons without normals, so that the writing allocates for
// normals, the order and the scene; the allocation after fail_at more fails.
OUTCOME convert(const std::string &obj_path, uint64_t fail_at)
{
    OBJECT *obj = wave::rd_obj(obj_path.c_str());
    EXPECT_NE(obj, nullptr);
    iv::rd_mtl4iv(obj, obj_path.c_str());
    const std::string out = temp_path("scene.iv");
    std::remove(out.c_str());
    pdms_verbose = 1;
    testing::internal::CaptureStderr();
    pdms_fail_allocations(fail_at, 1);
    OUTCOME outcome;
    outcome.result = iv::wt_object_iv(out.c_str(), obj, 1, 1, "model.obj");
    pdms_fail_allocations(0, 0);
    outcome.messages = testing::internal::GetCapturedStderr();
    pdms_verbose = 0;
    outcome.scene = read_text(out);
    free_pdms();
    return outcome;
}

// Failures inside the sort leave the face sets to be found by scanning, which writes the same
// scene: the one-pass sort allocates less, so later failures come sooner, but the outcomes are
// those of the two passes, in the same order.
TEST_F(FaceSetOrder, out_of_memory_ends_as_with_two_passes)
{
    const std::string obj_path = temp_path("model.obj");
    std::ofstream(temp_path("model.mtl")) << "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n";
    std::ofstream(obj_path) << "mtllib face_set_order_model.mtl\n"
                               "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                               "g a\nusemtl blue\nf 1 2 3\ng b\nf 2 4 3\nusemtl red\nf 1 2 4\n"
                               "g a\nf 1 4 3\n";
    auto outcomes = [&obj_path](uint32_t max_pairs) {
        iv::set_pair_sort(max_pairs);
        std::vector<OUTCOME> all;
        for (uint64_t fail_at = 0; fail_at < 120; fail_at++)
            all.push_back(convert(obj_path, fail_at));
        return all;
    };
    const std::vector<OUTCOME> one_pass = outcomes(0), two_passes = outcomes(1);
    auto distinct = [](std::vector<OUTCOME> all) {
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    };
    const std::vector<OUTCOME> expected = distinct(two_passes);
    EXPECT_EQ(expected.front().result, 0);
    EXPECT_EQ(expected.back(), convert(obj_path, UINT64_MAX));
    EXPECT_TRUE(distinct(one_pass) == expected);
    std::remove(obj_path.c_str());
    std::remove(temp_path("model.mtl").c_str());
}

}  // namespace
