// The progress line. While it is up, standard error is a stream of our own that erases the line
// before it passes any text on, so that every message of the readers and the writer, whatever
// writes it, stands on a clean line; the line is drawn again at the next tick, below the message.
// A signal that ends the run (^C) erases it too.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "driver/progress.h"
#include "iv/iv.h"
#include "iv/signal_chain.h"
#include "wave/wave.h"

static constexpr auto TICK = std::chrono::milliseconds(100);

static std::mutex lock;  // the terminal's line: held while the line or a message is written
static std::condition_variable stop_wait;
static std::thread ticker;
static bool stopping = false;
static PROGRESS_PHASE phase;
static int64_t total = 1;
static std::atomic<size_t> shown{0};  // characters of the line on the terminal, 0 when none
static bool at_line_start = true;  // the last text written ended its line
static FILE *own_stderr = nullptr;
static FILE *saved_stderr = nullptr;

bool wants_progress(const char *in_path, int64_t *size)
{
    if (!isatty(STDERR_FILENO))
        return false;
    struct stat st;
    if ((in_path ? stat(in_path, &st) : fstat(STDIN_FILENO, &st)) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < PROGRESS_INPUT)
        return false;
    *size = st.st_size;
    return true;
}

static void write_all(const char *bytes, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(STDERR_FILENO, bytes, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        bytes += w;
        n -= size_t(w);
    }
}

// Blanks over the line, the cursor back at its start. Called with lock held, or from the signal
// handler (write(2) alone).
static void erase_line()
{
    const size_t was = shown.exchange(0);
    if (!was)
        return;
    char blanks[64];
    const size_t n = std::min(was, sizeof blanks - 2);
    blanks[0] = '\r';
    for (size_t i = 1; i <= n; i++)
        blanks[i] = ' ';
    blanks[n + 1] = '\r';
    write_all(blanks, n + 2);
}

// The signals that end a run from the terminal or its session. Each one meets its earlier
// action after the line is gone: the run still ends by that signal, and a guarded file's handler
// installed above this one (see iv/signal_cleanup.h) runs first and then comes here.
static const int ENDING_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
static iv::SIGNAL_CHAIN ending(ENDING_SIGNALS);

static void erase_and_end(int sig)
{
    const int saved_errno = errno;
    erase_line();
    ending.pass_on(sig);
    errno = saved_errno;
}

static ssize_t write_message(void *, const char *bytes, size_t n)
{
    std::lock_guard<std::mutex> hold(lock);
    erase_line();
    write_all(bytes, n);
    if (n > 0)
        at_line_start = bytes[n - 1] == '\n';
    return ssize_t(n);
}

static void draw(int percent)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, "\rmeshport: %s %d%%",
                                phase == PROGRESS_READING ? "reading" : "writing", percent);
    size_t len = size_t(n);
    const size_t drawn = len - 1;
    // a shorter line than the one before leaves no characters of it behind
    while (len - 1 < shown && len < sizeof text - 1)
        text[len++] = ' ';
    shown = std::max(drawn, shown.load());
    write_all(text, len);
}

static void tick()
{
    // an ending signal is taken by one of the run's other threads, not halfway through a drawing
    const sigset_t signals = ending.set();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::unique_lock<std::mutex> hold(lock);
    int last = -1;
    while (!stop_wait.wait_for(hold, TICK, [] { return stopping; })) {
        const int64_t done = phase == PROGRESS_READING ? wave::rd_obj_progress() : iv::wt_progress();
        // the writer's total is an estimate: the line stays below 100% until the phase ends
        const int percent = int(std::clamp<int64_t>(done * 100 / total, 0, 99));
        if (!at_line_start || (percent == last && shown))
            continue;
        draw(percent);
        last = percent;
    }
    erase_line();
}

static void at_exit() { end_progress(); }

bool begin_progress(PROGRESS_PHASE which, int64_t whole)
{
    static bool registered = false;
    if (!registered) {
        std::atexit(at_exit);
        registered = true;
    }
    cookie_io_functions_t io{};
    io.write = write_message;
    FILE *stream = fopencookie(nullptr, "w", io);
    if (!stream)
        return false;
    setvbuf(stream, nullptr, _IONBF, 0);
    phase = which;
    total = std::max<int64_t>(whole, 1);
    stopping = false;
    at_line_start = true;
    try {
        ticker = std::thread(tick);
    } catch (const std::system_error &) {
        std::fclose(stream);
        return false;
    }
    std::fflush(stderr);
    saved_stderr = stderr;
    own_stderr = stream;
    stderr = stream;
    ending.install(erase_and_end);
    return true;
}

void end_progress()
{
    if (!ticker.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    stop_wait.notify_all();
    ticker.join();
    ending.restore(erase_and_end);
    stderr = saved_stderr;
    std::fclose(own_stderr);
    own_stderr = nullptr;
}

static int64_t digits(uint32_t n)
{
    int64_t d = 1;
    for (; n >= 10; n /= 10)
        d++;
    return d;
}

// The scene's size as the writer will make it, near enough for a percentage: its lists of
// points and vectors, and the index lists of every polygon.
int64_t scene_size_estimate(const pdms::OBJECT *obj, int binary)
{
    int64_t corners = 0, tex_corners = 0, polygons = 0, new_normals = 0;
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const pdms::POLY_DATA *p = obj->elems[i].poly;
        if (obj->elems[i].type != pdms::ELM_POLYGON || !p)
            continue;
        polygons++;
        corners += p->nverts;
        if (p->tvlist)
            tex_corners += p->nverts;
        if (!(p->flags & pdms::POLY_VNORMALS))
            new_normals++;
    }
    const int64_t norms = obj->num_norms + new_normals;
    if (binary)
        return 12 * (int64_t(obj->num_verts) + norms) + 8 * int64_t(obj->num_tverts) +
               4 * (2 * corners + tex_corners + 3 * polygons);
    return 36 * (int64_t(obj->num_verts) + norms) + 25 * int64_t(obj->num_tverts) +
           (digits(obj->num_verts) + 2) * corners + (digits(uint32_t(norms)) + 2) * corners +
           (digits(obj->num_tverts) + 2) * tex_corners + 18 * polygons;
}
