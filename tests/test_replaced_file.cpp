// The file a scene replaces is closed on a thread of its own: once the program waits for it, no
// descriptor of the program's is left open, and the output holds the new scene, however many
// scenes replaced it one after another.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "iv/iv.h"
#include "pdms/pdms.h"
#include "test_files.h"
#include "wave/wave.h"

namespace {

namespace fs = std::filesystem;

int open_descriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd"))
        n++;
    return n;
}

// Converts model to out; the scene with its Info line, which names the two files.
std::string convert(const fs::path &model, const fs::path &out)
{
    pdms::OBJECT *obj = wave::rd_obj(model.c_str());
    EXPECT_NE(obj, nullptr);
    EXPECT_EQ(iv::wt_object_iv(out.c_str(), obj, 0, 0, model.c_str()), 1);
    pdms::free_pdms();
    return test_files::read_file(out);
}

TEST(replaced_file, closed_once_waited_for)
{
    struct ROW {
        const char *name;
        bool        old_scene;  // a file at the output before the first run
        int         runs;       // conversions to the same output, one after another
    } rows[] = {
        {"new output", false, 1},
        {"replaced once", true, 1},
        {"replaced again and again", true, 3},
    };
    for (const ROW &row : rows) {
        SCOPED_TRACE(row.name);
        test_files::TEMP_DIR dir;
        const fs::path model = dir.path / "triangle.obj", out = dir.path / "triangle.iv";
        test_files::write_file(model, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        if (row.old_scene)
            test_files::write_file(out, std::string(1 << 20, '@'));
        const int before = open_descriptors();
        std::string scene;
        for (int i = 0; i < row.runs; i++)
            scene = convert(model, out);
        iv::wait_for_replaced_file();
        EXPECT_EQ(open_descriptors(), before);
        EXPECT_EQ(test_files::read_file(out), scene);
        EXPECT_EQ(scene.rfind("#Inventor V2.0 ascii\n", 0), 0u);
        EXPECT_EQ(test_files::read_file(out).find('@'), std::string::npos);
    }
}

}  // namespace
