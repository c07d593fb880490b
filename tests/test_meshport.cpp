// End-to-end tests of the built meshport: each case runs the program in a fresh working directory
// and compares its exit status, the whole standard error and the whole scene with golden text.
// Every scene a run produces is also loaded by two Inventor readers when they are there: the
// checker built on Coin, and SGI's Open Inventor through its ivinfo.
#include <gtest/gtest.h>

#include "processors.h"
#include "run_texts.h"
#include "test_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// POSIX leaves it to the program to declare this variable. run_program copies the list it points
// to as the base of each child's environment.
extern char **environ;

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Running a program

struct RUN {
    // run_program puts argv0 in front of these and passes them on unchanged; run_case has already
    // replaced {tmp} in them.
    std::vector<std::string> args;                          // after the program name
    // Left empty, the child stays in the directory of the test process. The scene checkers run
    // that way, because the scene paths they are given lie under the temporary directory's own
    // path.
    fs::path cwd;
    // Only WF_MTL_LIB and WF_MAP_LIB are taken out of the inherited list, so a setting in the
    // shell that starts the tests cannot change which material library a case finds.
    std::vector<std::pair<std::string, std::string>> env;   // on top of ours, WF_* removed
    std::string stdin_path;                                 // empty: /dev/null
    std::string stdout_path;                                // empty: captured
    bool stdout_broken = false;                             // a pipe nobody reads, SIGPIPE ignored
    // A limit of 0 is a limit too: the child applies whatever is not negative.
    long fsize_limit = -1;                                  // RLIMIT_FSIZE in bytes, -1: none
    bool one_cpu = false;                                   // may run on one processor only
    // Counts from just after the fork and covers the time spent collecting output; when it runs
    // out the child is killed and the result is marked timed_out.
    int timeout_s = 60;
};

// A normal exit sets status and leaves signal at 0; death by a signal sets signal and leaves
// status at -1. Comparing status with an expected 0 or 1 therefore also catches a crash, though
// run_case tests signal first to give a clearer report.
struct RESULT {
    int status = -1;     // exit status, -1 when killed by a signal
    int signal = 0;      // the signal that ended it
    bool timed_out = false;
    std::string out, err;
};

