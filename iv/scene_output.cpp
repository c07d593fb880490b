// The scene's output: the buffers, the writing thread that writes them in order (and starts the
// writeback of a file that is to replace another as it goes), the workers that format ranges
// into pieces of their own, and the checks of every write. The file's opening, its final length
// and its closing, and what is written, are left to the scene writer (iv_ops.cpp).
#include <algorithm>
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
#include <sys/stat.h>
#include <unistd.h>

#include "iv/iv.h"
#include "iv/scene_output.h"
#include "pdms/work_split.h"

namespace iv {

FILE *fp = nullptr;

static char first_buf[OUT_CAP];
constinit thread_local char *out_buf = first_buf;
constinit thread_local size_t out_len = 0;
constinit thread_local size_t out_cap = OUT_CAP;
constinit thread_local bool out_failed = false;
constinit thread_local int out_error = 0;

// The bytes of the scene formatted so far, for wt_progress.
static std::atomic<int64_t> scene_bytes{0};

int64_t wt_progress() { return scene_bytes.load(std::memory_order_relaxed); }

// A whole scene is handed to a second thread a buffer at a time, so that the system copies one
// buffer into the file while the next is formatted. The scene is a sequence of pieces, each
// formatted by one thread into buffers of its own: this thread's, and the ranges of the
// workers. The writing thread writes the pieces in scene order, each buffer of a piece as soon
// as it is filled, waiting for a piece still being formatted. The buffers are made once per
// scene and reused; a thread that needs one waits for the writing thread to give one back, and
// the first piece in scene order has the first claim to it, so that the writing always goes on.
static constexpr int WRITE_BUFFERS = 8;

// On one processor the writing thread only takes turns with the formatting: two buffers keep
// it going, and the one it writes was filled just before, so that much of it is still in the
// processor's cache.
static constexpr int WRITE_BUFFERS_ONE_PROCESSOR = 2;

// A new file renamed over an old one is written back at the rename by the common Linux file
// systems, so that a crash cannot leave it empty; the writing thread can start that writeback
// as it goes, every WRITEBACK_STEP bytes, instead of leaving it all to the rename.
static constexpr off_t WRITEBACK_STEP = off_t(16) << 20;

// A file system that reserves a new file's room page by page as it is written takes a good
// part of the writing thread's time; room allocated ahead, ALLOCATION_STEP bytes at a time,
// is written faster. It lies past the file's end, so that the file never shows more than was
// written.
static constexpr size_t ALLOCATION_STEP = size_t(16) << 20;
static size_t allocation_step = ALLOCATION_STEP;

void set_allocation_step(size_t bytes) { allocation_step = bytes ? bytes : ALLOCATION_STEP; }

struct BUFFER {
    char *bytes;
    size_t len;
    BUFFER *next;
};

struct PIECE {
    BUFFER *first, *last;  // filled, waiting to be written, oldest first
    bool done;             // its last buffer is among them
    bool waiting;          // its thread waits for a spare buffer
    BUFFER *granted;       // the buffer given to it then
    std::condition_variable wake;
    RANGE_FORMAT run;      // a worker's range: the formatting, its work, the entries
    alignas(std::max_align_t) unsigned char work[WORK_ROOM];
    uint32_t range_first, range_last;
    BUFFER *start;  // the buffer its worker starts with
};

struct WRITE_QUEUE {
    std::mutex lock;
    std::condition_variable writable;  // for the writing thread: the first piece changed
    std::condition_variable written;   // for this thread: a buffer or a piece was written
    std::condition_variable ranges;    // for the workers: a range or the end came
    BUFFER *buffers = nullptr;  // all of them
    int num_buffers = 0;
    size_t buffer_bytes = OUT_CAP;
    BUFFER *spare = nullptr;  // written, free to fill again
    PIECE *pieces = nullptr;    // [head, tail) in scene order, piece i at i % max_pieces
    uint64_t max_pieces = 0, head = 0, tail = 0;
    uint64_t *jobs = nullptr;  // the workers' pieces not yet started, in the same ring
    uint64_t jobs_head = 0, jobs_tail = 0;
    bool writing = false;  // the thread holds a buffer
    bool done = false;     // no more pieces come
    bool writeback = false;
    bool allocating = false;  // room for the file is allocated ahead of the writing
    int fd = -1;
    off_t write_back_to = 0, written_back = 0;  // asked of the workers, and started
    off_t allocated = 0;  // room is asked for from there on
    bool failed = false;   // a write failed
    int error = 0;         // with the system's error number
    FILE *stream = nullptr;
    std::thread thread;
    std::thread *workers = nullptr;
    int num_workers = 0;
};

static WRITE_QUEUE *queue = nullptr;  // set while a scene is written in the background

// The queue's lock, and the wakes asked for while it is held. They are given once it is
// released, so that a woken thread does not find it still held and sleep again at once; before
// a wait, so that the thread waited for is awake.
class HOLD {
public:
    explicit HOLD(WRITE_QUEUE *q) : hold(q->lock) {}
    ~HOLD()
    {
        if (hold.owns_lock())
            hold.unlock();
        give_wakes();
    }
    HOLD(const HOLD &) = delete;
    HOLD &operator=(const HOLD &) = delete;

