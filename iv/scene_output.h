// The scene's output for the writer: one large buffer that the writers format into, handed,
// while a whole scene is written, to a second thread that writes the buffers in order. What goes
// into the scene is the writers' (iv_ops.cpp); every write is checked here, and the outcome kept
// in out_failed.
#ifndef IV_SCENE_OUTPUT_H
#define IV_SCENE_OUTPUT_H

#include <cstddef>
#include <cstdio>

namespace iv {

extern FILE *fp;  // the scene's stream while a write is under way

constexpr size_t OUT_CAP = size_t(1) << 20;
extern char *out_buf;
extern size_t out_len;
extern bool out_failed;  // a write to fp failed; everything after it is dropped
extern int out_error;    // the system's error number of that failed write

struct WRITE_QUEUE;

void out_reset(FILE *stream);
bool out_flush();
void out_drain();
WRITE_QUEUE *start_writing(FILE *stream, bool writeback = false);
int finish_writing(WRITE_QUEUE *q);

// Room for n more bytes at the end of the buffer (n well below OUT_CAP); commit what was used.
inline char *out_reserve(size_t n)
{
    if (OUT_CAP - out_len < n)
        out_flush();
    return out_buf + out_len;
}

inline void out_commit(char *end) { out_len = size_t(end - out_buf); }

void out_bytes(const char *s, size_t n);
void out_str(const char *s);

template <size_t N>
inline void out_lit(const char (&s)[N])
{
    out_bytes(s, N - 1);
}

}  // namespace iv

#endif
