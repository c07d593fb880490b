// The scene appears whole or not at all: whole runs of the built meshport over an existing,
// different scene that are killed at many moments, cut short by a file size limit or a full file
// system, or raced by a second run, must leave the old scene or the whole new one, byte for byte,
// and no other file. Also: symbolic and hard links, permission bits and owner, a folder that takes
// no new file, a read-only scene, standard output, a pipe, a device, and the texture images of -t.
// The cases about permissions run as an unprivileged user (MESHPORT_TEST_USER, else nobody) when
// the tests run as root, for whom permissions do not apply.
#include <gtest/gtest.h>

#include "run_texts.h"
#include "test_files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace run_texts;
using test_files::read_file;
using test_files::write_file;

// ---------------------------------------------------------------------------------------------
// Running meshport

// Who runs meshport: ourselves, or, when the tests run as root, the unprivileged test user.
struct USER {
    uid_t uid;
    gid_t gid;
    bool switched;  // runs through setpriv
};

USER plain_user() { return {geteuid(), getegid(), false}; }

USER unprivileged_user()
{
    if (geteuid() != 0)
        return plain_user();
    const char *name = std::getenv("MESHPORT_TEST_USER");
    const passwd *pw = getpwnam(name ? name : "nobody");
    if (!pw)
        throw std::runtime_error(std::string("no user ") + (name ? name : "nobody"));
    return {pw->pw_uid, pw->pw_gid, true};
}

struct RUN {
    std::vector<std::string> args;  // after the program's name
    fs::path cwd;
    USER user = plain_user();
    long fsize_limit = -1;          // RLIMIT_FSIZE in bytes; SIGXFSZ as the process found it
    mode_t umask = 022;
    std::string stdout_path = "/dev/null";
    bool hangup_ignored = false;    // as under nohup
};

// Standard error comes through a pipe (a file size limit would also cut a file short).
struct CHILD {
    pid_t pid = -1;
    std::shared_ptr<std::string> err = std::make_shared<std::string>();
    std::shared_ptr<std::thread> reader;
};

// The program as the test user runs it: a copy in a folder anyone may enter, since the build
// tree may lie in one that user may not.
const std::string &program_for(const USER &user)
{
    static const std::string built = MESHPORT_BIN;
    if (!user.switched)
        return built;
    static test_files::TEMP_DIR folder("meshport-whole-bin");
    static const std::string copy = [] {
        chmod(folder.path.c_str(), 0755);
        fs::copy_file(MESHPORT_BIN, folder.path / "meshport");
        return (folder.path / "meshport").string();
    }();
    return copy;
}

