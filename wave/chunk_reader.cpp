// The parallel reading's machinery: the thread that cuts the input into chunks, the workers
// that prepare them, and the hand-over to the reading thread in file order. A ring of chunks
// bounds the memory: a chunk is filled again only after the reading thread has released it.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/stat.h>
#include <thread>

#include "pdms/page_helper.h"
#include "wave/chunk_reader.h"
#include "wave/utf16_input.h"

namespace wave {

// Large enough that handing a chunk over costs nothing against its parsing, small enough that
// its records are still in the cache when the reading thread commits them.
static constexpr size_t CHUNK_SIZE = 256 << 10;

// Below this the threads cost more than they save.
static constexpr long long PARALLEL_INPUT = 4 << 20;

// The reading thread commits the statements of a chunk in a fraction of the time a worker takes
// to prepare it; more workers than this only wait.
static constexpr int MAX_WORKERS = 4;

// The page helper's threads clear pages for the reading thread: two keep ahead of it where the
// processors allow, one otherwise.
static constexpr int MAX_PAGE_HELPERS = 2;

static size_t forced_chunk_size = 0;
static int    forced_workers = 0;
static int    forced_page_helpers = 0;

void set_chunk_reading(size_t chunk_size, int workers, int page_helpers)
{
    forced_chunk_size = chunk_size;
    forced_workers = std::max(workers, 1);
    forced_page_helpers = chunk_size ? page_helpers : 0;
}

static int usable_cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

int chunk_workers(FILE *fp)
{
    if (forced_chunk_size)
        return forced_workers;
    const int fd = fileno(fp);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const long long position = ftello(fp);
    if (position < 0 || st.st_size - position < PARALLEL_INPUT)
        return 0;
    const int cores = usable_cores();
    if (cores < 2)
        return 0;
    // The reading thread waits for the workers most of the time: one worker a processor.
    return std::min(cores, MAX_WORKERS);
}

// Beside the workers, the cutter and the reading thread.
static int page_helpers(int workers)
{
    if (forced_page_helpers > 0)
        return forced_page_helpers;
    return std::clamp(usable_cores() - workers - 2, 1, MAX_PAGE_HELPERS);
}

struct CHUNK_READER {
    FILE  *fp;
    size_t chunk_size;
    std::vector<CHUNK> ring;

    std::mutex              lock;
    std::condition_variable cutter_wait, worker_wait, reader_wait;
    uint64_t filled = 0;     // chunks the cutter has filled
    uint64_t taken = 0;      // chunks handed to a worker
    uint64_t released = 0;   // chunks the reading thread is done with
    bool     input_done = false;
    bool     stopping = false;
    int      read_error = 0;  // errno of a failed read
    bool     out_of_memory = false;

    char  *carry = nullptr;  // the bytes after the last line end of the chunk filled last
    size_t carry_length = 0, carry_capacity = 0;
    UTF16_INPUT *utf16 = nullptr;  // the decoder of a UTF-16 input

