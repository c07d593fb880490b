// Faults around a whole run of the built meshport: standard streams that are closed, an input it
// may not read, an existing scene that a bad input must leave alone, and too little memory. Each
// case compares the exit status and the whole standard error.
#include <gtest/gtest.h>

#include "run_texts.h"
#include "test_files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif

extern char **environ;

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Running meshport

using test_files::read_file;
using test_files::write_file;

struct TEMP_DIR : test_files::TEMP_DIR {
    TEMP_DIR() : test_files::TEMP_DIR("meshport-faults") {}
};

constexpr uid_t NOBODY = 65534;

struct RUN {
    std::vector<std::string> args;
    fs::path cwd;               // also holds the files of standard output and error
    bool close_stdin = false;   // <&-
    bool close_stdout = false;  // >&-
    bool close_stderr = false;  // 2>&-
    bool as_nobody = false;     // the run may read only what anybody may read
    long address_space = -1;    // RLIMIT_AS in bytes; -1: none
};

struct RESULT {
    int status = -1;  // exit status, -1 when a signal ended the run
    int signal = 0;
    std::string out, err;
};

// 125: the child could not drop its privileges; 126: it could not set up its streams; 127: it
// could not start meshport.
RESULT run_meshport(const RUN &run)
{
    std::vector<std::string> arg_text = {"meshport"};
    arg_text.insert(arg_text.end(), run.args.begin(), run.args.end());
    std::vector<char *> argv;
    for (auto &a : arg_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "WF_MTL_LIB=", 11) != 0 && std::strncmp(*e, "WF_MAP_LIB=", 11) != 0)
            envp.push_back(*e);
    envp.push_back(nullptr);
    const std::string cwd = run.cwd.string();
    const std::string out_path = (run.cwd / "stdout.txt").string();
    const std::string err_path = (run.cwd / "stderr.txt").string();

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        close(in);
        close(out);
        close(err);
        if (run.close_stdin)
            close(0);
        if (run.close_stdout)
            close(1);
        if (run.close_stderr)
            close(2);
        if (run.as_nobody && getuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
            _exit(125);
        if (run.address_space >= 0) {
            struct rlimit limit = {rlim_t(run.address_space), rlim_t(run.address_space)};
            setrlimit(RLIMIT_AS, &limit);
        }
        execve(MESHPORT_BIN, argv.data(), envp.data());
        _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    RESULT r;
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
}

// An existing scene, written long ago: a run that rewrote it would change its time.
const std::string OLD_SCENE = "#Inventor V2.0 ascii\n\n# the scene of an earlier run\n";
const struct timespec OLD_TIME = {1000000000, 0};

