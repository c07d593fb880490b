// A new scene file's room allocated ahead of the writing: the scene and the messages are those
// written without it, and once the file is closed it holds no more room than without it, whether
// it is a new output or replaces one, and whether the writing ends well or not.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "iv/iv.h"
#include "pdms/pdms.h"
#include "test_files.h"
#include "wave/wave.h"

using namespace pdms;

namespace {

class AllocationAhead : public ::testing::Test {
protected:
    void TearDown() override
    {
        pdms_verbose = 0;
        iv::set_allocation_step(0);
        iv::set_parallel_writing(0);
        free_pdms();
    }
};

std::string temp_path(const std::string &name)
{
    return test_files::process_temp_dir() + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "_" + name;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A grid of quads whose scene is a few hundred kilobytes.
std::string grid_obj(int side)
{
    std::ostringstream obj;
    for (int y = 0; y <= side; y++)
        for (int x = 0; x <= side; x++)
            obj << "v " << x << ".25 " << y << ".5 " << (x * y) % 7 << ".125\n";
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            const int a = y * (side + 1) + x + 1;
            obj << "f " << a << ' ' << a + 1 << ' ' << a + side + 2 << ' ' << a + side + 1 << '\n';
        }
    return obj.str();
}

struct WRITTEN {
    int result;
    std::string bytes;
    std::string messages;
    long long blocks;  // the file's room, in the system's 512-byte units
};

// Converts the model to out (replacing what is there) with the given step (0: the usual).
WRITTEN convert(const std::string &obj_path, const std::string &out, size_t step, int binary)
{
    iv::set_allocation_step(step);
    OBJECT *obj = wave::rd_obj(obj_path.c_str());
    EXPECT_NE(obj, nullptr);
    pdms_verbose = 1;
    testing::internal::CaptureStderr();
    WRITTEN w;
    w.result = iv::wt_object_iv(out.c_str(), obj, 0, 0, "grid.obj", 0, 0, binary);
    w.messages = testing::internal::GetCapturedStderr();
    pdms_verbose = 0;
    free_pdms();
    w.bytes = read_text(out);
    struct stat st;
    w.blocks = stat(out.c_str(), &st) == 0 ? (long long)st.st_blocks : -1;
    return w;
}

}  // namespace

// Steps far below the scene's length and about its length, and the usual one, which a scene this
// short never reaches; with and without workers, in both encodings; a new output and a replaced
// one.
TEST_F(AllocationAhead, same_scene_and_room)
{
    const std::string obj_path = temp_path("grid.obj");
    std::ofstream(obj_path) << grid_obj(120);
    for (int binary = 0; binary <= 1; binary++) {
        for (int threads : {1, 4}) {
            iv::set_parallel_writing(1, threads, 500, iv::MIN_BUFFER_BYTES);
            const std::string out = temp_path("grid.iv");
            std::remove(out.c_str());
            const WRITTEN plain = convert(obj_path, out, 0, binary);
            ASSERT_EQ(plain.result, 1);
            ASSERT_GT(plain.bytes.size(), size_t(200000));
            for (size_t step : {size_t(4096), size_t(65536), size_t(150000), plain.bytes.size()}) {
                for (bool replacing : {false, true}) {
                    SCOPED_TRACE("binary " + std::to_string(binary) + ", threads " + std::to_string(threads) +
                                 ", step " + std::to_string(step) + (replacing ? ", replacing" : ", new"));
                    if (!replacing) std::remove(out.c_str());
                    const WRITTEN ahead = convert(obj_path, out, step, binary);
                    EXPECT_EQ(ahead.result, plain.result);
                    EXPECT_TRUE(ahead.bytes == plain.bytes);
                    EXPECT_EQ(ahead.messages, plain.messages);
                    // a block of the file system's own where the room came in several pieces
                    EXPECT_LE(ahead.blocks, plain.blocks + 4096 / 512);
                }
            }
            std::remove(out.c_str());
        }
    }
}

// A scene whose writes fail past a length the process may write (where asking for the room fails
// too) gives the result and messages it gives without the room asked for ahead, and leaves the
// output as it was: no file, or the old one, and no new file beside it.
TEST_F(AllocationAhead, output_as_it_was_when_the_writing_fails)
{
    const std::string obj_path = temp_path("grid.obj");
    std::ofstream(obj_path) << grid_obj(120);
    const std::string folder = temp_path("out");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string out = folder + "/grid.iv";
    const std::string old_scene = "#Inventor V2.0 ascii\n";

    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limited{100000, before.rlim_max};
    auto convert_limited = [&](size_t step) {
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const WRITTEN w = convert(obj_path, out, step, 0);
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
        return w;
    };
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "new");
        if (replacing) std::ofstream(out) << old_scene;
        iv::set_parallel_writing(1, 4, 500, iv::MIN_BUFFER_BYTES);
        const WRITTEN plain = convert_limited(0);
        EXPECT_EQ(plain.result, 0);
        EXPECT_NE(plain.messages.find("File too large"), std::string::npos) << plain.messages;
        const WRITTEN ahead = convert_limited(4096);
        EXPECT_EQ(ahead.result, plain.result);
        EXPECT_EQ(ahead.messages, plain.messages);
        EXPECT_EQ(read_text(out), replacing ? old_scene : "");
        std::remove(out.c_str());
        EXPECT_EQ(rmdir(folder.c_str()), 0);  // nothing else is left in it
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    signal(SIGXFSZ, old_handler);
    rmdir(folder.c_str());
}