    std::vector<std::thread> threads;
};

static CHUNK_READER *active_reader = nullptr;

// ---------------------------------------------------------------------------------------------
// Cutting the input

static bool reserve_bytes(char **bytes, size_t *capacity, size_t needed, size_t padding)
{
    if (needed <= *capacity && (*bytes || needed + padding == 0))
        return true;
    const size_t grown = std::max(needed, 2 * *capacity);
    auto *p = static_cast<char *>(std::realloc(*bytes, grown + padding));
    if (!p)
        return false;
    *bytes = p;
    *capacity = grown;
    return true;
}

// The end of the last line in text[0, length) that ends at a newline at position from or later
// and that is certainly a line end, or 0 when there is none. A newline ends a line for certain
// when its physical line, without a carriage return right before it, is not empty and does not
// end in a backslash; whether an empty one ends a line depends on the lines before it.
static size_t last_line_end(const char *text, size_t from, size_t length)
{
    size_t end = length;
    while (end > from) {
        const auto *nl = static_cast<const char *>(memrchr(text + from, '\n', end - from));
        if (!nl)
            return 0;
        const size_t at = size_t(nl - text);
        const auto *before = at ? static_cast<const char *>(memrchr(text, '\n', at)) : nullptr;
        const size_t start = before ? size_t(before - text) + 1 : 0;
        size_t last = at;
        if (last > start && text[last - 1] == '\r')
            last--;
        if (last > start && text[last - 1] != '\\')
            return at + 1;
        end = at;
    }
    return 0;
}

// Fills chunk number seq with the carried bytes and what follows them up to a line end; true
// when it holds the end of the input.
static bool fill_chunk(CHUNK_READER *r, CHUNK *c, uint64_t seq)
{
    c->length = 0;
    c->out_of_memory = false;
    c->input_end = -1;
    size_t length = r->carry_length;
    size_t searched = seq == 0 ? 0 : length;  // no certain line end lies in the carried bytes
    if (!reserve_bytes(&c->text, &c->capacity, length + r->chunk_size, CHUNK_PADDING + 1)) {
        r->out_of_memory = true;
        return true;
    }
    if (r->carry_length)
        std::memcpy(c->text, r->carry, r->carry_length);
    r->carry_length = 0;
    for (;;) {
        const size_t wanted = c->capacity - length;
        const size_t n = r->utf16 ? utf16_read(r->utf16, c->text + length, wanted)
                                  : std::fread(c->text + length, 1, wanted, r->fp);
        c->input_end = ftello(r->fp);
        length += n;
        if (n < wanted) {
            if (std::ferror(r->fp)) {
                r->read_error = errno ? errno : EIO;
                length = 0;  // as the line reader, which drops the block that failed
            }
            c->length = length;
            break;
        }
        const size_t cut = last_line_end(c->text, searched, length);
        if (cut) {
            if (!reserve_bytes(&r->carry, &r->carry_capacity, length - cut, 0)) {
                r->out_of_memory = true;
                return true;
            }
            if (length > cut)
                std::memcpy(r->carry, c->text + cut, length - cut);
            r->carry_length = length - cut;
            c->length = cut;
            std::memset(c->text + cut, 0, CHUNK_PADDING + 1);
            return false;
        }
        // one line longer than the chunk: read on into a larger one
        searched = length;
        if (!reserve_bytes(&c->text, &c->capacity, 2 * c->capacity, CHUNK_PADDING + 1)) {
            r->out_of_memory = true;
            return true;
        }
    }
    std::memset(c->text + c->length, 0, CHUNK_PADDING + 1);
    return true;
}

static void cut_input(CHUNK_READER *r)
{
    // A byte order mark is skipped at the start of the input only; after a UTF-16 one the input
    // is decoded.
    char mark[3];
    const size_t n = std::fread(mark, 1, sizeof mark, r->fp);
    bool no_room = false;
    if (UTF16_ORDER order = utf16_mark(mark, n)) {
        r->utf16 = utf16_open(r->fp, order, mark + 2, n - 2, n < sizeof mark);
        if (!r->utf16)
            r->out_of_memory = no_room = true;
    } else if (n > 0 && !(n == 3 && std::memcmp(mark, "\xEF\xBB\xBF", 3) == 0)) {
        if (reserve_bytes(&r->carry, &r->carry_capacity, n, 0)) {
            std::memcpy(r->carry, mark, n);
            r->carry_length = n;
        } else {
            r->out_of_memory = no_room = true;
        }
    }
    for (uint64_t seq = 0;; seq++) {
        {
            std::unique_lock<std::mutex> hold(r->lock);
            r->cutter_wait.wait(hold, [&] { return r->stopping || seq - r->released < r->ring.size(); });
            if (r->stopping)
                return;
        }
        CHUNK *c = &r->ring[seq % r->ring.size()];
        const bool last = no_room || fill_chunk(r, c, seq);
        {
            std::lock_guard<std::mutex> hold(r->lock);
            c->parsed = false;
            r->filled = seq + 1;
            r->input_done = last;
        }
        r->worker_wait.notify_one();
        if (last) {
            r->worker_wait.notify_all();
            r->reader_wait.notify_all();
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Workers and the hand-over

static void prepare_chunks(CHUNK_READER *r)
{
    for (;;) {
        CHUNK *c;
        {
            std::unique_lock<std::mutex> hold(r->lock);
            r->worker_wait.wait(hold, [&] { return r->stopping || r->taken < r->filled || r->input_done; });
            if (r->stopping || r->taken == r->filled)
                return;
            c = &r->ring[r->taken++ % r->ring.size()];
        }
        try {
            prepare_chunk(c);
        } catch (const std::bad_alloc &) {
            c->out_of_memory = true;
        }
        {
            std::lock_guard<std::mutex> hold(r->lock);
            c->parsed = true;
        }
        r->reader_wait.notify_one();
    }
}

CHUNK *chunk_reader_next(CHUNK_READER *r)
{
    std::unique_lock<std::mutex> hold(r->lock);
    r->reader_wait.wait(hold, [&] {
        return (r->released < r->filled && r->ring[r->released % r->ring.size()].parsed) ||
               (r->input_done && r->released == r->filled);
    });
    if (r->released == r->filled)
        return nullptr;
    return &r->ring[r->released % r->ring.size()];
}

// The cutter is woken once half the ring is free again, not for every chunk: each wake of a
// waiting thread costs the reading thread a call into the system.
void chunk_reader_release(CHUNK_READER *r, CHUNK *)
{
    bool wake;
    {
        std::lock_guard<std::mutex> hold(r->lock);
        r->released++;
        wake = 2 * (r->filled - r->released) <= r->ring.size();
    }
    if (wake)
        r->cutter_wait.notify_one();
}

int chunk_reader_read_error(const CHUNK_READER *r)
{
    return r->read_error;
}

bool chunk_reader_out_of_memory(const CHUNK_READER *r)
{
    return r->out_of_memory;
}

// ---------------------------------------------------------------------------------------------
// Starting and stopping

static void stop_threads(CHUNK_READER *r)
{
    {
        std::lock_guard<std::mutex> hold(r->lock);
        r->stopping = true;
    }
    r->cutter_wait.notify_all();
    r->worker_wait.notify_all();
    for (std::thread &t : r->threads)
        t.join();
    r->threads.clear();
}

CHUNK_READER *chunk_reader_open(FILE *fp, int workers)
{
    CHUNK_READER *r = new (std::nothrow) CHUNK_READER;
    if (!r)
        return nullptr;
    r->fp = fp;
    r->chunk_size = forced_chunk_size ? forced_chunk_size : CHUNK_SIZE;
    try {
        // two chunks a worker, so that none waits for the reading thread
        r->ring.resize(size_t(2 * workers + 2));
        for (CHUNK &c : r->ring) {
            c.text = nullptr;
            c.capacity = 0;
            c.length = 0;
            c.lines = 0;
            c.out_of_memory = false;
            c.parsed = false;
        }
        for (int i = 0; i < workers; i++)
            r->threads.emplace_back(prepare_chunks, r);
        // the cutter last: once it runs, the input is being read
        r->threads.emplace_back(cut_input, r);
    } catch (...) {
        stop_threads(r);
        chunk_reader_close(r);
        return nullptr;
    }
    active_reader = r;
    pdms::page_helper_start(page_helpers(workers));  // a help, not a need
    return r;
}

void chunk_reader_close(CHUNK_READER *r)
{
    if (!r)
        return;
    stop_threads(r);
    if (active_reader == r)
        pdms::page_helper_stop();
    for (CHUNK &c : r->ring)
        std::free(c.text);
    std::free(r->carry);
    utf16_close(r->utf16);
    if (active_reader == r)
        active_reader = nullptr;
    delete r;
}

void chunk_reader_abandon()
{
    if (active_reader) {
        stop_threads(active_reader);
        pdms::page_helper_stop();
    }
}

}  // namespace wave