CHILD start(const RUN &run)
{
    std::vector<std::string> words;
    if (run.user.switched)
        words = {"/usr/bin/setpriv", "--reuid=" + std::to_string(run.user.uid),
                 "--regid=" + std::to_string(run.user.gid), "--clear-groups", "--"};
    words.push_back(program_for(run.user));
    words.insert(words.end(), run.args.begin(), run.args.end());
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    CHILD child;
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    child.pid = fork();
    if (child.pid < 0)
        throw std::runtime_error("fork failed");
    if (child.pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(run.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || chdir(run.cwd.c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err_pipe[1], 2);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
            signal(sig, SIG_DFL);
        if (run.hangup_ignored)
            signal(SIGHUP, SIG_IGN);
        if (run.fsize_limit >= 0) {
            struct rlimit limit = {rlim_t(run.fsize_limit), rlim_t(run.fsize_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        umask(run.umask);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(err_pipe[1]);
    child.reader = std::make_shared<std::thread>([fd = err_pipe[0], err = child.err] {
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;)
            if (n > 0)
                err->append(buffer, size_t(n));
            else if (errno != EINTR)
                break;
        close(fd);
    });
    return child;
}

struct RESULT {
    int status = -1;  // exit status, -1 when ended by a signal
    int signal = 0;
    std::string err;
};

RESULT finish(const CHILD &child)
{
    int wstatus = 0;
    while (waitpid(child.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    RESULT r;
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    child.reader->join();
    r.err = *child.err;
    return r;
}

RESULT run_meshport(const RUN &run) { return finish(start(run)); }

bool has_ended(const CHILD &child)
{
    siginfo_t info = {};
    return waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child.pid;
}

// ---------------------------------------------------------------------------------------------
// Folders and models

struct TEMP_DIR : test_files::TEMP_DIR {
    TEMP_DIR() : test_files::TEMP_DIR("meshport-whole") { chmod(path.c_str(), 0755); }
};

std::set<std::string> names_in(const fs::path &folder)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The new files a run makes beside its output.
std::vector<std::string> partial_files(const fs::path &folder)
{
    std::vector<std::string> found;
    for (const auto &name : names_in(folder))
        if (name.find(".partial-") != std::string::npos)
            found.push_back(name);
    return found;
}

// A grid of n x n squares, each two triangles with texture vertices, in groups of rows.
std::string grid_model(int n)
{
    std::string obj;
    char line[192];
    for (int y = 0; y <= n; y++)
        for (int x = 0; x <= n; x++) {
            std::snprintf(line, sizeof line, "v %d %d %d\nvt %g %g\n", x, y, (x * y) % 7,
                          double(x) / n, double(y) / n);
            obj += line;
        }
    for (int y = 0; y < n; y++) {
        if (y % 16 == 0)
            obj += "g rows" + std::to_string(y) + "\n";
        for (int x = 0; x < n; x++) {
            const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 1, d = c + 1;
            std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b,
                          b, d, d, a, a, d, d, c, c);
            obj += line;
        }
    }
    return obj;
}

const std::string TRIANGLE_VERTICES = "v -0.5 0 1234.5\nv 0.5 0 1234.5\nv -0.5 1 1234.5\n";
const std::string TRIANGLE = TRIANGLE_VERTICES + "f 1 2 3\n";

// The scene that "meshport args" writes in a folder holding files, to the output out.
std::string scene_of(const std::vector<std::pair<std::string, std::string>> &files,
                     const std::vector<std::string> &args, const std::string &out = "out.iv")
{
    TEMP_DIR dir;
    for (const auto &[name, text] : files)
        write_file(dir.path / name, text);
    RUN run;
    run.args = args;
    run.args.push_back(out);
    run.cwd = dir.path;
    RESULT r = run_meshport(run);
    if (r.status != 0)
        throw std::runtime_error("reference run failed: " + r.err);
    return read_file(dir.path / out);
}

std::string plain_writing(const std::string &out, const std::string &message)
{
    return BANNER + READ_DONE + "Writing " + out + "\n" + message;
}

// ---------------------------------------------------------------------------------------------
// Signals at any moment

// A run killed at any moment leaves the old scene or the whole new one; after every signal but
// SIGKILL no other file is left, and the run ends by that signal (or completes first). The
// moments are spread over the whole run, from the reading to the rename, and some are chosen
// by how much of the new file is written.
TEST(whole_scene, signals_at_any_moment)
{
    TEMP_DIR dir;
    const std::string model = grid_model(240);
    write_file(dir.path / "grid.obj", model);
    const std::vector<std::string> args = {"-q", "grid.obj", "out.iv"};
    const std::string new_scene = scene_of({{"grid.obj", model}}, {"-q", "grid.obj"});
    const std::string old_scene = scene_of({{"grid.obj", TRIANGLE}}, {"-q", "grid.obj"});
    const std::set<std::string> inputs = {"grid.obj", "out.iv"};

    RUN run;
    run.args = args;
    run.cwd = dir.path;
    // how long a whole run takes here, over the old scene
    auto whole_run = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; i++) {
        write_file(dir.path / "out.iv", old_scene);
        auto begun = std::chrono::steady_clock::now();
        ASSERT_EQ(run_meshport(run).status, 0);
        whole_run = std::min(whole_run, std::chrono::steady_clock::now() - begun);
        ASSERT_EQ(read_file(dir.path / "out.iv"), new_scene);
    }

    const int signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGPIPE};
    constexpr int MOMENTS = 10;   // by time, over the whole run
    constexpr int WRITTEN = 4;    // by the new file's length, over the writing
    constexpr int AFTER = 1;      // once the new scene is in place, however long the run took
    int kept_old = 0, got_new = 0, during_writing = 0;
    for (int sig : signals) {
        for (int i = 0; i < MOMENTS + WRITTEN + AFTER; i++) {
            SCOPED_TRACE(std::string(strsignal(sig)) + ", moment " + std::to_string(i));
            write_file(dir.path / "out.iv", old_scene);
            CHILD child = start(run);
            bool writing = false;
            if (i < MOMENTS) {
                // from the start to a little past the end
                std::this_thread::sleep_for(whole_run * 1.25 * (i + 0.5) / MOMENTS);
            } else if (i >= MOMENTS + WRITTEN) {
                // A loaded machine can stretch a run far beyond the measured one: wait for the
                // rename, which leaves the new scene's length and no unfinished file.
                for (auto deadline = std::chrono::steady_clock::now() + whole_run * 50;
                     std::chrono::steady_clock::now() < deadline;) {
                    std::error_code ignored;
                    if (partial_files(dir.path).empty() &&
                        fs::file_size(dir.path / "out.iv", ignored) == new_scene.size())
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } else {
                // until the new file holds the given share of the scene, or the run has ended
                const size_t share = new_scene.size() * size_t(i - MOMENTS + 1) / (WRITTEN + 1);
                for (auto deadline = std::chrono::steady_clock::now() + whole_run * 4;
                     !writing && std::chrono::steady_clock::now() < deadline;) {
                    for (const auto &name : partial_files(dir.path)) {
                        std::error_code ignored;
                        writing = writing || fs::file_size(dir.path / name, ignored) >= share;
                    }
                    if (!writing)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            }
            during_writing += writing;
            kill(child.pid, sig);
            RESULT r = finish(child);

            const std::string left = read_file(dir.path / "out.iv");
            EXPECT_TRUE(left == old_scene || left == new_scene) << "out.iv is neither scene";
            kept_old += left == old_scene;
            got_new += left == new_scene;
            if (r.signal == 0) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(left, new_scene);
            } else {
                EXPECT_EQ(r.signal, sig);
            }
            for (const auto &name : names_in(dir.path)) {
                if (inputs.count(name))
                    continue;
                EXPECT_EQ(sig, SIGKILL) << name << " was left";
                EXPECT_EQ(name.rfind("out.iv.partial-", 0), 0u) << name;
                fs::remove(dir.path / name);
            }
        }
    }
    EXPECT_GT(kept_old, 0);
    EXPECT_GT(got_new, 0);
    EXPECT_GT(during_writing, 0);
}

// A run under nohup ignores SIGHUP, and still does once its new file is made.
TEST(whole_scene, ignored_signal_stays_ignored)
{
    TEMP_DIR dir;
    const std::string model = grid_model(200);
    write_file(dir.path / "grid.obj", model);
    write_file(dir.path / "out.iv", "old\n");
    RUN run;
    run.args = {"-q", "grid.obj", "out.iv"};
    run.cwd = dir.path;
    run.hangup_ignored = true;
    CHILD child = start(run);
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         partial_files(dir.path).empty() && !has_ended(child) &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    kill(child.pid, SIGHUP);
    RESULT r = finish(child);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.path / "out.iv"), scene_of({{"grid.obj", model}}, {"-q", "grid.obj"}));
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"grid.obj", "out.iv"}));
}

