// The progress line of a long run: shown on a terminal for a large input, redrawn in place and
// erased before every other text and at the end, so that the terminal shows just what a pipe
// gets; never written to a pipe or a file, nor with -q.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <map>
#include <string>
#include <utility>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "tests/processors.h"
#include "tests/run_texts.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::TEMP_DIR;

struct OUTCOME {
    std::string text;  // what the terminal, pipe or file received
    int status = -1;
};

// Where the program's standard error goes.
enum class TO { TERMINAL, PIPE, FILE };

static std::string read_all(int fd)
{
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)  // a terminal whose other side closed reads as EIO
            return text;
        text.append(buf, size_t(n));
    }
}

// The program runs on one processor, so that on any machine the large model takes long enough
// for the line to be drawn, and drawn again (on two, a fast machine reads and writes it in less
// than the tenth of a second between drawings).
static void pin_to_one() { use_first_processors(1); }

// Runs meshport with args, its standard output thrown away (or, on a terminal, the terminal
// too) and its standard error sent as to says.
OUTCOME run(TO to, std::vector<std::string> args, const fs::path &scratch)
{
    args.insert(args.begin(), MESHPORT_BIN);
    std::vector<char *> argv = test_files::exec_words(args);
    std::vector<char *> env = test_files::environment_without_libraries();
    OUTCOME out;
    int fd = -1;
    pid_t pid;
    const fs::path err_file = scratch / "stderr.txt";
    if (to == TO::TERMINAL) {
        // raw: the bytes arrive as written, without line ends turned into CR LF
        termios raw{};
        cfmakeraw(&raw);
        pid = forkpty(&fd, nullptr, &raw, nullptr);
        if (pid == 0) {
            pin_to_one();
            execve(argv[0], argv.data(), env.data());
            _exit(127);
        }
    } else {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return out;
        pid = fork();
        if (pid == 0) {
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            if (to == TO::PIPE)
                dup2(pipe_fds[1], STDERR_FILENO);
            else
                dup2(open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
            pin_to_one();
            execve(argv[0], argv.data(), env.data());
            _exit(127);
        }
        close(pipe_fds[1]);
        fd = pipe_fds[0];
    }
    if (pid < 0)
        return out;
    out.text = read_all(fd);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (to == TO::FILE)
        out.text = test_files::read_file(err_file);
    return out;
}

// Runs meshport with args on a terminal and sends it sig once the terminal received marker.
// The outcome's status is the signal that ended the run, or -1.
OUTCOME run_until(const std::string &marker, int sig, std::vector<std::string> args)
{
    args.insert(args.begin(), MESHPORT_BIN);
    std::vector<char *> argv = test_files::exec_words(args);
    std::vector<char *> env = test_files::environment_without_libraries();
    OUTCOME out;
    termios raw{};
    cfmakeraw(&raw);
    int fd = -1;
    const pid_t pid = forkpty(&fd, nullptr, &raw, nullptr);
    if (pid == 0) {
        pin_to_one();
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    if (pid < 0)
        return out;
    char buf[4096];
    bool sent = false;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.text.append(buf, size_t(n));
        if (!sent && out.text.find(marker) != std::string::npos) {
            kill(pid, sig);
            sent = true;
        }
    }
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    out.status = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    return out;
}

// What a terminal shows after the bytes: a carriage return goes back to the start of the line,
// a line end to a new line, any other byte takes the place under the cursor. Blanks at the end
// of a line are not seen.
std::string screen(const std::string &bytes)
{
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string &line = lines.back();
            if (column < line.size())
                line[column] = c;
            else
                line.push_back(c);
            column++;
        }
    }
    std::string shown;
    for (size_t i = 0; i < lines.size(); i++) {
        std::string line = lines[i];
        line.erase(line.find_last_not_of(' ') + 1);
        shown += line;
        if (i + 1 < lines.size())
            shown += '\n';
    }
    return shown;
}