// Forks, rewires the child's descriptors and limits, and executes the program. The parent
// meanwhile drains both pipes with poll until both report their end or the deadline passes, and
// only then collects the exit status. Problems before the fork throw; problems in the child show
// up as exit status 126 or 127.
RESULT run_program(const std::string &program, const char *argv0, const RUN &run)
{
    // Owns the argument characters that argv points into. The pointers are taken only after the
    // last insertion, because a growing vector moves its strings, and a short string keeps its
    // characters inside the string object itself.
    std::vector<std::string> arg_text = {argv0};
    arg_text.insert(arg_text.end(), run.args.begin(), run.args.end());
    std::vector<char *> argv;
    for (auto &a : arg_text)
        argv.push_back(a.data());
    // execve finds the end of the list by this null pointer, and likewise the end of envp.
    argv.push_back(nullptr);

    // The whole environment is put together before the fork, so the child has only finished
    // pointers to hand over. As with argv, env_text must not change once envp points into it.
    std::vector<std::string> env_text;
    // Each compared prefix is 11 characters long with its equals sign, so a variable whose name
    // merely starts the same way, such as WF_MTL_LIB2, is kept.
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "WF_MTL_LIB=", 11) != 0 && std::strncmp(*e, "WF_MAP_LIB=", 11) != 0)
            env_text.push_back(*e);
    for (auto &[name, value] : run.env)
        env_text.push_back(name + "=" + value);
    // execve takes an array of writable character pointers, hence data() of strings that live
    // until the end of this function.
    std::vector<char *> envp;
    for (auto &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string cwd = run.cwd.string();
    // /dev/null gives an immediate end of input, so a program that turns to standard input
    // unexpectedly does not wait for a terminal.
    std::string in_path = run.stdin_path.empty() ? "/dev/null" : run.stdin_path;
    // Two pipes keep standard output and standard error apart: the first may carry a scene, the
    // second is compared with the expected messages as a whole.
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");

    // From here two processes run this function. The child's branch ends in execve or _exit and so
    // cannot fall through into the parent's code.
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Changing directory comes first, so relative stdin and stdout paths as well as the
        // program's own arguments are resolved in the run's directory. Status 126 marks a failed
        // preparation. _exit is used instead of exit so that the copied test process neither
        // flushes its stdio buffers a second time nor runs its exit handlers.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        int in = open(in_path.c_str(), O_RDONLY);
        if (in < 0)
            _exit(126);
        dup2(in, 0);
        // The three choices for standard output exclude each other, and the broken pipe wins over
        // a path. In the first and the last of them nothing arrives in out_pipe, and the parent
        // reads its end at once or when the child exits.
        if (run.stdout_broken) {
            int broken[2];
            if (pipe(broken) != 0)
                _exit(126);
            // With its only reading end closed, the pipe refuses each write.
            close(broken[0]);
            dup2(broken[1], 1);
            // An ignored signal stays ignored across execve. The program then sees its write fail
            // with EPIPE and can report "Broken pipe", where the default action would end it by
            // SIGPIPE before it said anything.
            signal(SIGPIPE, SIG_IGN);
        } else if (run.stdout_path.empty()) {
            dup2(out_pipe[1], 1);
        } else {
            // Opened by the child after chdir, with the usual create and truncate flags. The cases
            // use it for /dev/full, which accepts the open and fails the writes.
            int out = open(run.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0)
                _exit(126);
            dup2(out, 1);
        }
        dup2(err_pipe[1], 2);
        // Descriptors 1 and 2 now hold what the program needs. Dropping the originals means the
        // program starts without stray pipe ends.
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (run.fsize_limit >= 0) {
            // Writes beyond the limit then fail with EFBIG instead of ending the process.
            signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are set alike, so the program could not raise it again. The
            // limit applies to regular files; messages still pass, because standard error is a
            // pipe.
            struct rlimit limit = {rlim_t(run.fsize_limit), rlim_t(run.fsize_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Done in the child, so the test process and later runs keep all their processors.
        if (run.one_cpu && !use_first_processors(1))
            _exit(126);
        // execve returns only when it fails, for instance when the binary does not exist; the next
        // line then reports 127, the status shells use for a command not found.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must give up its copies of the writing ends. A pipe reports its end only when the
    // last writer has closed it, so with these open the loop below would wait until the deadline
    // even after the child had exited.
    close(out_pipe[1]);
    close(err_pipe[1]);

    RESULT result;
    // The steady clock does not jump when the system time is set, so the limit measures elapsed
    // time only.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeout_s);
    // Slot 0 is standard output and slot 1 standard error, in the same order as sinks.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // Points into result, so the text read by the loop is already in place when the function
    // returns, also after a timeout.
    std::string *sinks[2] = {&result.out, &result.err};
    // Counts the pipes that have not reached their end; the loop stops at 0.
    int open_fds = 2;
    char buffer[65536];
    while (open_fds > 0) {
        // Recomputed on each turn, so a program that keeps trickling output cannot push the
        // deadline back. Less than a whole millisecond rounds down to 0 and counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.timed_out = true;
            // The loop is left without waiting for the pipes to end. The descriptors still open
            // are closed below, and waitpid collects the killed child so that no zombie remains.
            kill(pid, SIGKILL);
            break;
        }
        // When the time runs out poll returns 0 with no events set: both slots are skipped and the
        // next turn finds left at 0.
        int ready = poll(fds, 2, int(left));
        // An interrupted poll has not filled in revents, so they must not be looked at; the loop
        // just starts over with the remaining time.
        if (ready < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < 2; i++) {
            // A finished pipe has fd -1. POLLHUP must be accepted beside POLLIN, because a pipe
            // whose writer is gone and which holds no more data may report the hang-up alone, and
            // only a read returning 0 ends the loop for it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // One read per event suffices: what does not fit in the buffer keeps the pipe readable
            // and is fetched on the next turn. After a hang-up the remaining data still comes
            // first and the 0 afterwards.
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores entries with a negative descriptor, so the other pipe can go on in
                // the same array, and the clean-up loop below does not close this one twice.
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    // Finds something to close only after a timeout; otherwise both slots are already -1.
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    // Waiting comes after draining on purpose. A child with more output than a pipe holds blocks
    // in write until someone reads, so waiting for it first would stop both processes for good.
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // Exactly one of the two fields is filled, and the other keeps its default.
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    return result;
}

// The program gets the bare name as argv[0], wherever the build put the binary, and invalid()
// expects messages that start with that name.
RESULT run_meshport(const RUN &run) { return run_program(MESHPORT_BIN, "meshport", run); }

using test_files::read_file;
using test_files::write_file;

// Reads a file of the e2e test data, by its name without a directory. TEST_DATA_DIR has to be a
// string literal, since the subdirectory is joined to it at compile time.
std::string fixture(const char *name) { return read_file(fs::path(TEST_DATA_DIR "/e2e") / name); }

// Differs from the shared class only in the name prefix, which tells this program's directories
// from those of other tests.
struct TEMP_DIR : test_files::TEMP_DIR {
    TEMP_DIR() : test_files::TEMP_DIR("meshport-e2e") {}
};

// Looks for the marks in the text, because the exit status alone does not tell: the undefined
// behaviour sanitizer by default prints a "runtime error:" line and lets the program continue to a
// normal end.
bool has_sanitizer_report(const std::string &err)
{
    for (const char *mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                             "runtime error:"})
        if (err.find(mark) != std::string::npos)
            return true;
    return false;
}

// Loads the scene at path with the Inventor checker (Coin); an empty result means it passed.
std::string check_with_coin(const fs::path &path)
{
#ifdef IV_CHECK_BIN
    // No working directory is set, so a relative path would be looked up from the directory of the
    // test process; the callers pass paths inside their temporary directory.
    RUN run;
    run.args = {path.string()};
    RESULT r = run_program(IV_CHECK_BIN, "iv_check", run);
    // A checker that crashed or ran out of time has status -1 and so counts as a refusal as well.
    if (r.status != 0)
        return "iv_check failed on " + path.string() + ":\n" + r.err;
#else
    (void)path;
#endif
    // Also the answer when the tests are built without the checker: the scene then counts as
    // accepted, and the cases still compare its text.
    return "";
}

// Reads the scene at path with SGI's Open Inventor (ivinfo, which ends with status 1 on a scene
// it cannot read); an empty result means it passed.
std::string check_with_ivinfo(const fs::path &path)
{
#ifdef IVINFO_BIN
    RUN run;
    run.args = {path.string()};
    RESULT r = run_program(IVINFO_BIN, "ivinfo", run);
    // Keeps what test_files counts as an error in the text ivinfo wrote; the test below combines
    // it with the status.
    const std::string errors = test_files::ivinfo_errors(r.err);
    // Either sign is enough: a bad status, or errors in the text in spite of status 0.
    if (r.status != 0 || !errors.empty())
        return "ivinfo failed on " + path.string() + " (status " + std::to_string(r.status) +
               "):\n" + errors;
#else
    (void)path;
#endif
    // As with the Coin checker, a build without ivinfo accepts the scene here, so check_scene
    // depends only on the readers that are there.
    return "";
}

// Both readers must load the scene at path.
std::string check_scene(const fs::path &path) { return check_with_coin(path) + check_with_ivinfo(path); }

// Replaces from left to right without looking again at what it has put in, so a replacement may
// itself contain the searched text. The searched text must not be empty, since an empty one is
// found at each position and the loop would not end.
std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    // With "{tmp}/a {tmp}/b" and "/x" the first hit is at 0, the search goes on at 2, behind the
    // inserted "/x", and finds the second one there.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// ---------------------------------------------------------------------------------------------
// The texts of a run

using namespace run_texts;
// Compared byte for byte with standard error after the banner, so the odd runs of blanks belong to
// the expected text.
const std::string HELP =
    "\n"
    "Meshport converts Wavefront OBJ files to Inventor 2.0 files.\n"
    "\n"
    "Synopsis:\n"
    "       meshport [-g | -m | -n] [-q] [-v] [-s] [-t] [-b] [infile.obj [outfile.iv]]\n"
    "\n"
    "Where\n"
    "     <infile>\n"
    "     Obj data file with (.obj) to convert. If <infile> is absent then input is taken      from stdin.\n"
    "\n"
    "    <outfile>\n"
    "    Inventor data file with (.iv).  If <outfile> is absent output goes to stdout.\n"
    "\n"
    "    Options:\n"
    "        -h  Print program help information (this is it)\n"
    "\n"
    "        -g  Separate by Groups (default is groups & materials) - this option may cause problems with textures\n"
    "\n"
    "        -m  Separate by Materials (default is groups & materials)\n"
    "\n"
    "        -n  Separate by none (default is groups & materials)\n"
    "\n"
    "        -q  Quiet Mode: Do not output translation info or errors\n"
    "\n"
    "        -v  Verbose output\n"
    "\n"
    "        -s  Smooth shading: polygons without normals share averaged normals within their smoothing group\n"
    "\n"
    "        -t  Texture images: write each image that a Texture2 node names, as an SGI RGB file beside the scene\n"
    "\n"
    "        -b  Binary: write the scene as binary Inventor, which readers load several times faster\n"
    "\n";
// Follows the messages about unknown letters. With -q this line is left out but the pointer to -h
// below still appears, as the case unknown_option_quiet expects.
const std::string USAGE = "Usage: meshport  [-vhgmnhqstb] infile.obj outfile.iv.\n";
const std::string FOR_HELP = "Type 'meshport -h' for help.\n";
const std::string LIB_FROM_FILE = "Using mtllib (material library) defined in file\n";
// Expected with -v only, whereas the warning NO_LIBRARY appears in the default mode too.
const std::string CHECK_ENV = "Checking WF_MTL_LIB environment variable\n";
const std::string NO_LIBRARY = "WARNING: NO MATERIAL LIBRARY FOUND\n"
                               " IF YOU WANT TO USE MATERIALS, PLEASE SET THE\n"
                               " WF_MTL_LIB ENVIRONMENT VARIABLE TO POINT TO ONE\n";

// One message per letter, not per argument: -xy is expected to give one for x and one for y.
std::string invalid(char letter) { return std::string("meshport: invalid option -- '") + letter + "'\n"; }
// The blank before the line end is part of the expected message.
std::string opened(const std::string &path) { return "Opened " + path + " \n"; }
std::string writing(const std::string &path) { return "Writing " + path + "\n"; }
// The counts are those of the model text: vertices, texture vertices, and elements, with faces,
// lines and points counted together. The default name is the one expected for a model without an o
// statement; "o my cube" gives "my", the first word only.
std::string stats(int verts, int tverts, int elems, const char *name = "wave")
{
    return "Read:\nVerts = " + std::to_string(verts) + "\nTvrts = " + std::to_string(tverts) +
           "\nElems = " + std::to_string(elems) + "\nobject name = " + name + "\n";
}
// The block for a library that could be read without remarks. A case whose library draws warnings,
// such as textures_by_material, has to spell the lines out, because the warnings come between
// them.
std::string library(const std::string &path, int read, int total)
{
    return "Opened material library <" + path + "> \n" + "rd_wave_mtl: read " + std::to_string(read) +
           " material descriptions\n" + "           : object has " + std::to_string(total) +
           " total materials \n";
}
std::string unreadable_env(const char *var, const std::string &value)
{
    // There is no blank between the closing bracket and "but" in the expected text.
    return std::string("WARNING: ") + var + " was defined as <" + value +
           ">but could not be found or had access denied\n";
}
// What the driver alone writes for a run that succeeds.
std::string plain_run(const std::string &written) { return BANNER + READ_DONE + written + COMPLETE; }

const char *const V3 = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const std::string BAD_ELEMENT_4 = "ERROR: Bad element record - line 4\n";

// The overview's run with -v: model.obj, its library model.mtl beside it, the scene in model.iv.
const std::string TYPICAL_ERR = BANNER + opened("model.obj") +
                                "PARSE_GROUP: new group name = body\n" + stats(3, 3, 1) + READ_DONE +
                                LIB_FROM_FILE + library("model.mtl", 1, 1) + writing("model.iv") +
                                NORMALS + NORMALS_GROWN + COMPLETE;

// ---------------------------------------------------------------------------------------------
// The case table

struct INPUT_FILE {
    // May lead into a subdirectory, as "sub/model.obj" does. run_case creates the entries in list
    // order and uses the first kind that applies: directory, hard link, symbolic link, and
    // otherwise a plain file with the content.
    std::string name = {};     // in the working directory
    std::string content = {};
    bool directory = false;
    std::string hard_link_to = {};  // another name of a file made before it
    std::string symlink_to = {};    // what a symbolic link holds
};

// The second name lets a variant stand in for the usual file. model_crlf.obj is written as
// model.obj, so the run's messages and the Info line in the scene are the same as in the ordinary
// run and the same golden file serves both.
INPUT_FILE from_fixture(const char *fixture_name, const char *name = nullptr)
{
    return {name ? name : fixture_name, fixture(fixture_name)};
}

// One row of a table: what to set up, what to run and what must come out. Rows use designated
// initializers, which C++ requires in the order of declaration, so a new field has to go where the
// existing rows still follow that order. A field left out mostly means that nothing is checked,
// but err and status have meaning as they stand: no text on standard error and status 0.
struct CASE {
    // Becomes part of the test's name in GoogleTest, so it may hold only letters, digits and
    // underscores and must be unique within its table.
    const char *name = nullptr;
    std::vector<std::string> args = {};
    std::vector<INPUT_FILE> files = {};
    int status = 0;
    // May contain {tmp}, which run_case replaces by the temporary directory's path, as it does in
    // args, the values of env and the golden scene.
    std::string err = {};            // the whole standard error
    const char *golden = nullptr;    // the whole scene, a file of the e2e data
    std::string scene_text = {};     // or the whole scene itself
    // Written as it stands in the scene, that is with the escapes of an Inventor string: for a
    // file named tri"an\gle.obj a backslash precedes the quote, while the backslash itself stays
    // single.
    const char *info = nullptr;      // the Info text "X to Y" when it differs from the golden's
    // Relative to the working directory. Setting it also tells run_case to expect a scene there,
    // even when no other scene field is set.
    const char *scene = nullptr;     // the scene's file; null: standard output
    std::vector<std::pair<std::string, std::string>> env = {};
    // Relative to the working directory, whereas stdout_path below is handed on unchanged.
    const char *stdin_file = nullptr;
    std::vector<std::string> contains = {};   // lines the scene holds, when there is no golden
    std::vector<std::string> lacks = {};      // texts the scene must not hold
    // A file listed here is also left out of the check that inputs are unchanged.
    std::vector<std::string> absent = {};     // files that must not exist after the run
    const char *stdout_path = nullptr;
    long fsize_limit = -1;
    bool stdout_broken = false;
};

// GoogleTest finds this function by the type's namespace and uses it to show a parameter. Without
// it, a failing case would be shown as a dump of the structure's bytes.
void PrintTo(const CASE &c, std::ostream *os) { *os << c.name; }

// Lets cases that differ only in their file names share one golden file, by rewriting its Info
// line with info before the comparison.
std::string expected_scene(const CASE &c)
{
    std::string scene = fixture(c.golden);
    if (c.info) {
        const std::string start = "\tstring \"Converted by Meshport from ";
        // The golden must contain that line: with at equal to npos, replace throws
        // std::out_of_range and the case fails.
        size_t at = scene.find(start);
        size_t end = scene.find('\n', at);
        // The line end at end is not part of the range and stays. With info "stdin to stdout" the
        // result is the line: string "Converted by Meshport from stdin to stdout".
        scene.replace(at, end - at, start + c.info + "\"");
    }
    return scene;
}

// Sets up the files, runs the program once and compares all that can be seen from outside: how it
// ended, its messages, its scene, and which files exist or have changed. The ASSERT checks leave
// this function at once, because after a hang or a crash the other comparisons would only add
// noise; the EXPECT checks all report.
void run_case(const CASE &c)
{
    TEMP_DIR dir;
    // The directory's name is known only now, so the tables write {tmp} where the full path
    // appears.
    const std::string tmp = dir.path.string();
    // The order of the list matters for hard links, whose target must already exist. A symbolic
    // link may be created before its target, and its text is taken relative to the directory the
    // link is in.
    for (const auto &f : c.files) {
        if (f.directory)
            fs::create_directories(dir.path / f.name);
        else if (!f.hard_link_to.empty())
            fs::create_hard_link(dir.path / f.hard_link_to, dir.path / f.name);
        else if (!f.symlink_to.empty())
            fs::create_symlink(f.symlink_to, dir.path / f.name);
        else
            write_file(dir.path / f.name, f.content);
    }
    RUN run;
    run.cwd = dir.path;
    // Only the placeholder is replaced. Other paths stay relative, as the program must repeat them
    // in its messages just as they were spelled.
    for (const auto &a : c.args)
        run.args.push_back(replace_all(a, "{tmp}", tmp));
    for (const auto &[name, value] : c.env)
        run.env.emplace_back(name, replace_all(value, "{tmp}", tmp));
    if (c.stdin_file)
        run.stdin_path = (dir.path / c.stdin_file).string();
    // Not joined to the temporary directory, since the cases name a device here.
    if (c.stdout_path)
        run.stdout_path = c.stdout_path;
    run.fsize_limit = c.fsize_limit;
    run.stdout_broken = c.stdout_broken;

    RESULT r = run_meshport(run);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.signal, 0) << r.err;
    EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err;
    EXPECT_EQ(r.status, c.status);
    // Equality of the whole text, not a search for a part, so an additional, repeated or reordered
    // message fails the case.
    EXPECT_EQ(r.err, replace_all(c.err, "{tmp}", tmp));

    // The scene is in its file or on standard output; nothing else goes to standard output.
    bool writes_scene = c.status == 0 && (c.golden || !c.scene_text.empty() || c.scene ||
                                          !c.contains.empty() || !c.lacks.empty());
    // Holds for failures, for help, and for runs whose scene goes to a file. The case that writes
    // to /dev/null names no scene at all, so nothing is read back from the device.
    if (!writes_scene || c.scene) {
        EXPECT_EQ(r.out, "");
    }
    if (writes_scene) {
        fs::path scene_path = dir.path / (c.scene ? c.scene : "stdout.iv");
        // The captured text is put into a file because the Inventor readers take a path. This
        // happens after the run, so the file cannot disturb it.
        if (!c.scene)
            write_file(scene_path, r.out);
        ASSERT_TRUE(fs::exists(scene_path)) << c.scene;
        std::string scene = read_file(scene_path);
        if (c.golden) {
            // The placeholder also occurs in the scene, where the Info line repeats an absolute
            // input path.
            EXPECT_EQ(scene, replace_all(expected_scene(c), "{tmp}", tmp));
        }
        if (!c.scene_text.empty()) {
            EXPECT_EQ(scene, c.scene_text);
        }
        for (const auto &line : c.contains)
            EXPECT_NE(scene.find(line), std::string::npos) << "missing: " << line;
        for (const auto &text : c.lacks)
            EXPECT_EQ(scene.find(text), std::string::npos) << "present: " << text;
        // Runs also for cases that only look for single lines, so a scene with the right lines but
        // broken syntax or indices is still caught.
        EXPECT_EQ(check_scene(scene_path), "");
    }
    for (const auto &name : c.absent)
        EXPECT_FALSE(fs::exists(dir.path / name)) << name;
    // A run changes no file but its scene, and removes only those it must.
    for (const auto &f : c.files) {
        // An input that is also the expected output may change, but only when the run succeeds. In
        // the case old_scene_kept_when_the_new_one_is_cut_short the status is 1, so the 200 old
        // bytes of out.iv must still be there.
        bool is_scene = writes_scene && c.scene && f.name == c.scene;
        bool removed = std::find(c.absent.begin(), c.absent.end(), f.name) != c.absent.end();
        // Directories and links have no content of their own in the table. Writing through a link
        // is noticed all the same, because the link's target is compared under its own entry.
        if (!f.directory && f.hard_link_to.empty() && f.symlink_to.empty() && !is_scene && !removed) {
            EXPECT_EQ(read_file(dir.path / f.name), f.content) << f.name << " was changed";
        }
    }
}

// All tables share this one test. Each INSTANTIATE_TEST_SUITE_P below contributes one table, and
// its first argument becomes a prefix of the test's name, as in driver/E2E.run/help.
class E2E : public testing::TestWithParam<CASE> {};
TEST_P(E2E, run) { run_case(GetParam()); }

// Uses the row's name in place of the running number GoogleTest would give, so a case can be
// selected by name and keeps its name when rows are inserted.
std::string case_name(const testing::TestParamInfo<CASE> &info) { return info.param.name; }

// -h, unknown options and the verbosity switches.
const CASE driver_cases[] = {
    {.name = "help", .args = {"-h"}, .status = 0, .err = BANNER + HELP},
    {.name = "help_upper_case", .args = {"-H"}, .status = 0, .err = BANNER + HELP},
    {.name = "help_quiet", .args = {"-q", "-h"}, .status = 0, .err = BANNER + HELP},
    {.name = "unknown_before_help", .args = {"-x", "-h"}, .status = 0,
     .err = invalid('x') + BANNER + HELP},
    {.name = "unknown_after_help", .args = {"-h", "-x"}, .status = 0, .err = BANNER + HELP},
    {.name = "unknown_option", .args = {"-x"}, .status = 1, .err = invalid('x') + USAGE + FOR_HELP},
    {.name = "two_unknown_letters", .args = {"-xy"}, .status = 1,
     .err = invalid('x') + invalid('y') + USAGE + FOR_HELP},
    {.name = "a_of_the_synopsis_is_unknown", .args = {"-a", "model.obj", "model.iv"},
     .files = {from_fixture("model.obj")}, .status = 1, .err = invalid('a') + USAGE + FOR_HELP,
     .absent = {"model.iv"}},
    {.name = "unknown_option_quiet", .args = {"-q", "-x"}, .status = 1,
     .err = invalid('x') + FOR_HELP},
    {.name = "quiet_silences_verbose", .args = {"-q", "-v", "model.obj", "model.iv"},
     .files = {from_fixture("model.obj"), from_fixture("model.mtl")}, .status = 0, .err = "",
     .golden = "typical_run.iv", .scene = "model.iv"},
    {.name = "verbose_then_quiet", .args = {"-v", "-q", "model.obj", "model.iv"},
     .files = {from_fixture("model.obj"), from_fixture("model.mtl")}, .status = 0, .err = "",
     .golden = "typical_run.iv", .scene = "model.iv"},
};
INSTANTIATE_TEST_SUITE_P(driver, E2E, testing::ValuesIn(driver_cases), case_name);

// Which streams a run uses, and the overview's run.
const CASE operand_cases[] = {
    {.name = "typical_run_verbose", .args = {"-v", "model.obj", "model.iv"},
     .files = {from_fixture("model.obj"), from_fixture("model.mtl")}, .status = 0,
     .err = TYPICAL_ERR, .golden = "typical_run.iv", .scene = "model.iv"},
    {.name = "typical_run", .args = {"model.obj", "model.iv"},
     .files = {from_fixture("model.obj"), from_fixture("model.mtl")}, .status = 0,
     .err = plain_run(writing("model.iv")), .golden = "typical_run.iv", .scene = "model.iv"},
    {.name = "stdin_to_stdout", .args = {"-v"},
     .files = {from_fixture("model.obj"), from_fixture("model.mtl")}, .status = 0,
     .err = BANNER + "Reading from stdin\n" + "PARSE_GROUP: new group name = body\n" +
            stats(3, 3, 1) + READ_DONE + LIB_FROM_FILE + library("model.mtl", 1, 1) + TO_STDOUT +
            NORMALS + NORMALS_GROWN + COMPLETE,
     .golden = "typical_run.iv", .info = "stdin to stdout", .stdin_file = "model.obj"},
    {.name = "one_operand_names_the_input", .args = {"triangle.obj"},
     .files = {from_fixture("triangle.obj")}, .status = 0, .err = plain_run(TO_STDOUT),
     .golden = "triangle.iv"},
    {.name = "third_operand_unused", .args = {"triangle.obj", "out.iv", "extra.iv"},
     .files = {from_fixture("triangle.obj")}, .status = 0, .err = plain_run(writing("out.iv")),
     .golden = "triangle.iv", .info = "triangle.obj to out.iv", .scene = "out.iv",
     .absent = {"extra.iv"}},
    {.name = "paths_as_spelled", .args = {"./triangle.obj", "./out.iv"},
     .files = {from_fixture("triangle.obj")}, .status = 0, .err = plain_run(writing("./out.iv")),
     .golden = "triangle.iv", .info = "./triangle.obj to ./out.iv", .scene = "out.iv"},
    {.name = "quote_and_backslash_in_path", .args = {"tri\"an\\gle.obj"},
     .files = {from_fixture("triangle.obj", "tri\"an\\gle.obj")}, .status = 0,
     .err = plain_run(TO_STDOUT), .golden = "triangle.iv", .info = "tri\\\"an\\gle.obj to stdout"},
    {.name = "quote_in_output_path", .args = {"triangle.obj", "o\"ut.iv"},
     .files = {from_fixture("triangle.obj")}, .status = 0, .err = plain_run(writing("o\"ut.iv")),
     .golden = "triangle.iv", .info = "triangle.obj to o\\\"ut.iv", .scene = "o\"ut.iv"},
    // An existing file, longer or shorter than the scene, holds just the scene afterwards; an
    // empty one and a device are written as they are.
    {.name = "longer_file_replaced", .args = {"triangle.obj", "out.iv"},
     .files = {from_fixture("triangle.obj"), {"out.iv", std::string(3 << 20, 'x')}},
     .status = 0, .err = plain_run(writing("out.iv")), .golden = "triangle.iv",
     .info = "triangle.obj to out.iv", .scene = "out.iv"},
    {.name = "shorter_file_replaced", .args = {"triangle.obj", "out.iv"},
     .files = {from_fixture("triangle.obj"), {"out.iv", std::string(100, 'x')}},
     .status = 0, .err = plain_run(writing("out.iv")), .golden = "triangle.iv",
     .info = "triangle.obj to out.iv", .scene = "out.iv"},
    {.name = "empty_file_written", .args = {"triangle.obj", "out.iv"},
     .files = {from_fixture("triangle.obj"), {"out.iv", ""}}, .status = 0,
     .err = plain_run(writing("out.iv")), .golden = "triangle.iv",
     .info = "triangle.obj to out.iv", .scene = "out.iv"},
    {.name = "device_written", .args = {"-v", "triangle.obj", "/dev/null"},
     .files = {from_fixture("triangle.obj")}, .status = 0,
     .err = BANNER + opened("triangle.obj") + stats(3, 0, 1) + READ_DONE + NO_MATERIALS +
            writing("/dev/null") + NORMALS + NORMALS_GROWN + COMPLETE},
    {.name = "empty_model", .args = {"-v", "empty.obj"}, .files = {{"empty.obj", ""}}, .status = 0,
     .err = BANNER + opened("empty.obj") + stats(0, 0, 0) + READ_DONE + NO_MATERIALS + TO_STDOUT +
            NORMALS + COMPLETE,
     .golden = "empty_model.iv"},
};
INSTANTIATE_TEST_SUITE_P(operands, E2E, testing::ValuesIn(operand_cases), case_name);

// Two groups, two materials and a polygon without material, split four ways.
const std::vector<INPUT_FILE> separation_files = {from_fixture("separation.obj"),
                                                 from_fixture("separation.mtl")};
// Builds a conversion to standard output. Only the golden file tells the modes apart, since the
// messages are the same for each.
CASE mode_case(const char *name, std::vector<std::string> options, const char *golden)
{
    options.push_back("separation.obj");
    return {.name = name, .args = options, .files = separation_files, .status = 0,
            .err = plain_run(TO_STDOUT), .golden = golden};
}
// The capital letters share the golden files of the small ones. Of two mode options the last
// decides: -g -n gives the scene of -n, and -n -m that of -m.
const CASE mode_cases[] = {
    mode_case("groups_and_materials", {}, "separation_groups_and_materials.iv"),
    mode_case("groups", {"-g"}, "separation_groups.iv"),
    mode_case("materials", {"-m"}, "separation_materials.iv"),
    mode_case("none", {"-n"}, "separation_none.iv"),
    mode_case("groups_upper_case", {"-G"}, "separation_groups.iv"),
    mode_case("materials_upper_case", {"-M"}, "separation_materials.iv"),
    mode_case("none_upper_case", {"-N"}, "separation_none.iv"),
    mode_case("groups_then_none", {"-g", "-n"}, "separation_none.iv"),
    mode_case("none_then_materials", {"-n", "-m"}, "separation_materials.iv"),
};
INSTANTIATE_TEST_SUITE_P(modes, E2E, testing::ValuesIn(mode_cases), case_name);

// Input that ends the run with status 1, with -v: bad.obj holding the text given.
CASE bad_input(const char *name, const std::string &text, const std::string &message)
{
    // The message comes directly after the "Opened" line, with neither the counts nor the line for
    // finished reading: the run ends while the file is being read, and no output file may be left.
    return {.name = name, .args = {"-v", "bad.obj", "out.iv"}, .files = {{"bad.obj", text}},
            .status = 1, .err = BANNER + opened("bad.obj") + message, .absent = {"out.iv"}};
}
// A std::string copy, so that it can be joined with string literals by +, which two character
// pointers do not allow.
const std::string V3_TEXT = V3;
const CASE input_error_cases[] = {
    {.name = "missing_input_quiet", .args = {"-q", "-v", "nosuch.obj"}, .status = 1, .err = ""},
    {.name = "input_is_a_directory", .args = {"-v", "adir", "out.iv"},
     .files = {{"adir", "", true}}, .status = 1,
     .err = BANNER + opened("adir") + "Cannot open file adir: Is a directory\n", .absent = {"out.iv"}},
    {.name = "stdin_is_a_directory", .args = {"-v"}, .files = {{"adir", "", true}}, .status = 1,
     .err = BANNER + "Reading from stdin\n" + "Cannot open file stdin: Is a directory\n", .stdin_file = "adir"},
    bad_input("vertex_with_two_numbers", "v 0 0 0\nv 1 0 0\nv 1 2\n",
              "PARSE_VERT: bad z data on line 3\n"),
    bad_input("texture_vertex_without_numbers", "vt\n", "PARSE_VERT: bad x data on line 1\n"),
    bad_input("normal_without_numbers", "vn\n", "PARSE_VERT: bad x data on line 1\n"),
    bad_input("parameter_vertex_without_numbers", "vp \n", "PARSE_VERT: bad x data on line 1\n"),
    bad_input("vertex_beyond_single_precision", "v 1e39 0 0\n",
              "PARSE_VERT: bad x data on line 1\n"),
    bad_input("normal_beyond_single_precision", "vn 0 0 -1e39\n",
              "PARSE_VERT: bad z data on line 1\n"),
    bad_input("texture_vertex_beyond_single_precision", "vt 0 3.5e38 0\n",
              "PARSE_VERT: bad y data on line 1\n"),
    bad_input("face_ending_in_slash", V3_TEXT + "f 1 2 3/\n",
              "WARNING: couldn't convert text vertex on line 4\n" + BAD_ELEMENT_4),
    bad_input("face_with_bad_normal_index", V3_TEXT + "f 1//x 2//1 3//1\n",
              "WARNING: couldn't convert normal index on line 4\n" + BAD_ELEMENT_4),
    bad_input("face_starting_with_zero", V3_TEXT + "f 0 1 2\n", BAD_ELEMENT_4),
    bad_input("face_without_references", V3_TEXT + "f # none\n", BAD_ELEMENT_4),
    bad_input("line_without_references", V3_TEXT + "l x\n", BAD_ELEMENT_4),
    bad_input("face_beyond_the_vertices", V3_TEXT + "f 1 2 3\nf 1 2 4\n",
              "ERROR: Bad element record - line 5\n"),
    bad_input("first_dangling_face_is_named", V3_TEXT + "f 1 2 9\nf 1 2 8\n", BAD_ELEMENT_4),
    bad_input("face_beyond_the_texture_vertices", V3_TEXT + "vt 0 0 0\nf 1/1 2/1 3/2\n",
              "ERROR: Bad element record - line 5\n"),
    bad_input("face_with_texture_index_zero", V3_TEXT + "vt 0 0 0\nf 1/0 2/1 3/1\n",
              "ERROR: Bad element record - line 5\n"),
    bad_input("face_beyond_the_normals", V3_TEXT + "vn 0 0 1\nf 1//1 2//1 3//2\n",
              NORMALS_GROWN + "ERROR: Bad element record - line 5\n"),
    bad_input("face_index_beyond_32_bits", V3_TEXT + "f 1 2 4294967297\n", BAD_ELEMENT_4),
    bad_input("face_before_the_first_vertex", V3_TEXT + "f -4 1 2\n", BAD_ELEMENT_4),
    bad_input("dangling_face_after_joined_line", "v 0 0 \\\n0\nv 1 0 0\nv 0 1 0\nf 1 2 5\n",
              "ERROR: Bad element record - line 5\n"),
    // Lines and points name their vertices as faces do.
    {.name = "lines_and_points_checked", .args = {"lp.obj"},
     .files = {{"lp.obj", V3_TEXT + "l 1 9\np 7\nf 1 2 3\n"}}, .status = 1,
     .err = BANNER + BAD_ELEMENT_4},
    // Not an error: references forward.
    {.name = "face_before_its_vertices", .args = {"fwd.obj"},
     .files = {{"fwd.obj", "f 1 2 3\n" + V3_TEXT}}, .status = 0, .err = plain_run(TO_STDOUT),
     .contains = {"\t\t 0, 1, 2, -1,\n", "\t0.000000 0.000000 1.000000,\n"}},
    {.name = "only_lines_and_points", .args = {"lines.obj"},
     .files = {{"lines.obj", V3_TEXT + "usemtl a\nl 1 2\np 3\n"}}, .status = 0,
     .err = BANNER + READ_DONE + NO_LIBRARY + TO_STDOUT + COMPLETE, .golden = "lines_only.iv"},
    {.name = "normal_of_huge_coordinates", .args = {"huge.obj"},
     .files = {{"huge.obj", "v 0 0 0\nv 3e38 0 0\nv 0 3e38 0\nf 1 2 3\n"}}, .status = 0,
     .err = plain_run(TO_STDOUT), .contains = {"\t0.000000 0.000000 1.000000,\n"},
     .lacks = {"inf", "nan"}},
    {.name = "object_name", .args = {"-v", "named.obj"},
     .files = {{"named.obj", "o my cube\n" + V3_TEXT + "f 1 2 3\n"}}, .status = 0,
     .err = BANNER + opened("named.obj") + stats(3, 0, 1, "my") + READ_DONE + NO_MATERIALS +
            TO_STDOUT + NORMALS + NORMALS_GROWN + COMPLETE,
     .contains = {"\t\t 0, 1, 2, -1,\n"}},
    {.name = "face_of_two_vertices", .args = {"two.obj"}, .files = {{"two.obj", V3_TEXT + "f 1 2\n"}},
     .status = 0, .err = plain_run(TO_STDOUT), .golden = "two_vertex_face.iv"},
};
// The limits come from single precision, whose largest value is about 3.4e38: 1e39 and 3.5e38 must
// be refused. 3e38 is accepted, but the product of two such edges, 9e76, no longer fits, so the
// case normal_of_huge_coordinates requires the normal 0 0 1 and neither inf nor nan in the scene.
INSTANTIATE_TEST_SUITE_P(input_errors, E2E, testing::ValuesIn(input_error_cases), case_name);

// The output cannot be opened or written: status 1, and no completion line.
const std::string OUT_ERR_HEAD = BANNER + opened("triangle.obj") + stats(3, 0, 1) + READ_DONE +
                                 NO_MATERIALS;
// Two devices and two limits produce the failures. /dev/full can be opened but fails each write
// for lack of space. The limit of 256 bytes is less than the scene needs, so a write starts well
// and then fails; afterwards a newly created out.iv must be gone, and an existing one must hold
// its old bytes.
const CASE output_error_cases[] = {
    {.name = "output_directory_missing", .args = {"-v", "triangle.obj", "nodir/out.iv"},
     .files = {from_fixture("triangle.obj")}, .status = 1,
     .err = OUT_ERR_HEAD + writing("nodir/out.iv") + NORMALS + NORMALS_GROWN +
            "WT_OBJ: Error opening nodir/out.iv: No such file or directory\n"},
    {.name = "output_device_full", .args = {"-v", "triangle.obj", "/dev/full"},
     .files = {from_fixture("triangle.obj")}, .status = 1,
     .err = OUT_ERR_HEAD + writing("/dev/full") + NORMALS + NORMALS_GROWN +
            "WT_OBJ: Error writing /dev/full: No space left on device\n"},
    {.name = "stdout_device_full", .args = {"-v", "triangle.obj"},
     .files = {from_fixture("triangle.obj")}, .status = 1,
     .err = OUT_ERR_HEAD + TO_STDOUT + NORMALS + NORMALS_GROWN + "WT_OBJ: Error writing stdout: No space left on device\n",
     .stdout_path = "/dev/full"},
    {.name = "partly_written_file_removed", .args = {"-v", "triangle.obj", "out.iv"},
     .files = {from_fixture("triangle.obj")}, .status = 1,
     .err = OUT_ERR_HEAD + writing("out.iv") + NORMALS + NORMALS_GROWN +
            "WT_OBJ: Error writing out.iv: File too large\n",
     .absent = {"out.iv"}, .fsize_limit = 256},
    // An existing scene that the new one cannot replace whole is kept as it was.
    {.name = "old_scene_kept_when_the_new_one_is_cut_short", .args = {"-v", "triangle.obj", "out.iv"},
     .files = {from_fixture("triangle.obj"), {"out.iv", std::string(200, 'x')}}, .status = 1,
     .err = OUT_ERR_HEAD + writing("out.iv") + NORMALS + NORMALS_GROWN +
            "WT_OBJ: Error writing out.iv: File too large\n",
     .fsize_limit = 256},
    {.name = "stdout_pipe_closed", .args = {"-v", "triangle.obj"},
     .files = {from_fixture("triangle.obj")}, .status = 1,
     .err = OUT_ERR_HEAD + TO_STDOUT + NORMALS + NORMALS_GROWN + "WT_OBJ: Error writing stdout: Broken pipe\n",
     .stdout_broken = true},
};
// The completion line is lacking in each expected text, so a run that reports success after a
// failed write would not pass.
INSTANTIATE_TEST_SUITE_P(output_errors, E2E, testing::ValuesIn(output_error_cases), case_name);

// Line ends, white space, names, partial references, textures and colours.
const CASE input_form_cases[] = {
    {.name = "no_final_newline", .args = {"triangle.obj"},
     .files = {from_fixture("triangle_no_final_newline.obj", "triangle.obj")}, .status = 0,
     .err = plain_run(TO_STDOUT), .golden = "triangle.iv"},
    {.name = "crlf_twin", .args = {"-v", "model.obj", "model.iv"},
     .files = {from_fixture("model_crlf.obj", "model.obj"),
               from_fixture("model_crlf.mtl", "model.mtl")},
     .status = 0, .err = TYPICAL_ERR, .golden = "typical_run.iv", .scene = "model.iv"},
    {.name = "tabs_indents_and_bom", .args = {"triangle.obj"},
     .files = {from_fixture("triangle_tabs_indents_bom.obj", "triangle.obj")}, .status = 0,
     .err = plain_run(TO_STDOUT), .golden = "triangle.iv"},
    {.name = "indented_library_with_bom", .args = {"-v", "model.obj", "model.iv"},
     .files = {from_fixture("model.obj"), from_fixture("model_indented.mtl", "model.mtl")},
     .status = 0, .err = TYPICAL_ERR, .golden = "typical_run.iv", .scene = "model.iv"},
    {.name = "group_names_with_blank_and_tab", .args = {"-v", "group_names_with_blanks.obj"},
     .files = {from_fixture("group_names_with_blanks.obj")}, .status = 0,
     .err = BANNER + opened("group_names_with_blanks.obj") +
            "PARSE_GROUP: new group name = left arm\n" +
            "PARSE_GROUP: new group name = tab\tname\n" + stats(3, 0, 2) + READ_DONE +
            "No material library defined in file\n" + CHECK_ENV + NO_LIBRARY + TO_STDOUT +
            NORMALS + NORMALS_GROWN + COMPLETE,
     .golden = "group_names_with_blanks.iv"},
    {.name = "texture_vertices_of_one_two_and_three_numbers", .args = {"tex.obj"},
     .files = {{"tex.obj", V3_TEXT + "vt 0.5\nvt 0.5 0.25\nvt 0 1 0\nvp 1\nvp 1 2\nf 1/1 2/2 3/3\n"}},
     .status = 0, .err = plain_run(TO_STDOUT),
     .contains = {"TextureCoordinate2 {\n\tpoint [\n\t  0.500000   0.000000,\n"
                  "\t  0.500000   0.250000,\n\t  0.000000   1.000000,\n\t]\n}\n",
                  "\ttextureCoordIndex [\n\t\t 0, 1, 2, -1,\n\t]\n"}},
    {.name = "partial_texture_and_normal_references", .args = {"-n", "partial_refs.obj"},
     .files = {from_fixture("partial_refs.obj")}, .status = 0, .err = plain_run(TO_STDOUT),
     .golden = "partial_references.iv"},
    {.name = "textures_by_material", .args = {"-v", "-m", "textures.obj"},
     .files = {from_fixture("textures.obj"), from_fixture("textures.mtl")}, .status = 0,
     .err = BANNER + opened("textures.obj") + stats(3, 3, 11) + READ_DONE + LIB_FROM_FILE +
            "Opened material library <textures.mtl> \n" + " parse_map:ERROR: parsing map\n" +
            "rd_mtl: WARNING: unidentified parameter syntax on line 26\n<map_Kd>\n" +
            "rd_wave_mtl: read 11 material descriptions\n" +
            "           : object has 11 total materials \n" + TO_STDOUT + NORMALS +
            NORMALS_GROWN + "\tNo texture for this material\n" + COMPLETE,
     .golden = "textures_by_material.iv"},
    {.name = "windows_texture_paths", .args = {"win.obj"},
     .files = {{"win.obj", "mtllib win.mtl\n" + V3_TEXT + "usemtl wood\nf 1 2 3\nusemtl tex\nf 3 2 1\n"},
               {"win.mtl", "newmtl wood\nmap_Kd maps\\wood.tga\nnewmtl tex\nmap_Kd .\\Tex.jpg\n"}},
     .status = 0, .err = plain_run(TO_STDOUT),
     .contains = {"\t\tfilename \"maps/wood.rgb\"\t}\n", "\t\tfilename \"./Tex.rgb\"\t}\n"}},
    {.name = "no_textures_by_group", .args = {"-g", "textures.obj"},
     .files = {from_fixture("textures.obj"), from_fixture("textures.mtl")}, .status = 0,
     .err = plain_run(TO_STDOUT), .lacks = {"Texture2"}},
};
// Many rows reuse the golden file of a plain model: line ends, tabs, indents, a byte order mark or
// a lacking last line end must make no difference to the scene. In the Windows paths the
// backslashes become slashes and the image's extension becomes .rgb.
INSTANTIATE_TEST_SUITE_P(input_forms, E2E, testing::ValuesIn(input_form_cases), case_name);

// Where the material library comes from.
const std::string LOOKUP_OBJ = "mtllib missing.mtl\nv 0 0 0\nv 2 0 0\nv 0 2 0\nusemtl red\nf 1 2 3\n";
// Uses the material red without naming a library, so the colour can come only from the environment
// or from an mtllib line that a case puts in front.
const std::string NO_MTLLIB_OBJ = "v 0 0 0\nv 2 0 0\nv 0 2 0\nusemtl red\nf 1 2 3\n";
// A decoy: it also defines red, but green in colour. If the copy in the working directory were
// taken instead of the one beside the model, both the path in the messages and the colour in the
// scene would differ.
const std::string GREEN_RED = "newmtl red\nKd 0 1 0\nillum 1\n";
// What the scene holds when the definition of red was found.
const std::string RED_DIFFUSE = "\t\tdiffuseColor 1.000000 0.000000 0.000000\n";
// The colour expected for a material that is used but found in no library. It is the default
// diffuse colour of Inventor's Material node.
const std::string READER_DIFFUSE = "\t\tdiffuseColor 0.800000 0.800000 0.800000\n";
// The messages of a verbose run on sub/model.obj up to the end of reading; what follows shows
// where the library was looked for.
const std::string SUB_MODEL_HEAD = BANNER + opened("sub/model.obj") +
                                   "PARSE_GROUP: new group name = body\n" + stats(3, 3, 1) + READ_DONE;
// The end that verbose runs to standard output have in common.
const std::string TAIL = TO_STDOUT + NORMALS + NORMALS_GROWN + COMPLETE;
// The rows fix the order of the search: beside the model, then in the working directory, then
// WF_MTL_LIB, and at last a warning with status 0. When the model has no mtllib line, a readable
// WF_MTL_LIB is taken over while reading, and the messages then speak of a library defined in the
// file. An unreadable one is reported twice, once while reading and once in the search.
const CASE library_cases[] = {
    {.name = "beside_the_model_first", .args = {"-v", "sub/model.obj"},
     .files = {from_fixture("model.obj", "sub/model.obj"), from_fixture("model.mtl", "sub/model.mtl"),
               {"model.mtl", GREEN_RED}},
     .status = 0, .err = SUB_MODEL_HEAD + LIB_FROM_FILE + library("sub/model.mtl", 1, 1) + TAIL,
     .golden = "typical_run.iv", .info = "sub/model.obj to stdout"},
    {.name = "beside_an_absolute_model", .args = {"-v", "{tmp}/sub/model.obj"},
     .files = {from_fixture("model.obj", "sub/model.obj"), from_fixture("model.mtl", "sub/model.mtl")},
     .status = 0,
     .err = BANNER + opened("{tmp}/sub/model.obj") + "PARSE_GROUP: new group name = body\n" +
            stats(3, 3, 1) + READ_DONE + LIB_FROM_FILE + library("{tmp}/sub/model.mtl", 1, 1) + TAIL,
     .golden = "typical_run.iv", .info = "{tmp}/sub/model.obj to stdout"},
    {.name = "then_the_working_directory", .args = {"-v", "sub/model.obj"},
     .files = {from_fixture("model.obj", "sub/model.obj"), from_fixture("model.mtl")}, .status = 0,
     .err = SUB_MODEL_HEAD + LIB_FROM_FILE + library("model.mtl", 1, 1) + TAIL,
     .golden = "typical_run.iv", .info = "sub/model.obj to stdout"},
    {.name = "nowhere", .args = {"-v", "sub/model.obj"},
     .files = {from_fixture("model.obj", "sub/model.obj")}, .status = 0,
     .err = SUB_MODEL_HEAD + "material library defined in file <model.mtl>could not be opened\n" +
            CHECK_ENV + NO_LIBRARY + TAIL,
     .contains = {READER_DIFFUSE}},
    {.name = "missing_library_then_environment", .args = {"-v", "lookup.obj"},
     .files = {{"lookup.obj", LOOKUP_OBJ}, from_fixture("model.mtl", "env.mtl")}, .status = 0,
     .err = BANNER + opened("lookup.obj") + stats(3, 0, 1) + READ_DONE +
            "material library defined in file <missing.mtl>could not be opened\n" + CHECK_ENV +
            "Using the environment variable for the material file name\n" +
            library("env.mtl", 1, 1) + TAIL,
     .env = {{"WF_MTL_LIB", "env.mtl"}}, .contains = {RED_DIFFUSE}},
    {.name = "environment_taken_when_reading", .args = {"-v", "lookup.obj"},
     .files = {{"lookup.obj", NO_MTLLIB_OBJ}, from_fixture("model.mtl", "env.mtl")}, .status = 0,
     .err = BANNER + opened("lookup.obj") + stats(3, 0, 1) + READ_DONE + LIB_FROM_FILE +
            library("env.mtl", 1, 1) + TAIL,
     .env = {{"WF_MTL_LIB", "env.mtl"}}, .contains = {RED_DIFFUSE}},
    {.name = "environment_unreadable", .args = {"-v", "lookup.obj"},
     .files = {{"lookup.obj", NO_MTLLIB_OBJ}}, .status = 0,
     .err = BANNER + opened("lookup.obj") + unreadable_env("WF_MTL_LIB", "nosuch.mtl") +
            unreadable_env("WF_MAP_LIB", "nosuch.map") + stats(3, 0, 1) + READ_DONE +
            "No material library defined in file\n" + CHECK_ENV +
            unreadable_env("WF_MTL_LIB", "nosuch.mtl") + NO_LIBRARY + TAIL,
     .env = {{"WF_MTL_LIB", "nosuch.mtl"}, {"WF_MAP_LIB", "nosuch.map"}},
     .contains = {READER_DIFFUSE}},
    {.name = "unused_library_material_appended", .args = {"-n", "lookup.obj"},
     .files = {{"lookup.obj", "mtllib lib.mtl\n" + NO_MTLLIB_OBJ},
               {"lib.mtl", "newmtl green\nKd 0 1 0\nillum 1\nnewmtl red\nKd 1 0 0\nillum 1\n"}},
     .status = 0, .err = plain_run(TO_STDOUT),
     .contains = {"\t\tdiffuseColor[ \n\t\t\t1.000000 0.000000 0.000000,\n"
                  "\t\t\t0.000000 1.000000 0.000000\n\t\t]\n",
                  "\tmaterialIndex [\n\t\t 0,\n\t]\n"}},
    // A library must be a regular file: a directory or a device takes the not-found path.
    {.name = "library_is_a_directory", .args = {"-v", "lookup.obj"},
     .files = {{"lookup.obj", "mtllib textures\n" + NO_MTLLIB_OBJ}, {"textures", "", true}},
     .status = 0,
     .err = BANNER + opened("lookup.obj") + stats(3, 0, 1) + READ_DONE +
            "material library defined in file <textures>could not be opened\n" + CHECK_ENV +
            NO_LIBRARY + TAIL,
     .contains = {READER_DIFFUSE}},
    {.name = "library_is_a_device", .args = {"lookup.obj"},
     .files = {{"lookup.obj", "mtllib /dev/zero\n" + NO_MTLLIB_OBJ}}, .status = 0,
     .err = BANNER + READ_DONE + "material library defined in file </dev/zero>could not be opened\n" +
            NO_LIBRARY + TO_STDOUT + COMPLETE,
     .contains = {READER_DIFFUSE}},
    {.name = "environment_names_a_device", .args = {"lookup.obj"},
     .files = {{"lookup.obj", NO_MTLLIB_OBJ}}, .status = 0,
     .err = BANNER + READ_DONE + NO_LIBRARY + TO_STDOUT + COMPLETE,
     .env = {{"WF_MTL_LIB", "/dev/zero"}}, .contains = {READER_DIFFUSE}},
    {.name = "library_is_a_link_to_a_file", .args = {"-v", "lookup.obj"},
     .files = {{"lookup.obj", "mtllib link.mtl\n" + NO_MTLLIB_OBJ}, from_fixture("model.mtl"),
               {.name = "link.mtl", .symlink_to = "model.mtl"}},
     .status = 0,
     .err = BANNER + opened("lookup.obj") + stats(3, 0, 1) + READ_DONE + LIB_FROM_FILE +
            library("link.mtl", 1, 1) + TAIL,
     .contains = {RED_DIFFUSE}},
    {.name = "library_but_no_material_used", .args = {"-v", "tri.obj"},
     .files = {{"tri.obj", "mtllib model.mtl\n" + V3_TEXT + "f 1 2 3\n"}, from_fixture("model.mtl")},
     .status = 0, .err = BANNER + opened("tri.obj") + stats(3, 0, 1) + READ_DONE + NO_MATERIALS + TAIL,
     .lacks = {"\tMaterial { \n"}},
};
// The rows with /dev/zero need the check for a regular file: reading that device has no end, so
// without the check the run would hit its time limit instead of reporting the library as not
// found.
INSTANTIATE_TEST_SUITE_P(material_library, E2E, testing::ValuesIn(library_cases), case_name);

// What each way of failing writes without -v, with -q (nothing) and with -v (the reason among
// the level-1 messages, written once). A lost material library is reported like a failure.
struct FAILURE {
    // The stem of three case names; in_three_modes appends _default, _quiet and _verbose.
    const char *name;
    std::vector<std::string> args;   // after the mode's option
    std::vector<INPUT_FILE> files;
    int status;
    std::string err;                 // without -v
    std::string verbose_err;         // with -v
    // Must be set for a row with status 0. These rows have no golden file, and run_case loads the
    // scene with the readers only when the case names something about it.
    const char *scene = nullptr;     // written when the status is 0
    std::vector<std::string> absent = {};
    const char *stdout_path = nullptr;
};

// Turns each row into three cases with the same files, arguments and status, which differ only in
// the option put in front and in the messages expected.
std::vector<CASE> in_three_modes(const std::vector<FAILURE> &failures)
{
    // The cases hold plain pointers to these names, so the strings must outlive the function and
    // must not move. A deque leaves its elements in place when it grows at the end; a vector would
    // move them, and short names would change their address.
    static std::deque<std::string> names;  // the cases point at them
    std::vector<CASE> cases;
    for (const FAILURE &f : failures) {
        const std::pair<const char *, const char *> modes[] = {{"default", nullptr}, {"quiet", "-q"},
                                                               {"verbose", "-v"}};
        for (const auto &[mode, option] : modes) {
            // Copies only what the modes have in common; name, args and err follow below, and the
            // other fields keep their defaults.
            CASE c{.files = f.files, .status = f.status, .scene = f.scene, .absent = f.absent,
                   .stdout_path = f.stdout_path};
            names.push_back(std::string(f.name) + "_" + mode);
            c.name = names.back().c_str();
            if (option)
                c.args.push_back(option);
            c.args.insert(c.args.end(), f.args.begin(), f.args.end());
            // With -q the expected text is empty even for failures, so there only the exit status
            // tells what happened.
            c.err = !option ? f.err : std::strcmp(option, "-q") == 0 ? "" : f.verbose_err;
            cases.push_back(c);
        }
    }
    return cases;
}

const std::string NOWHERE_MTL = "material library defined in file <model.mtl>could not be opened\n";
// The path is repeated as it was given on the command line, not as the input it turned out to be.
std::string not_overwritten(const std::string &out)
{
    return "WT_OBJ: " + out + " is an input of this run, not overwritten\n";
}
// What a verbose run of the typical model writes before it turns to the output.
const std::string TYPICAL_HEAD = BANNER + opened("model.obj") + "PARSE_GROUP: new group name = body\n" +
                                 stats(3, 3, 1) + READ_DONE + LIB_FROM_FILE + library("model.mtl", 1, 1);
// The rows rely on the order of the fields in FAILURE, so trailing values need placeholders:
// stdout_write_failure passes nullptr and {} to reach stdout_path. A directory as input can be
// opened and fails only when read, hence the "Opened adir" line in the verbose text, which a file
// that does not exist lacks.
const std::vector<CASE> failure_cases = in_three_modes({
    {"bad_vertex", {"bad.obj", "out.iv"}, {{"bad.obj", "v 0 0 0\nv 1 2\n"}}, 1,
     BANNER + "PARSE_VERT: bad z data on line 2\n",
     BANNER + opened("bad.obj") + "PARSE_VERT: bad z data on line 2\n", nullptr, {"out.iv"}},
    {"bad_element_record", {"bad.obj", "out.iv"}, {{"bad.obj", V3_TEXT + "f 1 2 3/\n"}}, 1,
     BANNER + BAD_ELEMENT_4,
     BANNER + opened("bad.obj") + "WARNING: couldn't convert text vertex on line 4\n" + BAD_ELEMENT_4,
     nullptr, {"out.iv"}},
    {"dangling_reference", {"bad.obj", "out.iv"}, {{"bad.obj", V3_TEXT + "f 1 2 4\n"}}, 1,
     BANNER + BAD_ELEMENT_4, BANNER + opened("bad.obj") + BAD_ELEMENT_4, nullptr, {"out.iv"}},
    {"missing_input", {"nosuch.obj", "out.iv"}, {}, 1, BANNER + "Cannot open file nosuch.obj: No such file or directory\n",
     BANNER + "Cannot open file nosuch.obj: No such file or directory\n", nullptr, {"out.iv"}},
    {"input_unreadable", {"adir", "out.iv"}, {{"adir", "", true}}, 1,
     BANNER + "Cannot open file adir: Is a directory\n", BANNER + opened("adir") + "Cannot open file adir: Is a directory\n",
     nullptr, {"out.iv"}},
    {"output_not_opened", {"triangle.obj", "nodir/out.iv"}, {from_fixture("triangle.obj")}, 1,
     BANNER + READ_DONE + writing("nodir/out.iv") + "WT_OBJ: Error opening nodir/out.iv: No such file or directory\n",
     OUT_ERR_HEAD + writing("nodir/out.iv") + NORMALS + NORMALS_GROWN +
         "WT_OBJ: Error opening nodir/out.iv: No such file or directory\n"},
    {"write_failure", {"triangle.obj", "/dev/full"}, {from_fixture("triangle.obj")}, 1,
     BANNER + READ_DONE + writing("/dev/full") + "WT_OBJ: Error writing /dev/full: No space left on device\n",
     OUT_ERR_HEAD + writing("/dev/full") + NORMALS + NORMALS_GROWN +
         "WT_OBJ: Error writing /dev/full: No space left on device\n"},
    {"stdout_write_failure", {"triangle.obj"}, {from_fixture("triangle.obj")}, 1,
     BANNER + READ_DONE + TO_STDOUT + "WT_OBJ: Error writing stdout: No space left on device\n",
     OUT_ERR_HEAD + TO_STDOUT + NORMALS + NORMALS_GROWN + "WT_OBJ: Error writing stdout: No space left on device\n",
     nullptr, {}, "/dev/full"},
    {"library_missing", {"sub/model.obj", "out.iv"}, {from_fixture("model.obj", "sub/model.obj")}, 0,
     BANNER + READ_DONE + NOWHERE_MTL + NO_LIBRARY + writing("out.iv") + COMPLETE,
     SUB_MODEL_HEAD + NOWHERE_MTL + CHECK_ENV + NO_LIBRARY + writing("out.iv") + NORMALS +
         NORMALS_GROWN + COMPLETE,
     "out.iv"},
    {"output_is_the_input", {"model.obj", "model.obj"}, {from_fixture("model.obj"),
                                                        from_fixture("model.mtl")}, 1,
     BANNER + READ_DONE + writing("model.obj") + not_overwritten("model.obj"),
     TYPICAL_HEAD + writing("model.obj") + NORMALS + NORMALS_GROWN + not_overwritten("model.obj")},
    {"library_not_named", {"lookup.obj", "out.iv"}, {{"lookup.obj", NO_MTLLIB_OBJ}}, 0,
     BANNER + READ_DONE + NO_LIBRARY + writing("out.iv") + COMPLETE,
     BANNER + opened("lookup.obj") + stats(3, 0, 1) + READ_DONE +
         "No material library defined in file\n" + CHECK_ENV + NO_LIBRARY + writing("out.iv") +
         NORMALS + NORMALS_GROWN + COMPLETE,
     "out.iv"},
});
INSTANTIATE_TEST_SUITE_P(failure_reports, E2E, testing::ValuesIn(failure_cases), case_name);

// The scene never replaces the model or the library that the run read, under any name.
CASE input_kept(const char *name, const char *model, std::vector<INPUT_FILE> more, const char *out)
{
    // The library is written as well, because the model uses it and it thereby becomes an input of
    // the run. After the run run_case compares both files with their content, which shows that
    // nothing was written through a link or a second path.
    std::vector<INPUT_FILE> files = {from_fixture("model.obj", model), from_fixture("model.mtl")};
    files.insert(files.end(), more.begin(), more.end());
    // The refusal comes after the "Writing" line and ends the run with status 1.
    return {.name = name, .args = {model, out}, .files = files, .status = 1,
            .err = BANNER + READ_DONE + writing(out) + not_overwritten(out)};
}
// The path sub/../model.obj works only if sub exists, hence the directory in that row. In the last
// row no material is used, so the library is not opened and the scene may take its place.
const CASE input_kept_cases[] = {
    input_kept("hard_link_to_the_input", "model.obj", {{.name = "out.iv", .hard_link_to = "model.obj"}},
               "out.iv"),
    input_kept("symbolic_link_to_the_input", "model.obj", {{.name = "out.iv", .symlink_to = "model.obj"}},
               "out.iv"),
    input_kept("input_by_another_path", "model.obj", {{"sub", "", true}}, "sub/../model.obj"),
    input_kept("the_library", "model.obj", {}, "model.mtl"),
    input_kept("link_to_the_library", "model.obj", {{.name = "lib.iv", .symlink_to = "model.mtl"}},
               "lib.iv"),
    // a library that the run did not read is not an input of it
    {.name = "library_not_read", .args = {"tri.obj", "model.mtl"},
     .files = {{"tri.obj", "mtllib model.mtl\n" + V3_TEXT + "f 1 2 3\n"}, {"model.mtl", ""}},
     .status = 0, .err = plain_run(writing("model.mtl")), .scene = "model.mtl"},
};
INSTANTIATE_TEST_SUITE_P(inputs_kept, E2E, testing::ValuesIn(input_kept_cases), case_name);

// Long lines, long faces and tables that grow past their starting capacities.
std::string repeat(const std::string &text, int times)
{
    std::string all;
    for (int i = 0; i < times; i++)
        all += text;
    return all;
}

CASE long_lines()
{
    std::string obj = "v 0 0 0\nv 1." + std::string(3000, '0') + " 0 0\nv 0 1 0\n" +
                      "f" + repeat(" 1 2 3", 200) + "\n" +
                      "f" + repeat(" 1" + std::string(20, ' ') + "2" + std::string(20, ' ') + "3",
                                   100) + "\n";
    return {.name = "long_lines_and_long_faces", .args = {"-v", "long.obj"},
            .files = {{"long.obj", obj}}, .status = 0,
            .err = BANNER + opened("long.obj") +
                   "LD_ELEMS: 600 vertices detected for element 0 truncated to 512 MAX_VPE\n" +
                   "NON-FATAL ERROR: line 4\n" + stats(3, 0, 2) + READ_DONE + NO_MATERIALS + TAIL,
            .contains = {"\t  1.000000   0.000000   0.000000,\n",
                         "\t\t" + repeat(" 0, 1, 2,", 170) + " 0, 1, -1,\n",
                         "\t\t" + repeat(" 0,", 512) + " -1,\n",
                         "\t\t" + repeat(" 0, 1, 2,", 100) + " -1,\n",
                         "\t\t" + repeat(" 1,", 300) + " -1,\n"}};
}

// Each table gets one entry more than half of the new maximum in its message: 3 + 4998 = 5001
// vertices and as many texture vertices against 10000, and 3001 faces against 6000. The faces have
// no normals of their own, so the normals grow too, and the last face uses number 3000, counted
// from 0.
CASE growing_geometry()
{
    std::string obj = V3_TEXT + repeat("v 0 0 1\n", 4998) + repeat("vt 0 0 0\n", 5001) +
                      repeat("f 1/1 2/2 3/3\n", 3001);
    return {.name = "geometry_tables_grow", .args = {"-v", "big.obj"}, .files = {{"big.obj", obj}},
            .status = 0,
            .err = BANNER + opened("big.obj") + "REALLOC: added more vertex storage (10000 max)\n" +
                   "REALLOC: added more texture vertex storage (10000 new max)\n" +
                   "REALLOC: added more elements storage (6000 new max)\n" +
                   stats(5001, 5001, 3001) + READ_DONE + NO_MATERIALS + TO_STDOUT + NORMALS +
                   NORMALS_GROWN + "REALLOC: added more normals storage (6000 new max)\n" + COMPLETE,
            .contains = {"\t\t 3000, 3000, 3000, -1,\n"}};
}

// Builds the model and its expected messages side by side, because each growth message must appear
// just before the name that needs the room.
CASE growing_names()
{
    std::string obj = V3_TEXT;
    std::string err = BANNER + opened("names.obj");
    for (int i = 1; i <= 101; i++) {
        std::string n = std::to_string(i);
        obj += "g g" + n + "\n";
        // Expected ahead of the 100th name although the new maximum is 200.
        if (i == 100)
            err += "REALLOC: added more group name storage (200 new max)\n";
        err += "PARSE_GROUP: new group name = g" + n + "\n";
        // Only the first 26 groups name a material and a texture map. The last material stays in
        // force for the later groups, which is why g101 is still written with m26.
        if (i <= 26) {
            obj += "usemtl m" + n + "\nusemap t" + n + "\n";
            if (i == 26)
                err += std::string("realloc_materials: reallocating space for mtl table\n") +
                       "REALLOC: added more materials storage (50 new max)\n" +
                       "REALLOC: added more textures storage (50 new max)\n";
        }
        obj += "f 1 2 3\n";
    }
    err += stats(3, 0, 101) + READ_DONE + "No material library defined in file\n" + CHECK_ENV +
           NO_LIBRARY + TAIL;
    // No face comes before the first g statement, so the default group has nothing to hold and
    // must not appear.
    return {.name = "name_tables_grow", .args = {"-v", "names.obj"}, .files = {{"names.obj", obj}},
            .status = 0, .err = err,
            .contains = {"DEF g26:m26\n", "DEF g101:m26\n", "DEF g101\n"},
            .lacks = {"DEF default"}};
}

const CASE size_cases[] = {long_lines(), growing_geometry(), growing_names()};
INSTANTIATE_TEST_SUITE_P(sizes, E2E, testing::ValuesIn(size_cases), case_name);

// Smooth shading. Each model is written whole, in its one face set: its Coordinate3 and Normal
// entries and the coordIndex and normalIndex rows of its polygons, typed from the geometry.
std::string smooth_scene(const std::vector<std::string> &points, const std::vector<std::string> &normals,
                         const std::vector<std::string> &coord_rows, const std::vector<std::string> &normal_rows)
{
    // Point and normal entries have the same layout, a tab in front and a comma behind, so one
    // helper writes both lists.
    auto entries = [](const std::vector<std::string> &list) {
        std::string text;
        for (const auto &entry : list)
            text += "\t" + entry + ",\n";
        return text;
    };
    // A row is given without its end mark: "0, 1, 2" becomes "0, 1, 2, -1," after two tabs and a
    // blank.
    auto rows = [](const std::vector<std::string> &list) {
        std::string text;
        for (const auto &row : list)
            text += "\t\t " + row + ", -1,\n";
        return text;
    };
    // no texture vertices: a 0 for every corner
    std::vector<std::string> texture_rows;
    // The number of corners is the number of commas plus one, so the row "1, 3, 2" gives "0, 0,
    // 0".
    for (const auto &row : coord_rows) {
        std::string zeros = "0";
        for (char c : row)
            if (c == ',')
                zeros += ", 0";
        texture_rows.push_back(zeros);
    }
    // The Info line has smooth.obj and stdout built in, so a case using this text must read from
    // that name and write to standard output.
    return "#Inventor V2.0 ascii\n\nShapeHints {\n    vertexOrdering  COUNTERCLOCKWISE\n"
           "    shapeType\tSOLID\n    faceType\tCONVEX\n}\nSeparator {\nInfo {\n"
           "\tstring \"Converted by Meshport from smooth.obj to stdout\"\n}\n"
           "Coordinate3 {\n\tpoint [\n" + entries(points) + "\t]\n}\n"
           "TextureCoordinateBinding {\n\tvalue PER_VERTEX_INDEXED\n}\n"
           "Normal {\n\tvector [  \n" + entries(normals) + "\t]\n}\n"
           "NormalBinding {\n\tvalue PER_VERTEX_INDEXED\n}\n"
           "BaseColor {\n\trgb 0.000  0.000 1.000\n}\n"
           "Material {\nambientColor\t0.003 0.057 0.400 ~\ndiffuseColor\t0.000 0.014 0.423 \n"
           "specularColor\t0.300 0.300 0.300 \nemissiveColor\t0 0 0 \nshininess\t0.200 ~\n"
           "transparency\t0.000 ~\n}\nMaterialBinding {\n\tvalue OVERALL\n}\n"
           "Group {\n\tLightModel {\n\t\tmodel PHONG\n\t}\n\tTransform {\n\t\ttranslation 0 0 0\n\t}\n"
           "Separator {\nDEF default\nIndexedFaceSet {\n\tcoordIndex [\n" + rows(coord_rows) +
           "\t]\n\tnormalIndex [\n" + rows(normal_rows) + "\t]\n\ttextureCoordIndex [\n" +
           rows(texture_rows) + "\t]\n\t}\n\t# end of Indexed Face Set\n}\n"
           "\t# end of element Separator\n\t}\n\t# end of group Separator\n}\n\t# end of Separator\n";
}

// Two triangles on the edge from vertex 2 to vertex 3: (0, 0, 1) and, for 2 4 3, (-1, -1, 1);
// at the shared corners their sum (-1, -1, 2).
const std::string WEDGE = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 1\n";
// The points as the scene prints them, padded to a fixed width. The rows of the expected scenes
// count from 0, so the face 2 4 3 appears as "1, 3, 2".
const std::vector<std::string> WEDGE_POINTS = {
    "  0.000000   0.000000   0.000000", "  1.000000   0.000000   0.000000",
    "  0.000000   1.000000   0.000000", "  1.000000   1.000000   1.000000"};
// The unit normals of the triangle 1 2 3 and of its reverse 1 3 2.
const std::string UP = "0.000000 0.000000 1.000000", DOWN = "0.000000 0.000000 -1.000000";
// SHARED is (-1, -1, 2) divided by its length, the root of 6, and TILTED is (-1, -1, 1) divided by
// the root of 3. The sum takes the cross products before they are scaled to length 1, so the
// larger triangle weighs more; adding unit normals would give about (-0.58, -0.58, 1.58), which is
// another direction.
const std::string SHARED = "-0.408248 -0.408248 0.816497", TILTED = "-0.577350 -0.577350 0.577350";
// Vertex 1 belongs to the first triangle only and vertex 4 to the second only, so they keep the
// face normals, while 2 and 3 get the sum. With one normal per vertex the normal rows equal the
// coordinate rows.
const std::string ONE_GROUP_SCENE =
    smooth_scene(WEDGE_POINTS, {UP, SHARED, SHARED, TILTED}, {"0, 1, 2", "1, 3, 2"}, {"0, 1, 2", "1, 3, 2"});

// The options go in front of the file name. The default -s is what most rows test; the upper case
// twin passes -S in its place.
CASE smooth_case(const char *name, const std::string &obj, const std::string &scene,
                 std::vector<std::string> options = {"-s"})
{
    options.push_back("smooth.obj");
    return {.name = name, .args = options, .files = {{"smooth.obj", obj}}, .status = 0,
            .err = plain_run(TO_STDOUT), .scene_text = scene};
}
// Normals are numbered in a fixed order: those from the file, then the smoothed ones in the order
// their corners first appear, then face normals. In file_normals_among_smoothed the file's normal
// is therefore 0 and the smoothed ones start at 1. In opposite_faces the sums for vertices 2, 3
// and 4 take 0 to 2, and the two face normals needed at vertex 1 follow as 3 and 4.
const CASE smooth_cases[] = {
    smooth_case("one_group_shared_edge", WEDGE + "s 1\nf 1 2 3\nf 2 4 3\n", ONE_GROUP_SCENE),
    smooth_case("upper_case_twin", WEDGE + "s 1\nf 1 2 3\nf 2 4 3\n", ONE_GROUP_SCENE, {"-S"}),
    // no s statement: one smooth surface
    smooth_case("no_s_statement", WEDGE + "f 1 2 3\nf 2 4 3\n", ONE_GROUP_SCENE),
    // a pair per vertex and group: the shared corners get a normal of each group
    smooth_case("groups_1_and_2", WEDGE + "s 1\nf 1 2 3\ns 2\nf 2 4 3\n",
                smooth_scene(WEDGE_POINTS, {UP, UP, UP, TILTED, TILTED, TILTED}, {"0, 1, 2", "1, 3, 2"},
                             {"0, 1, 2", "3, 4, 5"})),
    // before the first s and after s off the face normals, after the smooth ones; 1 4 2 faces
    // (0, 1, -1)
    smooth_case("s_off_next_to_s_1", WEDGE + "f 2 4 3\ns 1\nf 1 2 3\ns off\nf 1 4 2\n",
                smooth_scene(WEDGE_POINTS, {UP, UP, UP, TILTED, "0.000000 0.707107 -0.707107"},
                             {"1, 3, 2", "0, 1, 2", "0, 3, 1"}, {"3, 3, 3", "0, 1, 2", "4, 4, 4"})),
    // s 0 ends smoothing as s off does
    smooth_case("s_0_after_s_1", WEDGE + "s 1\nf 1 2 3\ns 0\nf 2 4 3\n",
                smooth_scene(WEDGE_POINTS, {UP, UP, UP, TILTED}, {"0, 1, 2", "1, 3, 2"},
                             {"0, 1, 2", "3, 3, 3"})),
    // s statements that name only group 0: flat, as without -s
    smooth_case("s_0_only", WEDGE + "s 0\nf 1 2 3\nf 2 4 3\n",
                smooth_scene(WEDGE_POINTS, {UP, TILTED}, {"0, 1, 2", "1, 3, 2"}, {"0, 0, 0", "1, 1, 1"})),
    // the polygon with the file's normal keeps it and adds nothing to the corners it shares
    smooth_case("file_normals_among_smoothed", WEDGE + "vn 0 1 0\ns 1\nf 1 2 3\nf 2//1 4//1 3//1\nf 2 4 3\n",
                smooth_scene(WEDGE_POINTS, {"0.000000 1.000000 0.000000", UP, SHARED, SHARED, TILTED},
                             {"0, 1, 2", "1, 3, 2", "1, 3, 2"}, {"1, 2, 3", "0, 0, 0", "2, 4, 3"})),
    // 1 2 4 lies on the x axis: it shares the normal (0, -1, 1) of 1 2 3 where they meet, and
    // faces +z at its own corner
    smooth_case("degenerate_polygon", "v 0 0 0\nv 1 0 0\nv 0 1 1\nv 2 0 0\ns 1\nf 1 2 3\nf 1 2 4\n",
                smooth_scene({"  0.000000   0.000000   0.000000", "  1.000000   0.000000   0.000000",
                              "  0.000000   1.000000   1.000000", "  2.000000   0.000000   0.000000"},
                             {"0.000000 -0.707107 0.707107", "0.000000 -0.707107 0.707107",
                              "0.000000 -0.707107 0.707107", UP},
                             {"0, 1, 2", "0, 1, 3"}, {"0, 1, 2", "0, 1, 3"})),
    // 1 2 3 and 1 3 2 cancel at vertex 1, which has no other polygon: there each takes its own
    // face normal; at 2 and 3 the third triangle gives the direction
    smooth_case("opposite_faces", WEDGE + "s 1\nf 1 2 3\nf 1 3 2\nf 2 4 3\n",
                smooth_scene(WEDGE_POINTS, {TILTED, TILTED, TILTED, UP, DOWN},
                             {"0, 1, 2", "0, 2, 1", "1, 3, 2"}, {"3, 0, 1", "4, 1, 0", "0, 2, 1"})),
    {.name = "verbose_note", .args = {"-v", "-s", "smooth.obj"},
     .files = {{"smooth.obj", WEDGE + "s 1\nf 1 2 3\nf 2 4 3\n"}}, .status = 0,
     .err = BANNER + opened("smooth.obj") + stats(4, 0, 2) + READ_DONE + NO_MATERIALS + TO_STDOUT +
            "Generating normals for all polygons without explicitnormals defined\n"
            "NOTE: smoothing groups are accounted for\n" + NORMALS_GROWN + COMPLETE,
     .scene_text = ONE_GROUP_SCENE},
};
INSTANTIATE_TEST_SUITE_P(smooth, E2E, testing::ValuesIn(smooth_cases), case_name);

// A UV sphere of radius 1 without normals: the poles and stacks - 1 rings of slices vertices,
// triangles at the poles and quads between the rings, counter-clockwise seen from outside.
std::string uv_sphere(int slices, int stacks)
{
    // The order of the vertices is fixed by the numbers that ring and south compute below: north
    // pole first, then the rings from north to south, then the south pole.
    std::string obj;
    char line[128];
    // The polar angle runs from 0 at +z to pi at -z, and the azimuth turns around that axis.
    // Coordinates are rounded to six decimals, so a point may lie slightly off the unit sphere.
    auto vertex = [&](double polar, double azimuth) {
        std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", std::sin(polar) * std::cos(azimuth),
                      std::sin(polar) * std::sin(azimuth), std::cos(polar));
        obj += line;
    };
    vertex(0, 0);
    // The loop leaves out i = 0 and i = stacks, where a whole ring would shrink to a pole.
    for (int i = 1; i < stacks; i++)
        for (int j = 0; j < slices; j++)
            vertex(M_PI * i / stacks, 2 * M_PI * j / slices);
    vertex(M_PI, 0);

    // Gives the file's number, counted from 1, of vertex j on ring i. Ring 1 starts at 2, after
    // the north pole. The remainder closes the seam: with 24 slices ring(1, 24) is 2 again, the
    // same as ring(1, 0).
    auto ring = [&](int i, int j) { return std::to_string(2 + (i - 1) * slices + j % slices); };
    // With 24 slices and 12 stacks this is 2 + 11 * 24 = 266, which is also the number of
    // vertices.
    const std::string south = std::to_string(2 + (stacks - 1) * slices);
    // Each slice gives a triangle at the north pole, stacks - 2 quads and a triangle at the south
    // pole, for 24 by 12 that is 288 faces in all.
    for (int j = 0; j < slices; j++) {
        obj += "f 1 " + ring(1, j) + " " + ring(1, j + 1) + "\n";
        for (int i = 1; i + 1 < stacks; i++)
            obj += "f " + ring(i, j) + " " + ring(i + 1, j) + " " + ring(i + 1, j + 1) + " " +
                   ring(i, j + 1) + "\n";
        obj += "f " + ring(stacks - 1, j) + " " + south + " " + ring(stacks - 1, j + 1) + "\n";
    }
    return obj;
}

// The entries of a point or vector list of the scene, and the numbers of an index list.
std::vector<std::vector<double>> scene_vectors(const std::string &scene, const std::string &start)
{
    // The text given as start must occur in the scene and must end with a line end, so that the
    // first line read is the first entry. The list ends at a line that holds only a tab and the
    // closing bracket.
    std::vector<std::vector<double>> list;
    std::istringstream lines(scene.substr(scene.find(start) + start.size()));
    std::string line;
    while (std::getline(lines, line) && line != "\t]") {
        double x, y, z;
        // Reading stops at the comma behind the third number. EXPECT is used because an ASSERT can
        // only stand in a function that returns nothing.
        EXPECT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf", &x, &y, &z), 3) << line;
        list.push_back({x, y, z});
    }
    return list;
}

std::vector<long> scene_indices(const std::string &scene, const std::string &start)
{
    // Returns the numbers of all rows in one list, with the -1 end marks kept, so that two index
    // lists can be compared position by position.
    std::vector<long> list;
    std::istringstream lines(scene.substr(scene.find(start) + start.size()));
    std::string line;
    // strtol moves the loop's pointer behind the number it has read, and the loop's own step then
    // skips the comma that follows each number in these rows.
    while (std::getline(lines, line) && line != "\t]")
        for (const char *at = line.c_str(); *at; at++)
            if (*at == '-' || std::isdigit(static_cast<unsigned char>(*at)))
                list.push_back(std::strtol(at, const_cast<char **>(&at), 10));
    return list;
}

// Smooth, every vertex normal of the sphere lies within 4 degrees of the sphere's own normal there
// (the sphere is closed: every vertex is interior; the widest angle, 3.7 degrees, is at the rings
// next to the poles, where the small triangles weigh less than the quads); each face normal is 7.5
// degrees or more off at its corners. Flat, the scene is the one the program wrote before it could
// shade smooth.
TEST(smooth_shading, uv_sphere)
{
    TEMP_DIR dir;
    // Twelve stacks over 180 degrees and 24 slices over 360 both give steps of 15 degrees, so a
    // face's normal is about half a step off at its corners.
    write_file(dir.path / "sphere.obj", uv_sphere(24, 12));
    RUN run;
    run.cwd = dir.path;
    // Run with -q and without an output name, so that standard output holds the scene and nothing
    // needs to be said on standard error.
    run.args = {"-q", "sphere.obj"};
    RESULT flat = run_meshport(run);
    ASSERT_EQ(flat.status, 0) << flat.err;
    EXPECT_EQ(flat.out, fixture("uv_sphere.iv"));

    run.args = {"-q", "-s", "sphere.obj"};
    RESULT smooth = run_meshport(run);
    ASSERT_EQ(smooth.status, 0) << smooth.err;
    const auto points = scene_vectors(smooth.out, "Coordinate3 {\n\tpoint [\n");
    const auto normals = scene_vectors(smooth.out, "Normal {\n\tvector [  \n");
    const auto coords = scene_indices(smooth.out, "\tcoordIndex [\n");
    const auto normal_indices = scene_indices(smooth.out, "\tnormalIndex [\n");
    // Two poles and eleven rings of 24. The assertion also guards the indexing of points further
    // down.
    ASSERT_EQ(points.size(), 2u + 11 * 24);
    // The model has no s statement, so the whole sphere is one smoothing group and each vertex
    // needs just one normal.
    EXPECT_EQ(normals.size(), points.size());  // one per vertex
    // The loop walks both lists with one counter, so their lengths must agree before it starts.
    ASSERT_EQ(coords.size(), normal_indices.size());
    double widest = 0;
    for (size_t k = 0; k < coords.size(); k++) {
        // An end mark must stand at the same place in both lists; otherwise the corners after it
        // would be paired with the wrong normals.
        ASSERT_EQ(coords[k] == -1, normal_indices[k] == -1) << k;
        if (coords[k] == -1)
            continue;
        const auto &p = points[size_t(coords[k])];
        const auto &n = normals[size_t(normal_indices[k])];
        // The sphere is centred at the origin, so a point is itself the direction of the true
        // normal there. Dividing by both lengths allows for the rounding of the printed numbers.
        const double cosine = (p[0] * n[0] + p[1] * n[1] + p[2] * n[2]) /
                              std::sqrt((p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) *
                                        (n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
        // Rounding can lift the cosine of two nearly equal directions a little above 1, where acos
        // gives a NaN. std::max would then keep the old value and hide the corner, so the cosine
        // is capped first.
        widest = std::max(widest, std::acos(std::min(1.0, cosine)) * 180 / M_PI);
    }
    EXPECT_LT(widest, 4.0);
    // The run wrote to standard output, and the readers need a file.
    write_file(dir.path / "sphere.iv", smooth.out);
    EXPECT_EQ(check_scene(dir.path / "sphere.iv"), "");
}

// The checker itself: what it must accept and what it must refuse.
#ifdef IV_CHECK_BIN
struct CHECK_CASE {
    const char *name;
    // The part after CHECK_HEAD. The head leaves its Separator open, so each row ends with the
    // closing bracket for it, except the row that tests an unclosed scene.
    const char *scene;
    bool passes;
};
// Three points and one normal: the valid coordinate indices are 0 to 2, and 0 is the only valid
// normal index.
const char *const CHECK_HEAD = "#Inventor V2.0 ascii\n\nSeparator {\n"
                               "Coordinate3 { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n"
                               "Normal { vector [ 0 0 1 ] }\nNormalBinding { value PER_VERTEX_INDEXED }\n";
// Each refused row has one defect, so an acceptance points to one check of the checker. The index
// lists in lists_not_parallel have 4 and 3 entries, and in material_out_of_range two colours allow
// the indices 0 and 1 but not 2. A texture image that does not exist is no defect.
const CHECK_CASE check_cases[] = {
    {"in_range", "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] normalIndex [ 0, 0, 0, -1 ] }\n}\n",
     true},
    {"missing_texture_image",
     "Texture2 { \n\t\tfilename \"nosuch.rgb\"\t}\n"
     "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] normalIndex [ 0, 0, 0, -1 ] }\n}\n",
     true},
    {"coordinate_out_of_range", "IndexedFaceSet { coordIndex [ 0, 1, 3, -1 ] }\n}\n", false},
    {"normal_out_of_range",
     "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] normalIndex [ 0, 1, 0, -1 ] }\n}\n", false},
    {"texture_coordinate_out_of_range",
     "TextureCoordinate2 { point [ 0 0 ] }\n"
     "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] textureCoordIndex [ 0, 1, 0, -1 ] }\n}\n",
     false},
    {"material_out_of_range",
     "Material { diffuseColor [ 1 0 0, 0 1 0 ] }\nMaterialBinding { value PER_FACE_INDEXED }\n"
     "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] materialIndex [ 2 ] }\n}\n",
     false},
    {"lists_not_parallel",
     "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] normalIndex [ 0, 0, -1 ] }\n}\n", false},
    {"blank_in_name", "DEF left arm Separator { }\n}\n", false},
    {"not_a_number", "Coordinate3 { point [ inf 0 0 ] }\n}\n", false},
    {"unclosed", "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n", false},
};
TEST(iv_check, accepts_and_refuses)
{
    TEMP_DIR dir;
    for (const auto &c : check_cases) {
        // Adds the row's name to the messages of failures inside this turn of the loop, which
        // would otherwise all point to the same line.
        SCOPED_TRACE(c.name);
        write_file(dir.path / "scene.iv", std::string(CHECK_HEAD) + c.scene);
        // An empty text means that the scene was accepted, so the test compares acceptance with
        // the expectation in both directions.
        EXPECT_EQ(check_with_coin(dir.path / "scene.iv").empty(), c.passes);
    }
}
#endif

// The second reader: it reads, it does not check indices.
TEST(ivinfo, accepts_and_refuses)
{
#ifndef IVINFO_BIN
    // Shows up as a skipped test. check_with_ivinfo in the same build accepts each scene without a
    // word, so this is where a test run tells that the second reader was not there.
    GTEST_SKIP() << "ivinfo (Debian package inventor-clients) is not installed";
#else
    // Has no normals, unlike the head for the Coin checker, and the refused rows below contain
    // only errors of syntax, names and values.
    const char *const head = "#Inventor V2.0 ascii\n\nSeparator {\n"
                             "Coordinate3 { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n";
    struct {
        const char *name;
        const char *scene;
        bool passes;
    } cases[] = {
        {"in_range", "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n}\n", true},
        {"missing_texture_images",
         "Texture2 { \n\t\tfilename \"nosuch.rgb\"\t}\nTexture2 { filename \"nosuch2.rgb\" }\n"
         "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n}\n",
         true},
        {"blank_in_name", "DEF left arm Separator { }\n}\n", false},
        {"unknown_node", "Wavefront { }\n}\n", false},
        {"bad_field_value", "ShapeHints { vertexOrdering SIDEWAYS }\n}\n", false},
        {"unclosed", "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n", false},
    };
    TEMP_DIR dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.path / "scene.iv", std::string(head) + c.scene);
        EXPECT_EQ(check_with_ivinfo(dir.path / "scene.iv").empty(), c.passes);
    }
#endif
}

// ---------------------------------------------------------------------------------------------
// Sweeps: no crash, no hang, no sanitizer report, an honest status, and a scene that loads.

const char *const MODES[] = {nullptr, "-g", "-m", "-n"};

// Converts the input at path into out.iv of dir, shaded smooth (-s) and with its texture images
// (-t) when asked for, and checks what every run must give; the run's result goes to *result
// when asked for.
void convert_honestly(const fs::path &dir, const std::string &path, const char *mode,
                      const char *what, RESULT *result = nullptr, bool smooth = false,
                      bool texture_images = false)
{
    // These sweeps call the function many times, so the trace names the input and the options of
    // the run that failed.
    SCOPED_TRACE(std::string(what) + (mode ? std::string(" ") + mode : std::string(" default")) +
                 (smooth ? " -s" : "") + (texture_images ? " -t" : ""));
    RUN run;
    run.cwd = dir;
    // With -v a failing run also gives its detailed messages, which the corpus test compares with
    // the known reasons.
    run.args = {"-v"};
    if (mode)
        run.args.push_back(mode);
    if (smooth)
        run.args.push_back("-s");
    if (texture_images)
        run.args.push_back("-t");
    run.args.push_back(path);
    run.args.push_back("out.iv");
    // The same directory serves many runs. Without this a scene left by the run before could pass
    // for the output of this one, or for a scene that a failed run left behind.
    fs::remove(dir / "out.iv");
    RESULT r = run_meshport(run);
    // Stored before the first ASSERT, because an ASSERT leaves only this function and the caller
    // goes on to look at the result.
    if (result)
        *result = r;
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.signal, 0) << r.err;
    ASSERT_FALSE(has_sanitizer_report(r.err)) << r.err;
    // Any other value, including the 126 and 127 by which run_program's child reports that the
    // program was not started, fails here.
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
    // The completion line must be the last text of a successful run. The length is compared first,
    // since the subtraction would wrap around for a shorter text.
    bool complete = r.err.size() >= COMPLETE.size() &&
                    r.err.compare(r.err.size() - COMPLETE.size(), COMPLETE.size(), COMPLETE) == 0;
    if (r.status == 0) {
        EXPECT_TRUE(complete) << r.err;
        ASSERT_TRUE(fs::exists(dir / "out.iv"));
        EXPECT_EQ(check_scene(dir / "out.iv"), "");
    } else {
        // The completion line must not occur anywhere in a failed run, not just at its end.
        EXPECT_EQ(r.err.find(COMPLETE), std::string::npos) << r.err;
        EXPECT_GT(r.err.size(), BANNER.size()) << "a failure without its message";
        EXPECT_FALSE(fs::exists(dir / "out.iv"));
    }
}