// ---------------------------------------------------------------------------------------------
// Failures keep the old scene

struct FAILURE_CASE {
    const char *name;
    long fsize_limit;    // -1: none
    bool full_disk;      // the output on a file system of 1 MiB
    const char *reason;  // the system's text
};

const FAILURE_CASE failure_cases[] = {
    {"file_size_limit", 64 << 10, false, "File too large"},
    {"full_file_system", -1, true, "No space left on device"},
};

TEST(whole_scene, failed_write_keeps_the_old_scene)
{
    const std::string model = grid_model(120);  // a scene of some megabytes
    const std::string old_scene = "the old scene\n";
    for (const auto &c : failure_cases) {
        SCOPED_TRACE(c.name);
        TEMP_DIR dir;
        fs::path out_dir = dir.path / "out";
        fs::create_directories(out_dir);
        bool mounted = false;
        if (c.full_disk) {
            mounted = mount("tmpfs", out_dir.c_str(), "tmpfs", 0, "size=1m") == 0;
            if (!mounted) {
                std::printf("no tmpfs could be mounted here (%s): the size limit alone shows "
                            "the write error\n", std::strerror(errno));
                continue;
            }
        }
        write_file(dir.path / "grid.obj", model);
        write_file(out_dir / "out.iv", old_scene);
        RUN run;
        run.args = {"grid.obj", "out/out.iv"};
        run.cwd = dir.path;
        run.fsize_limit = c.fsize_limit;
        RESULT r = run_meshport(run);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, plain_writing("out/out.iv", std::string("WT_OBJ: Error writing out/out.iv: ") +
                                                        c.reason + "\n"));
        EXPECT_EQ(read_file(out_dir / "out.iv"), old_scene);
        EXPECT_EQ(names_in(out_dir), std::set<std::string>{"out.iv"});
        if (mounted)
            umount(out_dir.c_str());
    }
}