    void wake(std::condition_variable &cv)
    {
        if (num_wakes == MAX_WAKES)
            cv.notify_one();
        else
            wakes[num_wakes++] = &cv;
    }
    void unlock()
    {
        hold.unlock();
        give_wakes();
    }
    void lock() { hold.lock(); }
    template <class READY>
    void wait(std::condition_variable &cv, READY ready)
    {
        if (ready())
            return;
        if (num_wakes > 0) {
            unlock();
            lock();
        }
        cv.wait(hold, ready);
    }

private:
    void give_wakes()
    {
        for (int i = 0; i < num_wakes; i++)
            wakes[i]->notify_one();
        num_wakes = 0;
    }
    static constexpr int MAX_WAKES = 8;
    std::unique_lock<std::mutex> hold;
    std::condition_variable *wakes[MAX_WAKES];
    int num_wakes = 0;
};

// The piece this thread formats into, and its buffer.
static constinit thread_local uint64_t curr_piece = 0;
static constinit thread_local BUFFER *curr_buffer = nullptr;
static constinit thread_local bool on_worker = false;

void out_reset(FILE *stream)
{
    fp = stream;
    scene_bytes.store(0, std::memory_order_relaxed);
    out_buf = first_buf;
    out_len = 0;
    out_cap = OUT_CAP;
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

static PIECE &piece(WRITE_QUEUE *q, uint64_t i) { return q->pieces[i % q->max_pieces]; }

// A buffer free again goes to the first piece in scene order that waits for one, else among the
// spare ones. The first piece in scene order is so served first: its buffers are the ones being
// written, and once they come back it may need them to go on.
static void give_back(WRITE_QUEUE *q, HOLD &hold, BUFFER *buf)
{
    for (uint64_t i = q->head; i < q->tail; i++) {
        PIECE &p = piece(q, i);
        if (p.waiting) {
            p.waiting = false;
            p.granted = buf;
            hold.wake(p.wake);
            return;
        }
    }
    buf->next = q->spare;
    q->spare = buf;
}

// Only a start: an error shows as before, in a later write or the close.
static void start_writeback(int fd, off_t from, off_t to)
{
#if defined(SYNC_FILE_RANGE_WRITE)
    sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)from, (void)to;
#endif
}

// Room for the file up to end and a step beyond, from the first step on: a scene of a step or
// less is left as the file system places it. Where the system cannot give the room, what it gave
// in part is given back, so that the writes find all the room they would have had, and no more
// is asked for.
static void allocate_ahead(WRITE_QUEUE *q, off_t end)
{
#if defined(FALLOC_FL_KEEP_SIZE)
    const off_t step = off_t(allocation_step);
    if (end <= q->allocated)
        return;
    if (fallocate(q->fd, FALLOC_FL_KEEP_SIZE, q->allocated, step) == 0) {
        q->allocated += step;
        return;
    }
    struct stat st;
    if (fstat(q->fd, &st) == 0) {
        [[maybe_unused]] const int ignored = ftruncate(q->fd, st.st_size);
    }
#else
    (void)end;
#endif
    q->allocating = false;
}

static void write_queued(WRITE_QUEUE *q)
{
    HOLD hold(q);
    int error = 0;
    off_t written = 0, written_back = 0;
    for (;;) {
        hold.wait(q->writable, [q] {
            return q->head < q->tail ? piece(q, q->head).first || piece(q, q->head).done : q->done;
        });
        if (q->head == q->tail)
            return;
        PIECE &p = piece(q, q->head);
        if (!p.first) {
            q->head++;
            hold.wake(q->written);
            continue;
        }
        BUFFER *buf = p.first;
        p.first = buf->next;
        if (!p.first)
            p.last = nullptr;
        q->writing = true;
        hold.unlock();
        if (q->allocating && !error)
            allocate_ahead(q, written + off_t(buf->len));
        if (!error)
            error = write_all(q->stream, buf->bytes, buf->len);
        written += off_t(buf->len);
        const bool write_back = !error && q->writeback && written - written_back >= WRITEBACK_STEP;
        if (write_back && q->num_workers == 0) {
            start_writeback(q->fd, written_back, written);
            written_back = written;
        }
        hold.lock();
        if (write_back && q->num_workers > 0) {
            // a worker starts it, so that this thread goes on writing
            q->write_back_to = written;
            written_back = written;
            hold.wake(q->ranges);
        }
        q->writing = false;
        q->failed = error != 0;
        q->error = error;
        give_back(q, hold, buf);
        hold.wake(q->written);
    }
}

// A spare buffer for piece i, waiting for one when there is none.
static BUFFER *take_buffer(WRITE_QUEUE *q, HOLD &hold, uint64_t i)
{
    BUFFER *buf = q->spare;
    if (buf) {
        q->spare = buf->next;
        return buf;
    }
    PIECE &p = piece(q, i);
    p.waiting = true;
    p.granted = nullptr;
    hold.wait(p.wake, [&p] { return p.granted != nullptr; });
    return p.granted;
}

static void use_buffer(BUFFER *buf, size_t cap)
{
    curr_buffer = buf;
    out_buf = buf->bytes;
    out_len = 0;
    out_cap = cap;
}

// Puts this thread's buffer at the end of its piece, or back among the spare ones when it holds
// nothing; with done, the piece is complete.
static void add_buffer(WRITE_QUEUE *q, HOLD &hold, bool done)
{
    PIECE &p = piece(q, curr_piece);
    BUFFER *buf = curr_buffer;
    if (done)
        scene_bytes.fetch_add(int64_t(out_len), std::memory_order_relaxed);
    buf->len = out_failed ? 0 : out_len;
    if (buf->len == 0) {
        give_back(q, hold, buf);
    } else {
        buf->next = nullptr;
        if (p.last)
            p.last->next = buf;
        else
            p.first = buf;
        p.last = buf;
    }
    p.done = done;
    curr_buffer = nullptr;
    if (curr_piece == q->head)
        hold.wake(q->writable);
}

// Starts piece tail, for this thread (run null) or for a worker. Waits for room for it.
static PIECE &add_piece(WRITE_QUEUE *q, HOLD &hold)
{
    hold.wait(q->written, [q] { return q->tail - q->head < q->max_pieces; });
    PIECE &p = piece(q, q->tail++);
    p.first = p.last = nullptr;
    p.done = false;
    p.waiting = false;
    p.run = nullptr;
    p.start = nullptr;
    return p;
}

// Hands the buffer to the writing thread and takes a spare one, waiting for it when all are
// still queued; out_failed then tells the outcome of every write finished so far.
static void out_hand_over()
{
    WRITE_QUEUE *q = queue;
    HOLD hold(q);
    add_buffer(q, hold, false);
    use_buffer(take_buffer(q, hold, curr_piece), q->buffer_bytes);
    out_failed = q->failed;
    out_error = q->error;
}

bool out_flush()
{
    scene_bytes.fetch_add(int64_t(out_len), std::memory_order_relaxed);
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
    HOLD hold(q);
    hold.wait(q->written, [q] {
        return q->head == curr_piece && !piece(q, curr_piece).first && !q->writing;
    });
    out_failed = q->failed;
    out_error = q->error;
}

int out_workers() { return !on_worker && queue ? queue->num_workers : 0; }

bool out_range(RANGE_FORMAT run, const void *work, size_t size, uint32_t first, uint32_t last)
{
    WRITE_QUEUE *q = queue;
    HOLD hold(q);
    out_failed = out_failed || q->failed;
    if (out_failed) {
        out_error = q->error;
        return false;
    }
    // this thread's piece ends here, and takes up again after the range
    const bool holds_bytes = out_len > 0;
    if (holds_bytes)
        add_buffer(q, hold, true);
    else
        piece(q, curr_piece).done = true;
    if (curr_piece == q->head)
        hold.wake(q->writable);
    PIECE &p = add_piece(q, hold);
    const uint64_t i = q->tail - 1;
    p.run = run;
    std::memcpy(p.work, work, size);
    p.range_first = first;
    p.range_last = last;
    p.start = take_buffer(q, hold, i);
    q->jobs[q->jobs_tail++ % q->max_pieces] = i;
    hold.wake(q->ranges);
    add_piece(q, hold);
    curr_piece = q->tail - 1;
    if (holds_bytes)
        use_buffer(take_buffer(q, hold, curr_piece), q->buffer_bytes);
    return true;
}

// A worker: formats the ranges handed out, in the order they were, until the scene is done.
static void format_ranges(WRITE_QUEUE *q)
{
    on_worker = true;
    HOLD hold(q);
    for (;;) {
        hold.wait(q->ranges, [q] {
            return q->jobs_head < q->jobs_tail || q->write_back_to > q->written_back || q->done;
        });
        if (q->write_back_to > q->written_back) {
            const off_t from = q->written_back, to = q->write_back_to;
            q->written_back = to;
            hold.unlock();
            start_writeback(q->fd, from, to);
            hold.lock();
            continue;
        }
        if (q->jobs_head == q->jobs_tail)
            return;
        curr_piece = q->jobs[q->jobs_head++ % q->max_pieces];
        PIECE &p = piece(q, curr_piece);
        use_buffer(p.start, q->buffer_bytes);
        out_failed = q->failed;
        hold.unlock();
        p.run(p.work, p.range_first, p.range_last);
        hold.lock();
        add_buffer(q, hold, true);
    }
}

static void release(WRITE_QUEUE *q)
{
    for (int i = 0; i < q->num_buffers; i++)
        if (q->buffers[i].bytes != first_buf)
            std::free(q->buffers[i].bytes);  // pdms_malloc's blocks too
    delete[] q->buffers;
    delete[] q->pieces;
    delete[] q->jobs;
    delete[] q->workers;
    delete q;
}

// The buffers: the first is the one this thread fills now. Those of the workers come from the
// store's allocator, whose failures tests can ask for.
static bool make_buffers(WRITE_QUEUE *q, int count, size_t bytes, bool for_workers)
{
    q->buffers = new (std::nothrow) BUFFER[size_t(count)];
    if (!q->buffers)
        return false;
    q->buffer_bytes = bytes;
    for (; q->num_buffers < count; q->num_buffers++) {
        void *b = q->num_buffers == 0 ? first_buf
                  : for_workers       ? pdms::pdms_malloc(bytes)
                                      : std::malloc(bytes);
        if (!b)
            return false;
        q->buffers[q->num_buffers] = {static_cast<char *>(b), 0, q->spare};
        q->spare = &q->buffers[q->num_buffers];
    }
    q->max_pieces = uint64_t(2 * count + 2);
    q->pieces = new (std::nothrow) PIECE[q->max_pieces];
    q->jobs = new (std::nothrow) uint64_t[q->max_pieces];
    return q->pieces && q->jobs;
}

static WRITE_QUEUE *make_queue(int workers, size_t buffer_bytes)
{
    WRITE_QUEUE *q = new (std::nothrow) WRITE_QUEUE;
    if (!q)
        return nullptr;
    // a piece for each worker and one more for each to go on with, and a few being written
    const int count = workers > 0                     ? 2 * workers + 4
                      : pdms::split_threads(1, 0) == 1 ? WRITE_BUFFERS_ONE_PROCESSOR
                                                       : WRITE_BUFFERS;
    if (workers > 0)
        q->workers = new (std::nothrow) std::thread[size_t(workers)];
    const size_t bytes = workers > 0 ? buffer_bytes : OUT_CAP;
    if ((workers > 0 && !q->workers) || !make_buffers(q, count, bytes, workers > 0)) {
        release(q);
        return nullptr;
    }
    return q;
}

// Stops the threads started so far, once they have done what was handed out.
static void stop_threads(WRITE_QUEUE *q)
{
    {
        std::lock_guard<std::mutex> hold(q->lock);
        q->done = true;
    }
    q->ranges.notify_all();
    q->writable.notify_all();
    for (int i = 0; i < q->num_workers; i++)
        q->workers[i].join();
    if (q->thread.joinable())
        q->thread.join();
}

WRITE_QUEUE *start_writing(FILE *stream, TARGET target, int workers, size_t buffer_bytes)
{
    WRITE_QUEUE *q = make_queue(workers, std::min(buffer_bytes, OUT_CAP));
    if (!q && workers > 0)
        return start_writing(stream, target, 0);
    if (!q)
        return nullptr;
    q->stream = stream;
    q->writeback = target == TARGET::REPLACEMENT;
    q->allocating = target != TARGET::STREAM;
    q->allocated = off_t(allocation_step);  // the first step is left to the file system
    q->fd = target != TARGET::STREAM ? fileno(stream) : -1;
    try {
        q->thread = std::thread(write_queued, q);
        for (; q->num_workers < workers; q->num_workers++)
            q->workers[q->num_workers] = std::thread(format_ranges, q);
    } catch (const std::system_error &) {
    }
    if (!q->thread.joinable()) {
        release(q);
        return nullptr;
    }
    // this thread's first piece, in the buffer it fills now
    HOLD hold(q);
    add_piece(q, hold);
    curr_piece = 0;
    use_buffer(take_buffer(q, hold, 0), q->buffer_bytes);
    queue = q;
    return q;
}

// Waits for the last write and releases the threads and the buffers. Returns 0 when a write
// failed.
int finish_writing(WRITE_QUEUE *q)
{
    {
        HOLD hold(q);
        add_buffer(q, hold, true);
    }
    stop_threads(q);
    queue = nullptr;
    out_buf = first_buf;
    out_len = 0;
    out_cap = OUT_CAP;
    bool ok = !q->failed;
    if (!ok)
        out_error = q->error;
    release(q);
    return ok ? 1 : 0;
}

void out_bytes(const char *s, size_t n)
{
    if (n > out_cap - out_len) {
        out_flush();
        if (n >= out_cap) {
            out_drain();
            if (!out_failed && (out_error = write_all(fp, s, n)) != 0)
                out_failed = true;
            return;
        }
    }
    std::memcpy(out_buf + out_len, s, n);
    out_len += n;
}

}  // namespace iv