void write_old_scene(const fs::path &path)
{
    write_file(path, OLD_SCENE);
    chmod(path.c_str(), 0666);
    struct timespec times[2] = {OLD_TIME, OLD_TIME};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// "" when the scene at path is still the old one, else what changed.
std::string old_scene_changes(const fs::path &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "the existing scene was removed";
    if (read_file(path) != OLD_SCENE)
        return "the existing scene was rewritten";
    if (st.st_mtim.tv_sec != OLD_TIME.tv_sec || st.st_mtim.tv_nsec != OLD_TIME.tv_nsec)
        return "the existing scene was opened for writing";
    return "";
}

// ---------------------------------------------------------------------------------------------
// The texts of a run

using namespace run_texts;
const std::string TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
const std::string TRIANGLE_USING_BUMPY = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl bumpy\nf 1 2 3\n";
// What -v writes for triangle.obj up to the writing phase.
const std::string TRIANGLE_READ = BANNER + "Opened triangle.obj \n" +
                                  "Read:\nVerts = 3\nTvrts = 0\nElems = 1\nobject name = wave\n" +
                                  READ_DONE + NO_MATERIALS;

// ---------------------------------------------------------------------------------------------
// The case table

struct INPUT_FILE {
    std::string name;
    std::string content;
    mode_t mode = 0644;
    bool directory = false;
};

struct CASE {
    const char *name = nullptr;
    std::vector<std::string> args = {};
    std::vector<INPUT_FILE> files = {};
    bool close_stdin = false;
    bool close_stdout = false;
    bool close_stderr = false;
    bool as_nobody = false;
    int status = 0;
    std::string err = {};        // the whole standard error
    bool old_scene = false;      // out.iv exists before the run and must be left alone
    bool writes_scene = false;   // out.iv is the scene of the same run with every stream open
};

void PrintTo(const CASE &c, std::ostream *os) { *os << c.name; }

// Why a file of mode 000 cannot stand for an unreadable input here, or "" when it can. Root may
// read it, so the runs drop to user nobody when the tests run as root.
std::string unreadable_files_unsupported()
{
    TEMP_DIR dir;
    write_file(dir.path / "probe", "");
    chmod((dir.path / "probe").c_str(), 0);
    if (getuid() != 0 && access((dir.path / "probe").c_str(), R_OK) == 0)
        return "this user may read a file of mode 000";
    return "";
}

void run_case(const CASE &c)
{
    TEMP_DIR dir;
    if (c.as_nobody) {
        std::string why = unreadable_files_unsupported();
        if (!why.empty())
            GTEST_SKIP() << why;
        chmod(dir.path.c_str(), 0777);  // nobody must find its files and may write the scene
    }
    for (const auto &f : c.files) {
        if (f.directory) {
            fs::create_directory(dir.path / f.name);
        } else {
            write_file(dir.path / f.name, f.content);
            chmod((dir.path / f.name).c_str(), f.mode);
        }
    }
    if (c.old_scene)
        write_old_scene(dir.path / "out.iv");

    RUN run{.args = c.args, .cwd = dir.path, .close_stdin = c.close_stdin,
            .close_stdout = c.close_stdout, .close_stderr = c.close_stderr,
            .as_nobody = c.as_nobody};
    RESULT r = run_meshport(run);
    if (c.as_nobody && (r.status == 125 || r.status == 127) && r.err.empty())
        GTEST_SKIP() << "meshport cannot be run as user nobody here (status " << r.status << ")";
    ASSERT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    if (c.old_scene) {
        EXPECT_EQ(old_scene_changes(dir.path / "out.iv"), "");
    } else if (c.writes_scene) {
        const std::string scene = read_file(dir.path / "out.iv");
        fs::remove(dir.path / "out.iv");
        RUN reference = run;
        reference.close_stdin = reference.close_stdout = reference.close_stderr = false;
        RESULT again = run_meshport(reference);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(scene, read_file(dir.path / "out.iv"));
    } else {
        EXPECT_FALSE(fs::exists(dir.path / "out.iv"));
    }
}

class Fault : public testing::TestWithParam<CASE> {};
TEST_P(Fault, run) { run_case(GetParam()); }

std::string case_name(const testing::TestParamInfo<CASE> &info) { return info.param.name; }

// Standard streams closed before meshport starts.
const CASE stream_cases[] = {
    {.name = "stdout_closed", .args = {"-v", "triangle.obj"}, .files = {{"triangle.obj", TRIANGLE}},
     .close_stdout = true, .status = 1,
     .err = TRIANGLE_READ + TO_STDOUT + NORMALS + NORMALS_GROWN + "WT_OBJ: Error writing stdout\n"},
    {.name = "stdout_closed_default", .args = {"triangle.obj"},
     .files = {{"triangle.obj", TRIANGLE}}, .close_stdout = true, .status = 1,
     .err = BANNER + READ_DONE + TO_STDOUT + "WT_OBJ: Error writing stdout\n"},
    // The scene's file then takes the lowest free descriptor, the one standard output had.
    {.name = "stdout_closed_scene_to_file", .args = {"-v", "triangle.obj", "out.iv"},
     .files = {{"triangle.obj", TRIANGLE}}, .close_stdout = true, .status = 0,
     .err = TRIANGLE_READ + "Writing out.iv\n" + NORMALS + NORMALS_GROWN + COMPLETE,
     .writes_scene = true},
    // The scene's file then takes the descriptor of standard error: a message written while the
    // scene is open ("No texture for this material", for a material whose only map is a bump
    // map) must not land in it.
    {.name = "stderr_closed_scene_to_file", .args = {"-v", "bumpy.obj", "out.iv"},
     .files = {{"bumpy.obj", "mtllib bumpy.mtl\n" + TRIANGLE_USING_BUMPY},
               {"bumpy.mtl", "newmtl bumpy\nKd 1 0 0\nbump bumpy.rgb\n"}},
     .close_stderr = true, .status = 0, .err = "", .writes_scene = true},
    {.name = "stdin_closed", .args = {"-v"}, .close_stdin = true, .status = 1,
     .err = BANNER + "Reading from stdin\n" + "Cannot open file stdin: Bad file descriptor\n"},
    {.name = "stdin_closed_input_named", .args = {"-v", "triangle.obj", "out.iv"},
     .files = {{"triangle.obj", TRIANGLE}}, .close_stdin = true, .status = 0,
     .err = TRIANGLE_READ + "Writing out.iv\n" + NORMALS + NORMALS_GROWN + COMPLETE,
     .writes_scene = true},
    // what makes old_scene/input_unreadable fail is the file's mode, not the change of user
    {.name = "input_readable_as_nobody", .args = {"-v", "triangle.obj", "out.iv"},
     .files = {{"triangle.obj", TRIANGLE, 0444}}, .as_nobody = true, .status = 0,
     .err = TRIANGLE_READ + "Writing out.iv\n" + NORMALS + NORMALS_GROWN + COMPLETE,
     .writes_scene = true},
};
INSTANTIATE_TEST_SUITE_P(streams, Fault, testing::ValuesIn(stream_cases), case_name);

// A bad input leaves an existing scene as it was: the output is opened only after reading.
CASE keeps_old_scene(const char *name, const std::string &input, const std::string &message)
{
    return {.name = name, .args = {"-v", "bad.obj", "out.iv"}, .files = {{"bad.obj", input}},
            .status = 1, .err = BANNER + "Opened bad.obj \n" + message, .old_scene = true};
}
std::string comments_then_bad_face()
{
    std::string obj = TRIANGLE;
    for (int i = 0; i < 30000; i++)  // two megabytes
        obj += "# " + std::string(70, 'c') + "\n";
    return obj + "f 0 1 2\n";
}
const CASE old_scene_cases[] = {
    {.name = "missing_input", .args = {"-v", "nosuch.obj", "out.iv"}, .status = 1,
     .err = BANNER + "Cannot open file nosuch.obj: No such file or directory\n", .old_scene = true},
    {.name = "input_is_a_directory", .args = {"-v", "adir", "out.iv"},
     .files = {{"adir", "", 0755, true}}, .status = 1,
     .err = BANNER + "Opened adir \n" + "Cannot open file adir: Is a directory\n", .old_scene = true},
    {.name = "input_unreadable", .args = {"-v", "locked.obj", "out.iv"},
     .files = {{"locked.obj", TRIANGLE, 0}}, .as_nobody = true, .status = 1,
     .err = BANNER + "Cannot open file locked.obj: Permission denied\n", .old_scene = true},
    keeps_old_scene("malformed_vertex", "v 0 0 0\nv 1 0 0\nv 0 1\n",
                    "PARSE_VERT: bad z data on line 3\n"),
    keeps_old_scene("bad_face_after_a_megabyte", comments_then_bad_face(),
                    "ERROR: Bad element record - line 30005\n"),
    keeps_old_scene("reference_found_dangling_at_the_end",
                    "f 1 2 9\n" + TRIANGLE + "v 0 0 1\nv 1 0 1\nv 0 1 1\nv 1 1 1\nv 1 1 0\n",
                    "ERROR: Bad element record - line 1\n"),
};
INSTANTIATE_TEST_SUITE_P(old_scene, Fault, testing::ValuesIn(old_scene_cases), case_name);

// ---------------------------------------------------------------------------------------------
// Too little memory: each limit on the address space, from one that leaves no room for the model
// up to one that does, ends with status 0 and the whole scene, or with status 1, the message of
// the phase that ran out and the old scene left alone. Both phases must be seen to run out, with
// face normals and with smooth ones.

enum OUTCOME { CONVERTED, READING_RAN_OUT, NORMALS_RAN_OUT, NOT_STARTED };

// Some 18 MB as read and one more for the normals. The faces refer forward to the last vertex,
// so a vertex lost for lack of memory cannot go unnoticed.
constexpr int OOM_FACES = 100000, OOM_VERTS = 200000;

OUTCOME convert_within(const fs::path &dir, long limit, bool smooth)
{
    SCOPED_TRACE("address space limit " + std::to_string(limit >> 10) + " KiB");
    write_old_scene(dir / "out.iv");
    std::vector<std::string> args = {"-q", "faces.obj", "out.iv"};
    if (smooth)
        args.insert(args.begin(), "-s");
    RESULT r = run_meshport({.args = args, .cwd = dir, .address_space = limit});
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.out, "");
    if (r.status == 127)
        return NOT_STARTED;  // too little even to load the program
    if (r.status == 0) {
        EXPECT_EQ(r.err, "");
        const std::string scene = read_file(dir / "out.iv");
        const std::string written = "\n\t\t 0, 1, " + std::to_string(OOM_VERTS - 1) + ", -1,\n";
        size_t polygons = 0;
        for (size_t at = 0; (at = scene.find(written, at)) != std::string::npos; at++)
            polygons++;
        EXPECT_EQ(polygons, size_t(OOM_FACES));
        return CONVERTED;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(old_scene_changes(dir / "out.iv"), "");
    static const std::regex reading("ERROR: out of memory at line ([0-9]+)\n");
    std::smatch line;
    if (std::regex_match(r.err, line, reading)) {
        EXPECT_GE(std::stol(line[1]), 1);
        EXPECT_LE(std::stol(line[1]), OOM_FACES + OOM_VERTS);
        return READING_RAN_OUT;
    }
    EXPECT_EQ(r.err, "ERROR: out of memory generating normals\n");
    return NORMALS_RAN_OUT;
}

void every_limit_ends_honestly(bool smooth)
{
    TEMP_DIR dir;
    std::string obj;
    const std::string face = "f 1 2 " + std::to_string(OOM_VERTS) + "\n";
    for (int i = 0; i < OOM_FACES; i++)
        obj += face;
    obj += "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int i = 3; i < OOM_VERTS; i++)
        obj += "v 0 0 1\n";
    write_file(dir.path / "faces.obj", obj);

    // Up in large steps to the first limit that suffices, then down in small ones through the
    // narrow band where the reading fits and the normals do not.
    constexpr long MB = 1L << 20, LARGE = 3 * MB, SMALL = MB / 4;
    int seen[4] = {};
    long limit = 16 * MB;
    for (; limit <= 1024 * MB; limit += LARGE) {
        OUTCOME outcome = convert_within(dir.path, limit, smooth);
        seen[outcome]++;
        if (outcome == CONVERTED || testing::Test::HasFailure())
            break;
    }
    ASSERT_EQ(seen[CONVERTED], 1) << "no limit up to 1 GB was enough";
    for (long below = SMALL; below < LARGE && !testing::Test::HasFailure(); below += SMALL) {
        OUTCOME outcome = convert_within(dir.path, limit - below, smooth);
        seen[outcome]++;
        if (outcome == READING_RAN_OUT)
            break;
    }
    EXPECT_GT(seen[READING_RAN_OUT], 0);
    EXPECT_GT(seen[NORMALS_RAN_OUT], 0);
}

TEST(out_of_memory, every_limit_ends_honestly)
{
#ifdef UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers need far more address space than the limits leave";
#endif
    every_limit_ends_honestly(false);
}

TEST(out_of_memory, every_limit_ends_honestly_with_smooth_shading)
{
#ifdef UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers need far more address space than the limits leave";
#endif
    every_limit_ends_honestly(true);
}

}  // namespace
