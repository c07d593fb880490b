// Whole runs of the built meshport for the tests of what a scene draws: a run in a scratch
// folder, both Inventor readers on its scene, and renders of the scene with Coin.
#ifndef TESTS_SCENE_RUN_H
#define TESTS_SCENE_RUN_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_files.h"

namespace scene_run {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

struct RESULT {
    int status = -1;
    std::string out, err;
};

inline std::string quoted(const std::string &word)
{
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a program with the words as its command line, in dir, without the library variables.
inline RESULT run_in(const fs::path &dir, const std::vector<std::string> &words)
{
    std::string line = "cd " + quoted(dir.string()) + " && env -u WF_MTL_LIB -u WF_MAP_LIB";
    for (const auto &w : words)
        line += " " + quoted(w);
    const fs::path out = dir / ".stdout", err = dir / ".stderr";
    line += " >" + quoted(out.string()) + " 2>" + quoted(err.string());
    int rc = std::system(line.c_str());
    RESULT r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(out), read_file(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

inline RESULT meshport(const fs::path &dir, std::vector<std::string> args)
{
    args.insert(args.begin(), MESHPORT_BIN);
    return run_in(dir, args);
}

// What SGI's reader says against the scene at path; empty when it reads it (or is not there).
inline std::string ivinfo_problems(const fs::path &path)
{
#ifdef IVINFO_BIN
    RESULT sgi = run_in(path.parent_path(), {IVINFO_BIN, path.string()});
    const std::string errors = test_files::ivinfo_errors(sgi.err);
    if (sgi.status != 0 || !errors.empty())
        return "ivinfo: " + errors;
#endif
    (void)path;
    return "";
}

// What Coin's checker and SGI's reader say against the scene at path; empty when both read it.
inline std::string check_scene(const fs::path &path)
{
    std::string problems;
#ifdef IV_CHECK_BIN
    RESULT coin = run_in(path.parent_path(), {IV_CHECK_BIN, path.string()});
    if (coin.status != 0)
        problems += "iv_check: " + coin.err;
#endif
    return problems + ivinfo_problems(path);
}

// ---------------------------------------------------------------------------------------------
// Renders. Without a display, xvfb-run provides one; without either the tests are skipped,
// unless MESHPORT_REQUIRE_RENDER is set (as the continuous integration sets it).

struct FRAME {
    int size = 0;
    std::vector<uint8_t> rgb;  // top row first
    const uint8_t *at(int x, int y) const { return rgb.data() + (size_t(y) * size + x) * 3; }
};

inline bool have_program(const char *name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

#ifdef IV_RENDER_BIN
// Renders the scene in its folder, looking along -z (front) or +z (back) at the box from
// (0,0,0) to (1,1,1), on the display or, when there is none, on a server of xvfb-run's.
inline void render(const fs::path &scene, const char *view, int size, FRAME *frame)
{
    const fs::path ppm = scene.parent_path() / "render.ppm";
    const std::vector<std::string> command = {IV_RENDER_BIN, scene.filename().string(),
                                              "render.ppm", std::to_string(size), view};
    RESULT r;
    r.status = 77;
    if (std::getenv("DISPLAY"))
        r = run_in(scene.parent_path(), command);
    if (r.status == 77 || r.err.find("failed to open display") != std::string::npos) {
        if (!have_program("xvfb-run")) {
            if (std::getenv("MESHPORT_REQUIRE_RENDER"))
                FAIL() << "no display and no xvfb-run";
            GTEST_SKIP() << "no display and no xvfb-run";
        }
        // A server number of this process's own: tests that run at once must not race for one.
        std::vector<std::string> words = {"xvfb-run", "-a", "-n", std::to_string(100 + getpid() % 30000),
                                          "-s", "-screen 0 640x480x24"};
        words.insert(words.end(), command.begin(), command.end());
        r = run_in(scene.parent_path(), words);
    }
    if (r.status == 77) {
        if (std::getenv("MESHPORT_REQUIRE_RENDER"))
            FAIL() << r.err;
        GTEST_SKIP() << r.err;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bytes = read_file(ppm);
    const std::string head = "P6\n" + std::to_string(size) + " " + std::to_string(size) + "\n255\n";
    ASSERT_EQ(bytes.compare(0, head.size(), head), 0);
    frame->size = size;
    frame->rgb.assign(bytes.begin() + long(head.size()), bytes.end());
    ASSERT_EQ(frame->rgb.size(), size_t(size) * size * 3);
}
#endif

}  // namespace scene_run

#endif
