// The scene formatted on several threads is the scene of one thread, byte for byte, with the same
// messages: in both encodings and every mode, however the lists are cut into ranges and however
// small the buffers; and a failed write ends it with the same result and message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include "iv/iv.h"
#include "pdms/pdms.h"
#include "test_files.h"
#include "wave/wave.h"

using namespace pdms;

namespace {

class ParallelWriting : public ::testing::Test {
protected:
    void TearDown() override
    {
        pdms_verbose = 0;
        pdms_fail_allocations(0, 0);
        iv::set_parallel_writing(0);
        set_parallel_normals(0);
        free_pdms();
    }
};

// Each test's own files, as the tests may run at the same time.
std::string temp_path(const char *name)
{
    return test_files::process_temp_dir() + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "_" + name;
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The models' numbers, from a fixed seed.
struct RANDOM {
    uint64_t seed = 4242;
    uint32_t operator()(uint32_t below)
    {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return uint32_t((seed >> 33) % below);
    }
};

std::string mtllib_line()
{
    return std::string("mtllib ") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "_parallel_writing.mtl\n";
}

// Vertices (every third with a colour), texture points, and a normal for every second vertex.
void vertex_lines(std::ostringstream &obj, RANDOM &next, uint32_t num_verts)
{
    for (uint32_t i = 0; i < num_verts; i++) {
        obj << "v " << float(next(200000)) / 7.0f - 10000.0f << ' ' << float(next(2000)) / 13.0f
            << ' ' << float(next(50)) / 3.0f;
        if (i % 3 == 1)
            obj << ' ' << float(next(100)) / 99.0f << " 0.5 1";
        obj << '\n';
        obj << "vt " << float(next(1000)) / 999.0f << ' ' << float(next(1000)) / 999.0f << '\n';
        if (i % 2 == 0)
            obj << "vn " << float(next(1000)) / 1000.0f << " 0.25 -0.5\n";
    }
}

// A line, a point, or mostly a polygon of three to six corners with and without texture points
// and normals.
void element_line(std::ostringstream &obj, RANDOM &next, uint32_t num_verts)
{
    const uint32_t num_norms = (num_verts + 1) / 2;
    const uint32_t kind = next(40);
    if (kind == 0) {
        obj << "l " << 1 + next(num_verts) << ' ' << 1 + next(num_verts) << ' '
            << 1 + next(num_verts) << '\n';
        return;
    }
    if (kind == 1) {
        obj << "p " << 1 + next(num_verts) << ' ' << 1 + next(num_verts) << '\n';
        return;
    }
    const uint32_t corners = 3 + next(4);
    const uint32_t form = next(4);  // v, v/vt, v//vn, v/vt/vn
    obj << 'f';
    for (uint32_t c = 0; c < corners; c++) {
        obj << ' ' << 1 + next(num_verts);
        if (form == 1 || form == 3)
            obj << '/' << 1 + next(num_verts);
        if (form == 2)
            obj << "//" << 1 + next(num_norms);
        if (form == 3)
            obj << '/' << 1 + next(num_norms);
    }
    obj << '\n';
}

// A model of every kind of content the writer meets: the vertices, and the elements in several
// groups, materials (one unknown) and smoothing groups; a group of lines alone.
std::string model_obj(uint32_t num_verts, uint32_t num_faces)
{
    RANDOM next;
    std::ostringstream obj;
    obj << mtllib_line();
    vertex_lines(obj, next, num_verts);
    for (uint32_t f = 0; f < num_faces; f++) {
        if (f % 97 == 0)
            obj << "g part" << next(6) << '\n';
        if (f % 61 == 0)
            obj << "usemtl " << (next(5) == 4 ? "unknown" : "m") << next(4) << '\n';
        if (f % 43 == 0)
            obj << (next(3) == 0 ? "s off\n" : "s 1\n");
        element_line(obj, next, num_verts);
    }
    obj << "g only_lines\nl 1 " << num_verts << "\nl " << num_verts << " 1 " << num_verts << '\n';
    return obj.str();
}

// A model of many small face sets: groups of a few elements in one to five materials (one
// unknown), every ninth group of many elements in small parts, groups without elements among
// them, and the smoothing switched now and then.
std::string small_sets_obj(uint32_t num_verts, uint32_t num_groups)
{
    RANDOM next;
    std::ostringstream obj;
    obj << mtllib_line();
    vertex_lines(obj, next, num_verts);
    for (uint32_t g = 0; g < num_groups; g++) {
        obj << "g set" << g << '\n';
        if (g % 13 == 5)
            continue;
        const uint32_t runs = g % 9 == 0 ? 12 + next(20) : 1 + next(4);
        for (uint32_t r = 0; r < runs; r++) {
            obj << "usemtl " << (next(6) == 5 ? "unknown" : "m") << next(4) << '\n';
            if (next(7) == 0)
                obj << (next(2) ? "s off\n" : "s 1\n");
            for (uint32_t n = 1 + next(3); n > 0; n--)
                element_line(obj, next, num_verts);
        }
    }
    return obj.str();
}

const char *model_mtl = "newmtl m0\nKd 1 0 0\nnewmtl m1\nKd 0 1 0\nmap_Kd a.png\n"
                        "newmtl m2\nKd 0 0 1\nnewmtl m3\nKd 1 1 0\n";

struct MODE {
    const char *name;
    int group_sep, mtl_sep, smooth, binary;
};
const MODE modes[] = {
    {"plain", 0, 0, 0, 0},           {"groups", 1, 0, 0, 0},      {"materials", 0, 1, 0, 0},
    {"groups_materials", 1, 1, 0, 0}, {"smooth", 1, 1, 1, 0},      {"binary", 0, 0, 0, 1},
    {"binary_groups_materials", 1, 1, 0, 1}, {"binary_smooth", 0, 1, 1, 1},
};

struct SCENE {
    int result;
    std::string bytes;
    std::string messages;
};

// Reads the model, adds polygons without a vertex list, and writes it as the mode says; with
// fail_at, the allocation after fail_at more fails while it is written.
SCENE convert(const std::string &obj_path, const MODE &mode, int verbose, const char *out,
              int64_t fail_at = -1)
{
    OBJECT *obj = wave::rd_obj(obj_path.c_str());
    EXPECT_NE(obj, nullptr);
    iv::rd_mtl4iv(obj, obj_path.c_str());
    for (int32_t g : {0, 2}) {
        ELEMENT e{ELM_POLYGON, nullptr, nullptr, -1, -1, 0, nullptr, 0, 0};
        e.group = g;
        EXPECT_EQ(add_element(obj, &e), 1);
    }
    const std::string out_path = out ? std::string(out) : temp_path("parallel_writing.iv");
    pdms_verbose = verbose;
    testing::internal::CaptureStderr();
    if (fail_at >= 0)
        pdms_fail_allocations(uint64_t(fail_at), 1);
    SCENE scene;
    scene.result = iv::wt_object_iv(out_path.c_str(), obj, mode.group_sep, mode.mtl_sep,
                                    "model.obj", mode.smooth, 0, mode.binary);
    pdms_fail_allocations(0, 0);
    scene.messages = testing::internal::GetCapturedStderr();
    pdms_verbose = 0;
    free_pdms();
    if (!out) {
        scene.bytes = read_text(out_path);
        std::remove(out_path.c_str());
    }
    return scene;
}

void expect_same(const SCENE &got, const SCENE &expected)
{
    EXPECT_EQ(got.result, expected.result);
    EXPECT_EQ(got.bytes.size(), expected.bytes.size());
    EXPECT_TRUE(got.bytes == expected.bytes);
    EXPECT_EQ(got.messages, expected.messages);
}

struct SPLIT {
    const char *name;
    int threads;
    uint32_t range;
    size_t buffer;
};
const SPLIT splits[] = {
    {"ranges_of_one",          2, 1,     iv::MIN_BUFFER_BYTES},
    {"ranges_of_two",          3, 2,     0},
    {"ranges_of_three",        9, 3,     iv::MIN_BUFFER_BYTES + 7},
    {"ranges_of_seven",        5, 7,     0},
    {"ranges_of_64",           4, 64,    iv::MIN_BUFFER_BYTES},
    {"ranges_over_buffers",    6, 5000,  iv::MIN_BUFFER_BYTES},
    {"ranges_over_buffers_8",  8, 1999,  iv::MIN_BUFFER_BYTES + 1000},
    {"usual_ranges",           7, 0,     0},
};

// With each of the first count allocations failing in turn, the scene split as given ends as the
// scene of one thread does.
void expect_failures_as_one_thread(const std::string &obj_path, const MODE &mode, int verbose,
                                   const SPLIT &split, int64_t count)
{
    for (int64_t fail_at = 0; fail_at < count; fail_at++) {
        SCOPED_TRACE("failing allocation " + std::to_string(fail_at));
        iv::set_parallel_writing(0, 1);
        const SCENE expected = convert(obj_path, mode, verbose, nullptr, fail_at);
        iv::set_parallel_writing(1, split.threads, split.range, split.buffer);
        expect_same(convert(obj_path, mode, verbose, nullptr, fail_at), expected);
    }
}

// The scene of one thread, and that of each split compared with it.
void expect_splits_as_one_thread(const std::string &obj_path, const MODE &mode, int verbose,
                                 std::span<const SPLIT> split_rows)
{
    iv::set_parallel_writing(0, 1);
    const SCENE expected = convert(obj_path, mode, verbose, nullptr);
    EXPECT_EQ(expected.result, 1);
    for (const SPLIT &s : split_rows) {
        SCOPED_TRACE(s.name);
        iv::set_parallel_writing(1, s.threads, s.range, s.buffer);
        expect_same(convert(obj_path, mode, verbose, nullptr), expected);
    }
}

TEST_F(ParallelWriting, same_scene_and_messages_as_one_thread)
{
    const std::string obj_path = temp_path("parallel_writing.obj");
    write_text(obj_path, model_obj(2000, 2500));
    write_text(temp_path("parallel_writing.mtl"), model_mtl);
    int verbose = 0;
    for (const MODE &mode : modes) {
        verbose = (verbose + 1) % 3;  // each level in several modes
        SCOPED_TRACE(std::string(mode.name) + " verbose " + std::to_string(verbose));
        expect_splits_as_one_thread(obj_path, mode, verbose, splits);
    }
}

// Lists just below, at and just above a range, and of one entry.
TEST_F(ParallelWriting, lists_around_a_range)
{
    write_text(temp_path("parallel_writing.mtl"), model_mtl);
    for (uint32_t n : {1u, 6u, 7u, 8u, 14u, 15u}) {
        SCOPED_TRACE(n);
        const std::string obj_path = temp_path("parallel_writing.obj");
        write_text(obj_path, model_obj(n, 3));
        for (int binary = 0; binary <= 1; binary++) {
            const MODE mode{"", 1, 1, 0, binary};
            iv::set_parallel_writing(0, 1);
            const SCENE expected = convert(obj_path, mode, 0, nullptr);
            iv::set_parallel_writing(1, 3, 7, iv::MIN_BUFFER_BYTES);
            expect_same(convert(obj_path, mode, 0, nullptr), expected);
        }
    }
}

// The messages of the face sets come before the error when the writes that failed were still
// in the buffer that the face sets follow, which is not the one-thread buffer when there are
// workers; so messages are compared whole where the face sets print none, and the error line
// wherever they may.
TEST_F(ParallelWriting, write_failure_as_one_thread)
{
    const std::string obj_path = temp_path("parallel_writing.obj");
    write_text(obj_path, model_obj(20000, 3000));
    write_text(temp_path("parallel_writing.mtl"), model_mtl);
    const std::string error = "WT_OBJ: Error writing /dev/full: No space left on device\n";
    for (const MODE &mode : {modes[3], modes[6]}) {
        for (int verbose : {0, 2}) {
            SCOPED_TRACE(std::string(mode.name) + " verbose " + std::to_string(verbose));
            iv::set_parallel_writing(0, 1);
            const SCENE expected = convert(obj_path, mode, verbose, "/dev/full");
            EXPECT_EQ(expected.result, 0);
            EXPECT_TRUE(verbose == 0 || expected.messages.ends_with(error)) << expected.messages;
            for (const SPLIT &s : splits) {
                SCOPED_TRACE(s.name);
                iv::set_parallel_writing(1, s.threads, s.range < 64 ? 64 : s.range, s.buffer);
                const SCENE got = convert(obj_path, mode, verbose, "/dev/full");
                EXPECT_EQ(got.result, 0);
                if (verbose == 0)
                    EXPECT_EQ(got.messages, expected.messages);
                else
                    EXPECT_TRUE(got.messages.ends_with(error)) << got.messages;
            }
        }
    }
}

// Wherever the memory runs out while the scene is written (its buffers among the rest), the
// outcome is that of one thread.
TEST_F(ParallelWriting, out_of_memory_as_one_thread)
{
    const std::string obj_path = temp_path("parallel_writing.obj");
    write_text(obj_path, model_obj(300, 400));
    write_text(temp_path("parallel_writing.mtl"), model_mtl);
    for (const MODE &mode : {modes[0], modes[4], modes[7]}) {
        SCOPED_TRACE(mode.name);
        expect_failures_as_one_thread(obj_path, mode, 1, {"ranges_of_16", 4, 16, iv::MIN_BUFFER_BYTES}, 40);
    }
}

// The face normals' pass on several threads goes on aside while the first lists are written: the
// scene, its messages and every out-of-memory stop are those of the same pass before a scene of
// one thread.
TEST_F(ParallelWriting, normals_aside_as_one_thread)
{
    const std::string obj_path = temp_path("parallel_writing.obj");
    write_text(obj_path, model_obj(300, 400));
    write_text(temp_path("parallel_writing.mtl"), model_mtl);
    set_parallel_normals(1, 3);
    for (const MODE &mode : {modes[0], modes[3], modes[4], modes[6]}) {
        SCOPED_TRACE(mode.name);
        iv::set_parallel_writing(0, 1);
        const SCENE expected = convert(obj_path, mode, 0, nullptr);
        EXPECT_EQ(expected.result, 1);
        for (const SPLIT &s : {splits[0], splits[2]}) {
            SCOPED_TRACE(s.name);
            iv::set_parallel_writing(1, s.threads, s.range, s.buffer);
            expect_same(convert(obj_path, mode, 0, nullptr), expected);
        }
        expect_failures_as_one_thread(obj_path, mode, 0, {"ranges_of_16", 4, 16, iv::MIN_BUFFER_BYTES}, 30);
    }
}

// Runs of small face sets go to the workers whole, a range of them at a time, where they print
// nothing: beside runs of the same size, shorter and longer ones, in groups of small parts and
// of one, at every message level.
TEST_F(ParallelWriting, small_face_sets_as_one_thread)
{
    const std::string obj_path = temp_path("parallel_writing.obj");
    write_text(obj_path, small_sets_obj(400, 300));
    write_text(temp_path("parallel_writing.mtl"), model_mtl);
    const SPLIT small_splits[] = {
        {"every_run_long",   2, 4,    iv::MIN_BUFFER_BYTES},
        {"runs_of_two",      3, 8,    iv::MIN_BUFFER_BYTES + 3},
        {"runs_of_five",     8, 20,   0},
        {"runs_of_twelve",   5, 48,   iv::MIN_BUFFER_BYTES},
        {"runs_of_a_group",  4, 400,  iv::MIN_BUFFER_BYTES},
        {"usual_ranges",     7, 0,    0},
    };
    for (const MODE &mode : modes) {
        for (int verbose : {0, 1}) {
            SCOPED_TRACE(std::string(mode.name) + " verbose " + std::to_string(verbose));
            expect_splits_as_one_thread(obj_path, mode, verbose, small_splits);
        }
    }
}

// A failed write, or memory that runs out, while the small face sets are handed out ends the
// scene as on one thread.
TEST_F(ParallelWriting, small_face_sets_fail_as_one_thread)
{
    const std::string obj_path = temp_path("parallel_writing.obj");
    write_text(obj_path, small_sets_obj(200, 80));
    write_text(temp_path("parallel_writing.mtl"), model_mtl);
    for (const MODE &mode : {modes[3], modes[6]}) {
        SCOPED_TRACE(mode.name);
        iv::set_parallel_writing(0, 1);
        const SCENE full = convert(obj_path, mode, 0, "/dev/full");
        EXPECT_EQ(full.result, 0);
        iv::set_parallel_writing(1, 4, 48, iv::MIN_BUFFER_BYTES);
        expect_same(convert(obj_path, mode, 0, "/dev/full"), full);
        expect_failures_as_one_thread(obj_path, mode, 0, {"ranges_of_48", 4, 48, iv::MIN_BUFFER_BYTES}, 30);
    }
}

}  // namespace