// Also the lines of what a pipe gets, without the blanks at their ends.
std::string without_trailing_blanks(const std::string &text) { return screen(text); }

// The drawings of the line of one phase ("reading" or "writing"), and how many of them followed
// the one before with no line end between them, in place.
struct DRAWINGS {
    int count = 0;
    int in_place = 0;
};

DRAWINGS drawings(const std::string &bytes, const std::string &verb)
{
    const std::string mark = "\rmeshport: " + verb + " ";
    DRAWINGS d;
    size_t last_end = std::string::npos;
    for (size_t at = bytes.find(mark); at != std::string::npos; at = bytes.find(mark, at + 1)) {
        d.count++;
        if (last_end != std::string::npos && bytes.find('\n', last_end) > at)
            d.in_place++;
        last_end = at + mark.size();
        // the percentage: digits and a percent sign
        size_t digits = last_end;
        while (digits < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[digits])))
            digits++;
        EXPECT_GT(digits, last_end);
        EXPECT_EQ(bytes[digits], '%');
    }
    return d;
}

// A model of more than 64 MiB, which one processor reads, and writes even as a binary scene, in
// several tenths of a second: a grid of vertices and its triangles, and near its end a line the
// reader warns about (with -v) while its line is up.
[[maybe_unused]] fs::path large_model(const fs::path &folder)
{
    const fs::path path = folder / "large.obj";
    FILE *f = std::fopen(path.c_str(), "w");
    const int n = 1150;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            std::fprintf(f, "v %.9f %.9f %.9f\n", i * 0.001, j * 0.001, (i * j % 7) * 0.1);
    for (int i = 0; i + 1 < n; i++)
        for (int j = 0; j + 1 < n; j++) {
            const int a = i * n + j + 1, b = a + 1, c = a + n, d = c + 1;
            std::fprintf(f, "f %d %d %d\nf %d %d %d\n", a, b, c, b, d, c);
        }
    std::fputs("usemtl\n", f);
    std::fclose(f);
    return path;
}

struct Progress : ::testing::Test {
    static inline TEMP_DIR *scratch = nullptr;
    static inline fs::path model;
    static void SetUpTestSuite()
    {
#if !defined(__SANITIZE_ADDRESS__)
        scratch = new TEMP_DIR("meshport-progress");
        model = large_model(scratch->path);
#endif
    }
    void SetUp() override
    {
        // The model takes minutes to convert under AddressSanitizer; the program's threads are
        // checked by the ThreadSanitizer build.
        if (!scratch)
            GTEST_SKIP() << "the large model is not converted under AddressSanitizer";
    }
    static void TearDownTestSuite()
    {
        delete runs;
        runs = nullptr;
        delete scratch;
        scratch = nullptr;
    }
    std::string scene() const { return (scratch->path / "large.iv").string(); }

    // Each run of the large model once, whichever test asks first.
    static inline std::map<std::pair<TO, std::string>, OUTCOME> *runs = nullptr;
    const OUTCOME &large_run(TO to, const std::string &option) const
    {
        if (!runs)
            runs = new std::map<std::pair<TO, std::string>, OUTCOME>;
        auto at = runs->find({to, option});
        if (at == runs->end()) {
            std::vector<std::string> args;
            if (!option.empty())
                args.push_back(option);
            args.push_back(model.string());
            args.push_back(scene());
            at = runs->emplace(std::make_pair(to, option), run(to, args, scratch->path)).first;
        }
        return at->second;
    }
};

TEST_F(Progress, large_model_is_large)
{
    ASSERT_GE(fs::file_size(model), uintmax_t(64) << 20);
}