// Two runs onto one output at once: it holds one of the two scenes, whole.
TEST(whole_scene, two_runs_at_once)
{
    TEMP_DIR dir;
    const std::string a = grid_model(150), b = grid_model(151);
    write_file(dir.path / "a.obj", a);
    write_file(dir.path / "b.obj", b);
    const std::string scene_a = scene_of({{"a.obj", a}}, {"-q", "a.obj"});
    const std::string scene_b = scene_of({{"b.obj", b}}, {"-q", "b.obj"});
    for (int i = 0; i < 6; i++) {
        RUN run_a, run_b;
        run_a.args = {"-q", "a.obj", "out.iv"};
        run_b.args = {"-q", "b.obj", "out.iv"};
        run_a.cwd = run_b.cwd = dir.path;
        CHILD first = start(i % 2 ? run_b : run_a), second = start(i % 2 ? run_a : run_b);
        EXPECT_EQ(finish(first).status, 0);
        EXPECT_EQ(finish(second).status, 0);
        const std::string left = read_file(dir.path / "out.iv");
        EXPECT_TRUE(left == scene_a || left == scene_b);
        EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"a.obj", "b.obj", "out.iv"}));
    }
}

// ---------------------------------------------------------------------------------------------
// Links, permissions and owners

// A symbolic link is followed and its target replaced in the target's folder; a hard link to the
// old scene keeps the old scene.
TEST(whole_scene, links)
{
    TEMP_DIR dir;
    fs::create_directories(dir.path / "scenes");
    write_file(dir.path / "tri.obj", TRIANGLE);
    write_file(dir.path / "scenes/real.iv", "old\n");
    fs::create_symlink("scenes/real.iv", dir.path / "out.iv");
    fs::create_symlink("scenes/missing.iv", dir.path / "dangling.iv");
    fs::create_hard_link(dir.path / "scenes/real.iv", dir.path / "kept.iv");
    for (const char *out : {"out.iv", "dangling.iv"}) {
        SCOPED_TRACE(out);
        RUN run;
        run.args = {"-q", "tri.obj", out};
        run.cwd = dir.path;
        ASSERT_EQ(run_meshport(run).status, 0);
        EXPECT_TRUE(fs::is_symlink(dir.path / out));
        EXPECT_EQ(read_file(dir.path / out), scene_of({{"tri.obj", TRIANGLE}}, {"-q", "tri.obj"}, out));
    }
    EXPECT_EQ(read_file(dir.path / "kept.iv"), "old\n");
    EXPECT_EQ(names_in(dir.path / "scenes"), (std::set<std::string>{"missing.iv", "real.iv"}));
    EXPECT_EQ(names_in(dir.path),
              (std::set<std::string>{"dangling.iv", "kept.iv", "out.iv", "scenes", "tri.obj"}));
}

// The replaced file's permission bits go to the new one; a new file gets what fopen gives.
TEST(whole_scene, permission_bits)
{
    const struct {
        const char *name;
        int old_mode;  // -1: no old file
        mode_t umask;
        mode_t mode;
    } cases[] = {
        {"kept_0640", 0640, 022, 0640},
        {"kept_0606", 0606, 077, 0606},
        {"kept_0755", 0755, 022, 0755},
        {"new_file_umask_022", -1, 022, 0644},
        {"new_file_umask_027", -1, 027, 0640},
    };
    const USER user = unprivileged_user();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TEMP_DIR dir;
        write_file(dir.path / "tri.obj", TRIANGLE);
        ASSERT_EQ(chown(dir.path.c_str(), user.uid, user.gid), 0);
        if (c.old_mode >= 0) {
            write_file(dir.path / "out.iv", "old\n");
            ASSERT_EQ(chown((dir.path / "out.iv").c_str(), user.uid, user.gid), 0);
            ASSERT_EQ(chmod((dir.path / "out.iv").c_str(), mode_t(c.old_mode)), 0);
        }
        RUN run;
        run.args = {"-q", "tri.obj", "out.iv"};
        run.cwd = dir.path;
        run.user = user;
        run.umask = c.umask;
        RESULT r = run_meshport(run);
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat((dir.path / "out.iv").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, user.uid);
        EXPECT_EQ(read_file(dir.path / "out.iv"), scene_of({{"tri.obj", TRIANGLE}}, {"-q", "tri.obj"}));
    }
}