std::vector<std::string> corpus_models()
{
    // The paths are relative to the corpus directory, because they serve both as names of the
    // tests and as keys into REFUSED_MODELS.
    std::vector<std::string> models;
    // With an error code the iterator reports a corpus directory that does not exist by an error
    // instead of an exception, and the list stays empty.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(CORPUS_DIR, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file() && it->path().extension() == ".obj")
            models.push_back(fs::relative(it->path(), CORPUS_DIR).string());
    // The order in which a directory is listed is not specified; sorting gives the tests the same
    // order on each machine.
    std::sort(models.begin(), models.end());
    return models;
}

std::string model_name(const testing::TestParamInfo<std::string> &info)
{
    // GoogleTest allows only letters, digits and underscores here and needs unique names.
    // "issue-140.obj" becomes "issue_140_obj", so two models whose paths differ only in such
    // characters would clash.
    std::string name = info.param;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// The models of the corpus that are broken, each with the reason its run ends with; every other
// model converts.
const std::map<std::string, std::string> REFUSED_MODELS = {
    {"tinyobjloader/catmark_torus_creases0.obj", "ERROR: Bad element record - line 62\n"},  // no vn
    {"tinyobjloader/invalid-relative-texture-index.obj", "ERROR: Bad element record - line 2\n"},
    {"tinyobjloader/invalid-relative-vertex-index.obj", "ERROR: Bad element record - line 1\n"},
    {"tinyobjloader/issue-140-zero-face-idx.obj", "ERROR: Bad element record - line 16\n"},
    {"tinyobjloader/smoothing-group-two-squares.obj", "ERROR: Bad element record - line 21\n"},
};

// Takes a model's relative path as its parameter, so each model is a test of its own.
class Corpus : public testing::TestWithParam<std::string> {};
TEST_P(Corpus, converts_in_every_mode)
{
    TEMP_DIR dir;
    // Must be absolute, since the program runs in the temporary directory.
    std::string path = fs::absolute(fs::path(CORPUS_DIR) / GetParam()).lexically_normal().string();
    auto refused = REFUSED_MODELS.find(GetParam());
    // Four modes, each with and without smoothing and with and without texture images, make 16
    // runs per model, all in the same directory.
    for (const char *mode : MODES) {
        for (bool smooth : {false, true}) {
            for (bool texture_images : {false, true}) {
                RESULT r;
                convert_honestly(dir.path, path, mode, GetParam().c_str(), &r, smooth,
                                 texture_images);
                // The options must not change whether a model is accepted: a model in the table is
                // refused in all 16 runs, and any other converts in all of them.
                if (refused == REFUSED_MODELS.end()) {
                    EXPECT_EQ(r.status, 0) << r.err;
                } else {
                    EXPECT_EQ(r.status, 1);
                    const std::string &reason = refused->second;
                    // Compares only the end of the text, because the verbose messages before the
                    // reason depend on the model.
                    EXPECT_TRUE(r.err.size() >= reason.size() &&
                                r.err.compare(r.err.size() - reason.size(), reason.size(),
                                              reason) == 0)
                        << r.err;
                }
            }
        }
    }
}
INSTANTIATE_TEST_SUITE_P(models, Corpus, testing::ValuesIn(corpus_models()), model_name);
// Without this GoogleTest reports a parameterized test that got no parameters as a failure, which
// would happen wherever the corpus is not there.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);

// Every prefix of a small model and of its library, as a crash catcher.
TEST(prefix_sweep, every_prefix_of_the_model)
{
    TEMP_DIR dir;
    const std::string obj = fixture("prefix_sweep.obj");
    write_file(dir.path / "prefix_sweep.mtl", fixture("prefix_sweep.mtl"));
    // Includes both ends: the empty file at 0 and the whole model at obj.size().
    for (size_t n = 0; n <= obj.size(); n++) {
        write_file(dir.path / "prefix.obj", obj.substr(0, n));
        // The mode changes with the length, so four neighbouring prefixes cover the four modes at
        // the cost of one run each.
        convert_honestly(dir.path, "prefix.obj", MODES[n % 4], ("obj prefix " + std::to_string(n)).c_str());
        // An ASSERT inside convert_honestly returns only from that function. Stopping here keeps
        // one crash from being reported again for each longer prefix.
        if (HasFatalFailure())
            return;
    }
}

TEST(prefix_sweep, every_prefix_of_the_library)
{
    TEMP_DIR dir;
    const std::string mtl = fixture("prefix_sweep.mtl");
    // Here the model stays whole and only its library is cut, so the same file name is written
    // again on each turn.
    write_file(dir.path / "prefix.obj", fixture("prefix_sweep.obj"));
    for (size_t n = 0; n <= mtl.size(); n++) {
        write_file(dir.path / "prefix_sweep.mtl", mtl.substr(0, n));
        convert_honestly(dir.path, "prefix.obj", MODES[n % 4], ("mtl prefix " + std::to_string(n)).c_str());
        if (HasFatalFailure())
            return;
    }
}

// A model of several megabytes is read in chunks on worker threads when the program may use
// more than one processor, and in one pass when it may use one: the scene, every message with
// its line number and the exit status are the same, in every mode, also when the run fails
// near the end of the file.
std::string large_model()
{
    // Mixes what is awkward for reading in pieces: two kinds of line ends, statements continued on
    // the next line, comments, an unknown statement, and references that count back from the end.
    std::string obj = "mtllib large.mtl\r\n";
    const int side = 320;
    // Gives 320 * 320 = 102400 vertices. In each row the x values 7, 57 and so on to 307 break the
    // statement after the third number, so a fourth number stands alone on the next line, where a
    // piece must not begin.
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
            obj += "v " + std::to_string(x) + ".25 " + std::to_string(y) + " 0." + std::to_string(x * y % 997) +
                   (x % 50 == 7 ? " \\\n1.5\n" : "\n");
    // One texture vertex per vertex, so the faces below may use the same number for both.
    for (int k = 0; k < side * side; k++)
        obj += "vt 0." + std::to_string(k % 1000) + " 0.5 0\r\n";
    obj += "vn 0 0 1\nvn 0 1 0\n";
    // Runs over the cells between the grid points, 319 by 319, and writes one triangle for each.
    for (int y = 0; y + 1 < side; y++) {
        if (y % 40 == 0)
            obj += "g part" + std::to_string(y / 40) + "\nusemtl m" + std::to_string(y % 3) + "\ns " +
                   std::to_string(y % 5) + "\n# row " + std::to_string(y) + "\nvx row\n";
        for (int x = 0; x + 1 < side; x++) {
            // The corners of the cell counted around it, with the numbers from 1 that OBJ uses.
            // For the first cell they are 1, 2, 322 and 321.
            const int a = y * side + x + 1, b = a + 1, c = a + side + 1, d = a + side;
            // Neighbouring cells use different forms of reference: vertices only, with texture
            // vertices, with normals and a continued line, and counted back from the end. In the
            // last form -1 is vertex 102400 and -320 the first one of the last row, so a piece of
            // the file can resolve it only with the number of vertices in the pieces before it.
            switch ((x + y) % 4) {
            case 0: obj += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n"; break;
            case 1: obj += "f " + std::to_string(a) + "/" + std::to_string(a) + " " + std::to_string(c) + "/" +
                           std::to_string(c) + " " + std::to_string(d) + "/" + std::to_string(d) + "\r\n"; break;
            case 2: obj += "f " + std::to_string(a) + "//1 " + std::to_string(b) + "//2 \\\n" + std::to_string(c) + "//1\n"; break;
            default: obj += "f -1 -2 -" + std::to_string(side) + " " + std::to_string(d) + "/1/2\n"; break;
            }
        }
    }
    return obj;
}

TEST(large_model, same_on_one_processor)
{
    TEMP_DIR dir;
    const std::string obj = large_model();
    // Keeps the test meaningful: a shorter model might be read in one pass in both runs, and the
    // comparison would then show nothing.
    ASSERT_GT(obj.size(), size_t(6) << 20);
    write_file(dir.path / "large.obj", obj);
    // The defect follows after the whole model and is itself a continued statement, so the line
    // number in the message depends on all earlier lines having been counted.
    write_file(dir.path / "bad_vertex.obj", obj + "v 1 \\\n2\n");
    // 999999 is far beyond the 102400 vertices. Valid faces stand before and after it, so the
    // message must name the middle one.
    write_file(dir.path / "dangling.obj", obj + "f 1 2 3\nf 1 2 999999\nf 1 2 3\n");
    // Defines only m1, while the model also uses m0 and m2, so materials with and without a
    // definition are both compared.
    write_file(dir.path / "large.mtl", "newmtl m1\nKd 1 0 0\n");
    for (const char *model : {"large.obj", "bad_vertex.obj", "dangling.obj"}) {
        for (const char *mode : MODES) {
            SCOPED_TRACE(std::string(model) + " " + (mode ? mode : "default"));
            // Index 0 is the run with the processors the test itself has, index 1 the run limited
            // to one.
            RESULT runs[2];
            std::string scenes[2];
            for (int one_cpu = 0; one_cpu < 2; one_cpu++) {
                RUN run;
                run.cwd = dir.path;
                run.args = {"-v", model, "out.iv"};
                if (mode)
                    run.args.insert(run.args.begin(), mode);
                run.one_cpu = one_cpu;
                // Otherwise the second run could leave the first one's scene in place, and the
                // comparison would be between a file and itself.
                fs::remove(dir.path / "out.iv");
                runs[one_cpu] = run_meshport(run);
                // A run without a scene gives an empty text, so for the two broken models the
                // comparison also shows that neither run left a file.
                scenes[one_cpu] = fs::exists(dir.path / "out.iv") ? read_file(dir.path / "out.iv") : "";
            }
            EXPECT_EQ(runs[0].status, runs[1].status);
            EXPECT_EQ(runs[0].err, runs[1].err);
            // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both scenes of several
            // megabytes when they differ.
            EXPECT_TRUE(scenes[0] == scenes[1]) << "the scenes differ";
            // Equality of the two runs is not enough, since both could fail alike, so the status
            // itself is checked too.
            EXPECT_EQ(runs[0].status, std::string(model) == "large.obj" ? 0 : 1) << runs[0].err;
        }
    }
    // standard input that is a file, with smooth shading
    RESULT runs[2];
    for (int one_cpu = 0; one_cpu < 2; one_cpu++) {
        RUN run;
        run.cwd = dir.path;
        run.args = {"-v", "-s"};
        // run_program opens the file itself as descriptor 0, so the program gets a regular file as
        // standard input and not a pipe.
        run.stdin_path = (dir.path / "large.obj").string();
        run.one_cpu = one_cpu;
        runs[one_cpu] = run_meshport(run);
    }
    EXPECT_EQ(runs[0].status, 0) << runs[0].err;
    // The scene is on standard output here, so out takes the place of the file compared above, and
    // the messages are again compared whole.
    EXPECT_EQ(runs[0].err, runs[1].err);
    EXPECT_TRUE(runs[0].out == runs[1].out) << "the scenes differ";
}

}  // namespace
