// The scene's output for the writer: large buffers that the writers format into, handed, while a
// whole scene is written, to a second thread that writes them in order. A scene may also have
// workers that format ranges of its long lists into buffers of their own; the writing thread
// writes those pieces in scene order. What goes into the scene is the writers' (iv_ops.cpp);
// every write is checked here, and the outcome kept in out_failed.
#ifndef IV_SCENE_OUTPUT_H
#define IV_SCENE_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace iv {

extern FILE *fp;  // the scene's stream while a write is under way

constexpr size_t OUT_CAP = size_t(1) << 20;

// The buffer that this thread formats into, and what became of the scene's writes.
extern constinit thread_local char *out_buf;
extern constinit thread_local size_t out_len;
extern constinit thread_local size_t out_cap;
extern constinit thread_local bool out_failed;  // a write to fp failed; everything after it is dropped
extern constinit thread_local int out_error;    // the system's error number of that failed write

struct WRITE_QUEUE;

void out_reset(FILE *stream);
bool out_flush();
void out_drain();

// What a stream writes to: a file or device of its own, the scene's new file, or a new file that
// is to take an existing file's place.
enum class TARGET { STREAM, NEW_FILE, REPLACEMENT };

// Starts the writing thread for stream, or returns null to write from this thread when there
// is no memory or no thread for it. The thread has the room of a new file allocated ahead of
// what it writes, past the file's end, which the file's closing gives back (scene_file.h); for
// a replacement it also starts the writeback of what it wrote as it goes. workers > 0 also
// starts that many workers for out_range (as many as can be had), with buffers of buffer_bytes
// each; without the memory for them, the scene is written as with none.
WRITE_QUEUE *start_writing(FILE *stream, TARGET target = TARGET::STREAM, int workers = 0,
                           size_t buffer_bytes = OUT_CAP);
int finish_writing(WRITE_QUEUE *q);

// Room for n more bytes at the end of the buffer (n well below out_cap); commit what was used.
inline char *out_reserve(size_t n)
{
    if (out_cap - out_len < n)
        out_flush();
    return out_buf + out_len;
}

inline void out_commit(char *end) { out_len = size_t(end - out_buf); }

void out_bytes(const char *s, size_t n);

// A text of the writers, mostly one of their literals: those of known and short length are
// copied in place.
constexpr size_t SHORT_TEXT = 64;
inline void out_str(const char *s)
{
    const size_t n = std::strlen(s);
    if (__builtin_constant_p(n) && n <= SHORT_TEXT) {
        char *p = out_reserve(n);
        std::memcpy(p, s, n);
        out_commit(p + n);
        return;
    }
    out_bytes(s, n);
}

template <size_t N>
inline void out_lit(const char (&s)[N])
{
    out_bytes(s, N - 1);
}

// Ranges formatted by the workers. out_workers is their number for the scene being written (0:
// none, and on a worker, which formats all it is handed itself). out_range hands the entries [first, last) to the next free worker, which calls
// run(work, first, last) with a copy of the size bytes at work; what it formats takes the
// range's place in the scene, before whatever this thread formats next. Returns false when
// the scene's writes have failed (nothing is handed out then).
constexpr size_t WORK_ROOM = 64;
using RANGE_FORMAT = void (*)(const void *work, uint32_t first, uint32_t last);
int out_workers();
bool out_range(RANGE_FORMAT run, const void *work, size_t size, uint32_t first, uint32_t last);

}  // namespace iv

#endif