// A run that may set them gives the new file the owner and group of the old one.
TEST(whole_scene, owner_and_group_kept_where_they_may_be_set)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only a privileged run may give a file to another user";
    const USER user = unprivileged_user();
    TEMP_DIR dir;
    write_file(dir.path / "tri.obj", TRIANGLE);
    write_file(dir.path / "out.iv", "old\n");
    ASSERT_EQ(chown((dir.path / "out.iv").c_str(), user.uid, user.gid), 0);
    RUN run;
    run.args = {"-q", "tri.obj", "out.iv"};
    run.cwd = dir.path;
    ASSERT_EQ(run_meshport(run).status, 0);
    struct stat st;
    ASSERT_EQ(stat((dir.path / "out.iv").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user.uid);
    EXPECT_EQ(st.st_gid, user.gid);
}

// Permissions, as a user to whom they apply: a scene the user may not write is refused and left
// as it was; a folder that takes no new file has a writable scene written over in place, which a
// failure then removes.
TEST(whole_scene, permissions)
{
    const USER user = unprivileged_user();
    const std::string head = BANNER + "Opened tri.obj \n" +
                             "Read:\nVerts = 3\nTvrts = 0\nElems = 1\nobject name = wave\n" +
                             READ_DONE + NO_MATERIALS + "Writing out.iv\n" + NORMALS +
                             NORMALS_GROWN;
    const std::string in_place = "WT_OBJ: no new file can be made beside out.iv: writing it in place\n";
    const std::string refused = "WT_OBJ: Error opening out.iv: Permission denied\n";
    enum LEFT { OLD_SCENE, NEW_SCENE, EMPTIED };
    enum FOLDER { USERS, CLOSED, STICKY };  // STICKY: open to all, the scene another user's
    const struct {
        const char *name;
        FOLDER folder;
        mode_t scene_mode;
        long fsize_limit;
        int status;
        std::string err;
        LEFT left;  // what out.iv holds after the run
    } cases[] = {
        {"read_only_scene_refused", USERS, 0444, -1, 1, head + refused, OLD_SCENE},
        {"read_only_scene_in_a_closed_folder", CLOSED, 0444, -1, 1, head + refused, OLD_SCENE},
        {"closed_folder_written_in_place", CLOSED, 0640, -1, 0, head + in_place + COMPLETE,
         NEW_SCENE},
        // The folder keeps the file, so what was written of the scene is cut away.
        {"closed_folder_failure_empties_the_scene", CLOSED, 0644, 64, 1,
         head + in_place + "WT_OBJ: Error writing out.iv: File too large\n", EMPTIED},
        {"sticky_folder_written_in_place", STICKY, 0666, -1, 0, head + in_place + COMPLETE,
         NEW_SCENE},
    };
    const std::string new_scene = scene_of({{"tri.obj", TRIANGLE}}, {"-q", "tri.obj"});
    const std::string old_scene(5000, 'x');  // longer than the new one: cut to its length
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder == STICKY && !user.switched) {
            std::printf("%s: needs a run as root, to give the scene to another user\n", c.name);
            continue;
        }
        TEMP_DIR dir;
        write_file(dir.path / "tri.obj", TRIANGLE);
        write_file(dir.path / "out.iv", old_scene);
        if (c.folder != STICKY) {
            ASSERT_EQ(chown((dir.path / "out.iv").c_str(), user.uid, user.gid), 0);
        }
        ASSERT_EQ(chmod((dir.path / "out.iv").c_str(), c.scene_mode), 0);
        if (c.folder == USERS) {
            ASSERT_EQ(chown(dir.path.c_str(), user.uid, user.gid), 0);
        } else if (c.folder == STICKY) {
            ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
        } else if (!user.switched) {
            ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
        }
        RUN run;
        run.args = {"-v", "tri.obj", "out.iv"};
        run.cwd = dir.path;
        run.user = user;
        run.fsize_limit = c.fsize_limit;
        RESULT r = run_meshport(run);
        chmod(dir.path.c_str(), 0755);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        const std::string expected[] = {old_scene, new_scene, ""};
        EXPECT_EQ(read_file(dir.path / "out.iv"), expected[c.left]);
        EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"out.iv", "tri.obj"}));
        struct stat st;
        ASSERT_EQ(stat((dir.path / "out.iv").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.scene_mode);
    }
}

