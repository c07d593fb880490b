// The models in examples/ convert cleanly with the built meshport, their scenes load in both
// Inventor readers, and the excerpt of the robot's scene that the README shows is what the
// program writes. Each run is the README's own command line, in a fresh directory that sees the
// examples at examples/.
#include <gtest/gtest.h>

#include "../test_files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path source_dir = MESHPORT_SOURCE_DIR;

using test_files::read_file;

struct RUN_RESULT {
    int status;       // exit status, -1 when the program did not exit normally
    std::string err;  // its standard error
};

// Runs a shell command in dir, without the library variables of our environment.
RUN_RESULT run_in(const fs::path &dir, const std::string &command)
{
    const fs::path err = dir / "stderr.txt";
    const std::string line = "cd '" + dir.string() + "' && env -u WF_MTL_LIB -u WF_MAP_LIB " +
                             command + " 2>'" + err.string() + "'";
    int rc = std::system(line.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(err)};
}

class examples : public testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("meshport-examples-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::create_directory_symlink(source_dir / "examples", dir / "examples");
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(dir);
    }

    // Converts examples/<model>/<model>.obj to <model>.iv with -v, as the README does, and
    // checks that the run succeeds, finds its library and has nothing to warn about.
    std::string convert(const std::string &model)
    {
        const std::string obj = "examples/" + model + "/" + model + ".obj";
        RUN_RESULT r = run_in(dir, std::string("'") + MESHPORT_BIN + "' -v " + obj + " " + model + ".iv");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Opened material library <examples/" + model + "/" + model + ".mtl>"),
                  std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("\nmeshport: complete\n")) << r.err;
#ifdef IV_CHECK_BIN
        RUN_RESULT check = run_in(dir, std::string("'") + IV_CHECK_BIN + "' " + model + ".iv");
        EXPECT_EQ(check.status, 0) << check.err;
#endif
#ifdef IVINFO_BIN
        RUN_RESULT info = run_in(dir, std::string("'") + IVINFO_BIN + "' " + model + ".iv >/dev/null");
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(test_files::ivinfo_errors(info.err), "");
#endif
        return read_file(dir / (model + ".iv"));
    }
};

std::vector<std::string> def_lines(const std::string &scene)
{
    std::vector<std::string> names;
    std::istringstream lines(scene);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("DEF "))
            names.push_back(line.substr(4));
    return names;
}

TEST_F(examples, robot_splits_by_group_and_material)
{
    std::string scene = convert("robot");
    const std::vector<std::string> expected = {
        "body",      "body:steel",      "body:paint",
        "head",      "head:steel",      "head:glass",
        "left-arm",  "left-arm:steel",  "left-arm:paint",
        "right-arm", "right-arm:steel", "right-arm:paint",
    };
    EXPECT_EQ(def_lines(scene), expected);
    EXPECT_NE(scene.find("\t\ttransparency 0.600000\n"), std::string::npos);  // the glass, d 0.4
}

TEST_F(examples, crate_names_its_texture_image)
{
    std::string scene = convert("crate");
    EXPECT_NE(scene.find("\tTexture2 { \n\t\tfilename \"crate.rgb\"\t}\n"), std::string::npos) << scene;
    EXPECT_EQ(def_lines(scene), (std::vector<std::string>{"crate", "crate:wood"}));

    // The image ships beside the model, as an SGI RGB file.
    std::string image = read_file(source_dir / "examples/crate/crate.rgb");
    ASSERT_GE(image.size(), 512u);
    EXPECT_EQ(static_cast<unsigned char>(image[0]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(image[1]), 0xDA);
}

// The README's ```iv block: pieces of the scene, with a line "..." where lines are left out.
std::vector<std::string> readme_excerpt()
{
    std::vector<std::string> pieces(1);
    std::istringstream lines(read_file(source_dir / "README.md"));
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inside) {
            inside = line == "```iv";
            continue;
        }
        if (line == "```")
            break;
        if (line == "...")
            pieces.emplace_back();
        else
            pieces.back() += line + "\n";
    }
    return pieces;
}

TEST_F(examples, readme_excerpt_is_what_meshport_writes)
{
    std::vector<std::string> pieces = readme_excerpt();
    ASSERT_FALSE(pieces.front().empty()) << "README.md has no ```iv block";
    std::string scene = convert("robot");
    size_t at = 0;
    for (const std::string &piece : pieces) {
        size_t found = scene.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "not in robot.iv after byte " << at << ":\n" << piece;
        EXPECT_TRUE(found == 0 || scene[found - 1] == '\n') << piece;
        at = found + piece.size();
    }
}

}  // namespace