// On a terminal the line comes and goes; what stays on the screen is what a pipe receives.
TEST_F(Progress, shown_on_a_terminal_and_erased)
{
    struct CASE { const char *name; const char *option; };
    const CASE cases[] = {
        {"plain", ""},
        {"verbose and binary: messages while the line is up", "-vb"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        const OUTCOME &piped = large_run(TO::PIPE, c.option);
        const OUTCOME &shown = large_run(TO::TERMINAL, c.option);
        ASSERT_EQ(piped.status, 0) << piped.text.substr(piped.text.size() - std::min<size_t>(piped.text.size(), 2000));
        ASSERT_EQ(shown.status, 0) << screen(shown.text).substr(screen(shown.text).size() - std::min<size_t>(screen(shown.text).size(), 2000));
        EXPECT_EQ(piped.text.find('\r'), std::string::npos);
        EXPECT_EQ(screen(shown.text), without_trailing_blanks(piped.text));

        const DRAWINGS reading = drawings(shown.text, "reading");
        const DRAWINGS writing = drawings(shown.text, "writing");
        EXPECT_GE(reading.count, 1);
        EXPECT_GE(writing.count, 1);
        EXPECT_GE(reading.in_place + writing.in_place, 1);
        // at the end the line is gone: the last drawing is followed by its blanking
        const size_t last = shown.text.rfind("\rmeshport: writing ");
        ASSERT_NE(last, std::string::npos);
        const size_t blanked = shown.text.find("\r          ", last + 1);
        EXPECT_NE(blanked, std::string::npos);
        EXPECT_EQ(shown.text.find("meshport: complete"), shown.text.size() - 19);
        EXPECT_LT(blanked, shown.text.find("meshport: complete"));
        // with -v the reader warns of the model's last line, and reports what it read, while
        // its line is up
        if (std::string(c.option) == "-vb") {
            EXPECT_NE(piped.text.find("WARNING: material name not included .. line"),
                      std::string::npos);
        }
    }
}

// A run ended by a signal while its line is up ends by that signal, with the line gone from the
// terminal and no file of the scene left behind.
TEST_F(Progress, erased_when_a_signal_ends_the_run)
{
    struct CASE { const char *marker; int sig; };
    const CASE cases[] = {
        {"\rmeshport: reading ", SIGINT},
        {"\rmeshport: writing ", SIGINT},
        {"\rmeshport: writing ", SIGTERM},
        {"\rmeshport: reading ", SIGHUP},
    };
    const fs::path folder = scratch->path / "ended";
    for (const CASE &c : cases) {
        SCOPED_TRACE(std::string(c.marker + 1) + strsignal(c.sig));
        fs::remove_all(folder);
        fs::create_directory(folder);
        const OUTCOME ended = run_until(c.marker, c.sig, {model.string(), (folder / "x.iv").string()});
        EXPECT_EQ(ended.status, c.sig);
        const std::string shown = screen(ended.text);
        EXPECT_EQ(shown.find("meshport: reading"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("meshport: writing"), std::string::npos) << shown;
        EXPECT_EQ(shown.substr(0, run_texts::BANNER.size()), run_texts::BANNER);
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

// Without a terminal, with -q, and for a small input, nothing but the run's own texts.
TEST_F(Progress, not_shown)
{
    const std::string expected = run_texts::BANNER + run_texts::READ_DONE + "Writing " + scene() +
                                 "\n" + run_texts::COMPLETE;
    EXPECT_EQ(large_run(TO::PIPE, "").text, expected);
    EXPECT_EQ(large_run(TO::FILE, "").text, expected);
    const OUTCOME &quiet = large_run(TO::TERMINAL, "-q");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.text, "");

    const fs::path small = scratch->path / "small.obj";
    test_files::write_file(small, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const OUTCOME terminal = run(TO::TERMINAL, {small.string(), scene()}, scratch->path);
    EXPECT_EQ(terminal.status, 0);
    EXPECT_EQ(terminal.text.find('\r'), std::string::npos);
    EXPECT_EQ(terminal.text, run(TO::PIPE, {small.string(), scene()}, scratch->path).text);
}

}  // namespace