// ---------------------------------------------------------------------------------------------
// Streams that are written directly

TEST(whole_scene, standard_output_pipe_and_device)
{
    TEMP_DIR dir;
    write_file(dir.path / "tri.obj", TRIANGLE);
    const std::string scene = scene_of({{"tri.obj", TRIANGLE}}, {"-q", "tri.obj"}, "fifo");
    ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0644), 0);

    // a named pipe: the scene goes into it as it is written
    std::string piped;
    std::thread reader([&] { piped = read_file(dir.path / "fifo"); });
    RUN run;
    run.args = {"-q", "tri.obj", "fifo"};
    run.cwd = dir.path;
    RESULT r = run_meshport(run);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(piped, scene);

    // standard output, a regular file the shell opened
    run.args = {"-q", "tri.obj"};
    run.stdout_path = (dir.path / "stdout.iv").string();
    EXPECT_EQ(run_meshport(run).status, 0);
    std::string expected = scene;
    const std::string fifo_info = "tri.obj to fifo", stdout_info = "tri.obj to stdout";
    expected.replace(expected.find(fifo_info), fifo_info.size(), stdout_info);
    EXPECT_EQ(read_file(dir.path / "stdout.iv"), expected);

    // a device
    run.args = {"-q", "tri.obj", "/dev/null"};
    run.stdout_path = "/dev/null";
    EXPECT_EQ(run_meshport(run).status, 0);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"fifo", "stdout.iv", "tri.obj"}));
}

// ---------------------------------------------------------------------------------------------
// Texture images

// An SGI RGB image of width x height pixels, three channels, stored verbatim.
std::string sgi_image(int width, int height)
{
    std::string image(512, '\0');
    auto put16 = [&](size_t at, int value) {
        image[at] = char(value >> 8);
        image[at + 1] = char(value & 0xFF);
    };
    put16(0, 474);
    image[2] = 0;  // verbatim
    image[3] = 1;  // a byte per channel
    put16(4, 3);
    put16(6, width);
    put16(8, height);
    put16(10, 3);
    image[15] = 0;
    image[19] = char(255);  // pixmax
    image.append(size_t(width) * height * 3, char(128));
    return image;
}

// A signal during the image pass removes the image's new file too; the scene stays whole.
TEST(whole_scene, signal_during_the_image_pass)
{
    TEMP_DIR dir;
    fs::create_directories(dir.path / "model");
    fs::create_directories(dir.path / "out");
    write_file(dir.path / "model/tri.obj", "mtllib tri.mtl\n" + TRIANGLE_VERTICES +
                                                "vt 0 0\nvt 1 0\nvt 1 1\nusemtl wood\nf 1/1 2/2 3/3\n");
    write_file(dir.path / "model/tri.mtl", "newmtl wood\nKd 1 1 1\nmap_Kd big.rgb\n");
    write_file(dir.path / "model/big.rgb", sgi_image(4096, 4096));
    RUN run;
    run.args = {"-q", "-t", "model/tri.obj", "out/scene.iv"};
    run.cwd = dir.path;
    RESULT whole = run_meshport(run);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string scene = read_file(dir.path / "out/scene.iv");

    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; attempt++) {
        fs::remove(dir.path / "out/big.rgb");
        fs::remove(dir.path / "out/scene.iv");
        CHILD child = start(run);
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < deadline;) {
            std::vector<std::string> partial = partial_files(dir.path / "out");
            if (!partial.empty() && partial[0].rfind("big.rgb.partial-", 0) == 0) {
                kill(child.pid, SIGTERM);
                caught = true;
                break;
            }
            if (has_ended(child))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        RESULT r = finish(child);
        if (caught) {
            EXPECT_EQ(r.signal, SIGTERM);
            EXPECT_EQ(names_in(dir.path / "out"), std::set<std::string>{"scene.iv"});
            EXPECT_EQ(read_file(dir.path / "out/scene.iv"), scene);
        }
    }
    EXPECT_TRUE(caught) << "the image pass was never met";
}

}  // namespace
