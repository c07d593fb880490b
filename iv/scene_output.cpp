// The scene's output: the buffers, the writing thread that writes them in order (and starts the
// writeback of a file that is to replace another as it goes), and the checks of every write. The file's opening, its final length and its closing, and what is written, are
// left to the scene writer (iv_ops.cpp).
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "iv/iv.h"
#include "iv/scene_output.h"

namespace iv {

FILE *fp = nullptr;

static char first_buf[OUT_CAP];
char *out_buf = first_buf;
size_t out_len = 0;
bool out_failed = false;
int out_error = 0;

// The bytes of the scene formatted so far, for wt_progress: only this thread adds to it.
static std::atomic<int64_t> scene_bytes{0};

int64_t wt_progress() { return scene_bytes.load(std::memory_order_relaxed); }

// A whole scene is handed to a second thread a buffer at a time, so that the system copies one
// buffer into the file while the next is formatted. Filled buffers are written in the order
// they were handed over.
static constexpr int WRITE_BUFFERS = 8;

// A new file renamed over an old one is written back at the rename by the common Linux file
// systems, so that a crash cannot leave it empty; the writing thread can start that writeback
// as it goes, every WRITEBACK_STEP bytes, instead of leaving it all to the rename.
static constexpr off_t WRITEBACK_STEP = off_t(16) << 20;

struct WRITE_QUEUE {
    std::mutex lock;
    std::condition_variable changed;
    char *filled[WRITE_BUFFERS];  // waiting to be written, oldest first
    size_t filled_len[WRITE_BUFFERS];
    int num_filled = 0;
    int first_filled = 0;
    char *spare[WRITE_BUFFERS];  // written, free to fill again
    int num_spare = 0;
    bool writing = false;  // the thread holds a buffer
    bool done = false;     // no more buffers come
    bool writeback = false;
    bool failed = false;   // a write failed
    int error = 0;         // with the system's error number
    FILE *stream = nullptr;
    std::thread thread;
};

static WRITE_QUEUE *queue = nullptr;  // set while a scene is written in the background

void out_reset(FILE *stream)
{
    fp = stream;
    scene_bytes.store(0, std::memory_order_relaxed);
    out_buf = first_buf;
    out_len = 0;
    out_failed = false;
    out_error = 0;
}

// Returns 0, or the system's error number of the failed write.
static int write_all(FILE *stream, const char *bytes, size_t n)
{
    if (!stream)
        return EBADF;
    errno = 0;
    if (std::fwrite(bytes, 1, n, stream) == n)
        return 0;
    return errno ? errno : EIO;
}

static void write_queued(WRITE_QUEUE *q)
{
    std::unique_lock<std::mutex> hold(q->lock);
    int error = 0;
    off_t written = 0, written_back = 0;
    for (;;) {
        q->changed.wait(hold, [q] { return q->num_filled > 0 || q->done; });
        if (q->num_filled == 0)
            return;
        char *buf = q->filled[q->first_filled];
        size_t len = q->filled_len[q->first_filled];
        q->first_filled = (q->first_filled + 1) % WRITE_BUFFERS;
        q->num_filled--;
        q->writing = true;
        hold.unlock();
        if (!error)
            error = write_all(q->stream, buf, len);
        written += off_t(len);
#if defined(SYNC_FILE_RANGE_WRITE)
        if (!error && q->writeback && written - written_back >= WRITEBACK_STEP) {
            // only a start: an error shows as before, in a later write or the close
            sync_file_range(fileno(q->stream), written_back, written - written_back,
                            SYNC_FILE_RANGE_WRITE);
            written_back = written;
        }
#endif
        hold.lock();
        q->writing = false;
        q->failed = error != 0;
        q->error = error;
        q->spare[q->num_spare++] = buf;
        q->changed.notify_all();
    }
}

// Hands the buffer to the writing thread and takes a spare one, waiting for it when all are
// still queued; out_failed then tells the outcome of every write finished so far.
static void out_hand_over()
{
    WRITE_QUEUE *q = queue;
    std::unique_lock<std::mutex> hold(q->lock);
    int slot = (q->first_filled + q->num_filled) % WRITE_BUFFERS;
    q->filled[slot] = out_buf;
    q->filled_len[slot] = out_len;
    q->num_filled++;
    q->changed.notify_all();
    q->changed.wait(hold, [q] { return q->num_spare > 0; });
    out_buf = q->spare[--q->num_spare];
    out_failed = q->failed;
    out_error = q->error;
}

bool out_flush()
{
    scene_bytes.store(scene_bytes.load(std::memory_order_relaxed) + out_len,
                      std::memory_order_relaxed);
    if (out_len > 0 && !out_failed) {
        if (queue)
            out_hand_over();
        else if ((out_error = write_all(fp, out_buf, out_len)) != 0)
            out_failed = true;
    }
    out_len = 0;
    return !out_failed;
}

// Waits until everything handed over is written; out_failed then tells the outcome.
void out_drain()
{
    if (!queue)
        return;
    WRITE_QUEUE *q = queue;
    std::unique_lock<std::mutex> hold(q->lock);
    q->changed.wait(hold, [q] { return q->num_filled == 0 && !q->writing; });
    out_failed = q->failed;
    out_error = q->error;
}

// Starts the writing thread for stream, or returns null to write from this thread when there
// is no memory or no thread for it. With writeback, the thread starts the writeback of what it
// wrote as it goes.
WRITE_QUEUE *start_writing(FILE *stream, bool writeback)
{
    WRITE_QUEUE *q = new (std::nothrow) WRITE_QUEUE;
    if (!q)
        return nullptr;
    for (int i = 1; i < WRITE_BUFFERS; i++) {
        char *buf = static_cast<char *>(std::malloc(OUT_CAP));
        if (!buf)
            break;
        q->spare[q->num_spare++] = buf;
    }
    q->stream = stream;
    q->writeback = writeback;
    if (q->num_spare == WRITE_BUFFERS - 1) {
        try {
            q->thread = std::thread(write_queued, q);
            queue = q;
            return q;
        } catch (const std::system_error &) {
        }
    }
    for (int i = 0; i < q->num_spare; i++)
        std::free(q->spare[i]);
    delete q;
    return nullptr;
}

// Waits for the last write and releases the thread and its buffers. Returns 0 when a write
// failed.
int finish_writing(WRITE_QUEUE *q)
{
    {
        std::lock_guard<std::mutex> hold(q->lock);
        q->done = true;
    }
    q->changed.notify_all();
    q->thread.join();
    queue = nullptr;

    // Every buffer is spare again but the one being filled, which may be any of them.
    q->spare[q->num_spare++] = out_buf;
    for (int i = 0; i < q->num_spare; i++)
        if (q->spare[i] != first_buf)
            std::free(q->spare[i]);
    out_buf = first_buf;
    bool ok = !q->failed;
    if (!ok)
        out_error = q->error;
    delete q;
    return ok ? 1 : 0;
}

void out_bytes(const char *s, size_t n)
{
    if (n > OUT_CAP - out_len) {
        out_flush();
        if (n >= OUT_CAP) {
            out_drain();
            if (!out_failed && (out_error = write_all(fp, s, n)) != 0)
                out_failed = true;
            return;
        }
    }
    std::memcpy(out_buf + out_len, s, n);
    out_len += n;
}

void out_str(const char *s) { out_bytes(s, std::strlen(s)); }

}  // namespace iv
