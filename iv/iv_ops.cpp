// The Inventor writer: the material library lookup, the scene skeleton, the face sets and the
// material nodes. All scene text goes through large buffers that are flushed to fp, by a second
// thread while a whole scene is written; every write is checked, and the final close too.
#include <bit>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "iv/iv.h"
#include "wave/wave.h"

namespace iv {

using namespace pdms;

// ---------------------------------------------------------------------------------------------
// Writer state

static FILE *fp = nullptr;  // the scene's stream while a write is under way
static int vertex_offset = 0;
static int tvert_offset = 0;
static int norm_offset = 0;
static int curr_elem_num = 0;

static constexpr size_t OUT_CAP = size_t(1) << 20;
static char first_buf[OUT_CAP];
static char *out_buf = first_buf;
static size_t out_len = 0;
static bool out_failed = false;  // a write to fp failed; everything after it is dropped

// A whole scene is handed to a second thread a buffer at a time, so that the system copies one
// buffer into the file while the next is formatted. That thread also empties an existing file
// before its first write: dropping a large file's pages takes as long as formatting a good part
// of the scene. Filled buffers are written in the order they were handed over.
static constexpr int WRITE_BUFFERS = 8;

// A file that was emptied and written again is written back to disk when it is closed, by the
// common Linux file systems, so that a crash cannot leave it empty; the writing thread starts
// that writeback as it goes, every WRITEBACK_STEP bytes, instead of leaving it all to the close.
static constexpr size_t WRITEBACK_STEP = size_t(16) << 20;

struct WRITE_QUEUE {
    std::mutex lock;
    std::condition_variable changed;
    char *filled[WRITE_BUFFERS];  // waiting to be written, oldest first
    size_t filled_len[WRITE_BUFFERS];
    int num_filled = 0;
    int first_filled = 0;
    char *spare[WRITE_BUFFERS];  // written, free to fill again
    int num_spare = 0;
    bool writing = false;  // the thread holds a buffer or is emptying the file
    bool done = false;     // no more buffers come
    bool failed = false;   // a write (or emptying the file) failed
    bool truncate_first = false;
    bool truncate_failed = false;
    FILE *stream = nullptr;
    std::thread thread;
};

static WRITE_QUEUE *queue = nullptr;  // set while a scene is written in the background

static void out_reset(FILE *stream)
{
    fp = stream;
    out_buf = first_buf;
    out_len = 0;
    out_failed = false;
}

static bool write_all(FILE *stream, const char *bytes, size_t n)
{
    return stream && std::fwrite(bytes, 1, n, stream) == n;
}

static void write_queued(WRITE_QUEUE *q)
{
    std::unique_lock<std::mutex> hold(q->lock);
    bool ok = true;
    if (q->truncate_first) {
        hold.unlock();
        ok = ftruncate(fileno(q->stream), 0) == 0;
        hold.lock();
        q->writing = false;
        q->failed = q->truncate_failed = !ok;
        q->changed.notify_all();
    }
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
        if (ok)
            ok = write_all(q->stream, buf, len);
        written += off_t(len);
#if defined(SYNC_FILE_RANGE_WRITE)
        if (ok && q->truncate_first && written - written_back >= off_t(WRITEBACK_STEP)) {
            // only a start: an error shows as before, in a later write or the close
            sync_file_range(fileno(q->stream), written_back, written - written_back,
                            SYNC_FILE_RANGE_WRITE);
            written_back = written;
        }
#endif
        hold.lock();
        q->writing = false;
        q->failed = !ok;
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
}

static bool out_flush()
{
    if (out_len > 0 && !out_failed) {
        if (queue)
            out_hand_over();
        else if (!write_all(fp, out_buf, out_len))
            out_failed = true;
    }
    out_len = 0;
    return !out_failed;
}

// Waits until everything handed over is written; out_failed then tells the outcome.
static void out_drain()
{
    if (!queue)
        return;
    WRITE_QUEUE *q = queue;
    std::unique_lock<std::mutex> hold(q->lock);
    q->changed.wait(hold, [q] { return q->num_filled == 0 && !q->writing; });
    out_failed = q->failed;
}

// Starts the writing thread for stream, or returns null to write from this thread when there
// is no memory or no thread for it.
static WRITE_QUEUE *start_writing(FILE *stream, bool truncate_first)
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
    q->truncate_first = truncate_first;
    q->writing = truncate_first;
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
// failed; *emptied is cleared when the file could not be emptied.
static int finish_writing(WRITE_QUEUE *q, bool *emptied)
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
    if (q->truncate_failed)
        *emptied = false;
    bool ok = !q->failed;
    delete q;
    return ok ? 1 : 0;
}

// Room for n more bytes at the end of the buffer (n well below OUT_CAP); commit what was used.
static inline char *out_reserve(size_t n)
{
    if (OUT_CAP - out_len < n)
        out_flush();
    return out_buf + out_len;
}

static inline void out_commit(char *end) { out_len = size_t(end - out_buf); }

static void out_bytes(const char *s, size_t n)
{
    if (n > OUT_CAP - out_len) {
        out_flush();
        if (n >= OUT_CAP) {
            out_drain();
            if (!out_failed && !write_all(fp, s, n))
                out_failed = true;
            return;
        }
    }
    std::memcpy(out_buf + out_len, s, n);
    out_len += n;
}

static void out_str(const char *s) { out_bytes(s, std::strlen(s)); }

template <size_t N>
static inline void out_lit(const char (&s)[N])
{
    out_bytes(s, N - 1);
}

// ---------------------------------------------------------------------------------------------
// Numbers, formatted as printf would with "%d", "%f" and "%10.6f"

static constexpr size_t FLOAT_ROOM = 64;  // "-340282346638528859811704183484516925440.000000"

static constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

static inline int count_digits(uint64_t v)
{
    static constexpr uint64_t POWERS[] = {
        1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
        100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
        10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull,
        100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull,
    };
    v |= 1;  // zero has one digit; no power of ten above 1 is odd
    int bits = 64 - __builtin_clzll(v);
    int guess = (bits * 1233) >> 12;  // the count, or one less
    return guess + (v >= POWERS[guess]);
}

// Writes the decimal digits of v so that they end just before end.
static inline void put_digits(char *end, uint64_t v)
{
    while (v >= 100) {
        end -= 2;
        std::memcpy(end, DIGIT_PAIRS + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10)
        std::memcpy(end - 2, DIGIT_PAIRS + 2 * v, 2);
    else
        end[-1] = char('0' + v);
}

// The eight decimal digits of v below 10^8, leading zeros included, as the values 0..9 in the
// bytes of the result, most significant digit in the lowest byte. Each step splits every lane
// in two: 10^4, then 100 (x * 10486 >> 20 is x / 100 below 10^4), then 10 (x * 103 >> 10 is
// x / 10 below 100).
static inline uint64_t split_digits8(uint32_t v)
{
    uint64_t lanes = v / 10000 | uint64_t(v % 10000) << 32;
    uint64_t high = (lanes * 10486 >> 20) & 0x0000007F0000007Full;
    lanes = high | (lanes - high * 100) << 16;
    high = (lanes * 103 >> 10) & 0x000F000F000F000Full;
    return high | (lanes - high * 10) << 8;
}

// Stores the eight bytes of split_digits8's order at p, lowest byte first.
static inline void put_bytes8(char *p, uint64_t bytes)
{
    if constexpr (std::endian::native == std::endian::big)
        bytes = __builtin_bswap64(bytes);
    std::memcpy(p, &bytes, 8);
}

static constexpr uint64_t ASCII_ZEROS = 0x3030303030303030ull;

// The leading zeros of split_digits8's result; zero itself keeps one digit.
static inline int leading_zeros8(uint64_t digits)
{
    return digits ? __builtin_ctzll(digits) / 8 : 7;
}

// Writes v below 10^8 without leading zeros; p must have 8 bytes.
static inline char *fmt_digits8(char *p, uint32_t v)
{
    uint64_t digits = split_digits8(v);
    int zeros = leading_zeros8(digits);
    put_bytes8(p, (digits | ASCII_ZEROS) >> (8 * zeros));
    return p + 8 - zeros;
}

// p must have 11 bytes.
static inline char *fmt_int(char *p, int value)
{
    uint32_t magnitude = uint32_t(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0u - magnitude;
    }
    if (magnitude < 100000000)
        return fmt_digits8(p, magnitude);
    p += count_digits(magnitude);
    put_digits(p, magnitude);
    return p;
}

static char *fmt_fixed_by_library(char *p, float value, int width)
{
    char *end = std::to_chars(p, p + FLOAT_ROOM, double(value), std::chars_format::fixed, 6).ptr;
    size_t len = size_t(end - p);
    if (len < size_t(width)) {
        size_t pad = size_t(width) - len;
        std::memmove(p + pad, p, len);
        std::memset(p, ' ', pad);
        end += pad;
    }
    return end;
}

// An integer-valued float of 2^23 up to 2^64, as fmt_fixed writes it.
static char *fmt_fixed_integer(char *p, bool negative, uint64_t whole, int width)
{
    const int digits = count_digits(whole);
    for (int len = int(negative) + digits + 7; len < width; len++)
        *p++ = ' ';
    if (negative)
        *p++ = '-';
    p += digits;
    put_digits(p, whole);
    std::memcpy(p, ".000000", 7);
    return p + 7;
}

// A float widened to double, six decimals, right-aligned in width (wider values are not cut).
// p must have FLOAT_ROOM bytes; width is at most 16.
//
// A finite float is m * 2^e exactly, with m below 2^24, so its millionths m * 10^6 * 2^e are
// found in 64-bit integers and rounded half to even, as printf rounds the exact binary value.
// Below 2^-44 a float's millionths stay under one half (m * 10^6 < 2^44), so it prints as zero.
// Integers of 2^64 and up, and infinities and NaNs, go to the library. Signs and lengths of
// model coordinates follow no pattern, so the common path has no branch on them.
//
// UNIT: the values are mostly below ten in magnitude (normals, texture coordinates), which
// then take a shorter path; the bytes are the same either way.
template <bool UNIT = false>
static inline char *fmt_fixed(char *p, float value, int width)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t negative = bits >> 31;
    const uint32_t biased = (bits >> 23) & 0xFF;
    const uint64_t fraction = bits & 0x7FFFFF;
    const uint64_t m = biased ? fraction | (uint64_t(1) << 23) : fraction;
    const int e = biased ? int(biased) - 150 : -149;

    if (e >= 0) {
        if (e > 40)
            return fmt_fixed_by_library(p, value, width);
        return fmt_fixed_integer(p, negative, m << e, width);
    }
    const int shift = -e;
    uint64_t q = 0;  // the rounded millionths, below 2^43
    if (shift <= 44) {
        const uint64_t scaled = m * 1000000;
        const uint64_t rest = scaled & ((uint64_t(1) << shift) - 1);
        const uint64_t half = uint64_t(1) << (shift - 1);
        q = scaled >> shift;
        q += rest + (q & 1) > half;  // above one half, or one half and q odd
    }
    const uint32_t whole = uint32_t(q / 1000000);  // below 2^23
    const uint32_t millionths = uint32_t(q % 1000000);
    if constexpr (UNIT) {
        if (whole < 10) {
            const int len = int(negative) + 8;
            std::memcpy(p, "                ", 16);
            p += len < width ? width - len : 0;
            *p = '-';
            p += negative;
            p[0] = char('0' + whole);
            p[1] = '.';
            put_bytes8(p + 2, (split_digits8(millionths) | ASCII_ZEROS) >> 16);
            return p + 8;
        }
    }

    const uint64_t whole_digits = split_digits8(whole);
    const int zeros = leading_zeros8(whole_digits);
    const int len = int(negative) + (8 - zeros) + 7;
    std::memcpy(p, "                ", 16);
    p += len < width ? width - len : 0;
    *p = '-';
    p += negative;
    put_bytes8(p, (whole_digits | ASCII_ZEROS) >> (8 * zeros));
    p += 8 - zeros;
    *p = '.';
    put_bytes8(p + 1, (split_digits8(millionths) | ASCII_ZEROS) >> 16);
    return p + 7;
}

static void out_float(float value) { out_commit(fmt_fixed(out_reserve(FLOAT_ROOM), value, 0)); }

// "%f %f %f"
static void out_color(const float rgb[3])
{
    char *p = out_reserve(3 * FLOAT_ROOM + 2);
    p = fmt_fixed(p, rgb[0], 0);
    *p++ = ' ';
    p = fmt_fixed(p, rgb[1], 0);
    *p++ = ' ';
    p = fmt_fixed(p, rgb[2], 0);
    out_commit(p);
}

// ---------------------------------------------------------------------------------------------
// Names and strings

// Inventor names end at white space, so blanks, tabs and other control characters become
// hyphens in a DEF line.
static void out_def_name(const char *name)
{
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(name); *s; s++) {
        char *p = out_reserve(1);
        *p++ = (*s <= 0x20 || *s == 0x7F) ? '-' : char(*s);
        out_commit(p);
    }
}

// The inside of an Inventor string: a double quote is escaped, every other byte kept.
static void out_quoted(const char *s)
{
    while (*s) {
        const char *quote = std::strchr(s, '"');
        size_t n = quote ? size_t(quote - s) : std::strlen(s);
        out_bytes(s, n);
        if (!quote)
            break;
        out_lit("\\\"");
        s = quote + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Entry writers

void wt_iv_begin(FILE *stream) { out_reset(stream); }

int wt_iv_end()
{
    bool ok = out_flush();
    fp = nullptr;
    return ok ? 1 : 0;
}

static int entry_result(size_t start_len, char *end)
{
    out_commit(end);
    return out_failed ? -1 : int(out_len - start_len);
}

// The entry lines, formatted at p, which must have ENTRY_LINE_ROOM bytes; the scene's own
// loops call these directly, the public writers add the checks and the count.
static constexpr size_t ENTRY_LINE_ROOM = 3 * FLOAT_ROOM + 8;

static inline char *fmt_vertex_line(char *p, const VERTEX &v)
{
    *p++ = '\t';
    p = fmt_fixed(p, v.x, 10);
    *p++ = ' ';
    p = fmt_fixed(p, v.y, 10);
    *p++ = ' ';
    p = fmt_fixed(p, v.z, 10);
    *p++ = ',';
    *p++ = '\n';
    return p;
}

static inline char *fmt_tvert_line(char *p, const TVERTEX &tv)
{
    *p++ = '\t';
    p = fmt_fixed<true>(p, tv.u, 10);
    *p++ = ' ';
    p = fmt_fixed<true>(p, tv.v, 10);
    *p++ = ',';
    *p++ = '\n';
    return p;
}

static inline char *fmt_norm_line(char *p, const VECTOR &n)
{
    *p++ = '\t';
    p = fmt_fixed<true>(p, n.x, 0);
    *p++ = ' ';
    p = fmt_fixed<true>(p, n.y, 0);
    *p++ = ' ';
    p = fmt_fixed<true>(p, n.z, 0);
    *p++ = ',';
    *p++ = '\n';
    return p;
}

int wt_iv_vertex(const OBJECT *, const VERTEX *v)
{
    if (!fp)
        return -1;
    char *p = out_reserve(ENTRY_LINE_ROOM);
    size_t start = out_len;
    return entry_result(start, fmt_vertex_line(p, *v));
}

int wt_iv_tvert(const TVERTEX *tv)
{
    if (!fp)
        return -1;
    char *p = out_reserve(ENTRY_LINE_ROOM);
    size_t start = out_len;
    return entry_result(start, fmt_tvert_line(p, *tv));
}

int wt_iv_norm(const VECTOR *n)
{
    if (!fp)
        return -1;
    char *p = out_reserve(ENTRY_LINE_ROOM);
    size_t start = out_len;
    return entry_result(start, fmt_norm_line(p, *n));
}

// Writes count entry lines with fmt_line; stops at the first failed write.
template <class RECORD, class FMT_LINE>
static void out_entry_lines(const RECORD *records, uint32_t count, FMT_LINE fmt_line)
{
    for (uint32_t i = 0; i < count && !out_failed; i++)
        out_commit(fmt_line(out_reserve(ENTRY_LINE_ROOM), records[i]));
}

// ---------------------------------------------------------------------------------------------
// Material nodes

static void out_color_or_black(const float rgb[3], bool on)
{
    if (on)
        out_color(rgb);
    else
        out_lit("0 0 0");
}

// One list of the all-materials node: an entry per material, a comma after all but the last.
static void out_color_list(const OBJECT *obj, const char *opening, float (MATERIAL::*color)[3],
                           uint32_t flag)
{
    out_str(opening);
    for (uint32_t i = 0; i < obj->num_materials; i++) {
        const MATERIAL &m = obj->materials[i];
        out_lit("\t\t\t");
        out_color_or_black(m.*color, (m.illum_flags & flag) != 0);
        if (i + 1 < obj->num_materials)
            out_lit(",\n");
        else
            out_lit("\n");
    }
    out_lit("\t\t]\n");
}

int wt_iv_materials(const OBJECT *obj)
{
    if (!obj->materials)
        return 0;
    out_lit("\tMaterial { \n");
    out_color_list(obj, "\t\tambientColor[ \n", &MATERIAL::ambient, ambient_on);
    out_color_list(obj, "\t\tdiffuseColor[ \n", &MATERIAL::diffuse, diffuse_on);
    out_color_list(obj, "\t\tspecularColor[ \n", &MATERIAL::specular, specular_on);
    out_lit("\t\ttransparency[ \n");
    for (uint32_t i = 0; i < obj->num_materials; i++) {
        float transparency = 1.0f - obj->materials[i].dissolve;
        out_lit("\t\t\t");
        out_float(transparency);
        if (i + 1 < obj->num_materials)
            out_lit(",\n");
        else
            out_lit("\n");
    }
    out_lit("\t\t]\n");
    out_lit("\t}\n");
    return 1;
}

int wt_iv_mtl(const MATERIAL *m)
{
    out_lit("\tMaterial { \n");
    out_lit("\t\tambientColor ");
    out_color_or_black(m->ambient, (m->illum_flags & ambient_on) != 0);
    out_lit("\n");
    out_lit("\t\tdiffuseColor ");
    out_color_or_black(m->diffuse, (m->illum_flags & diffuse_on) != 0);
    out_lit("\n");
    out_lit("\t\tspecularColor ");
    out_color_or_black(m->specular, (m->illum_flags & specular_on) != 0);
    out_lit("\n");
    out_lit("\t\tshininess 5\n");
    out_lit("\t\ttransparency ");
    out_float(1.0f - m->dissolve);
    out_lit("\n");
    out_lit("\t}\n");
    return 1;
}

int wt_iv_tex(const MATERIAL *m)
{
    const char *filename = nullptr;
    for (int32_t i = 0; i < m->num_maps && m->maps; i++) {
        const TEX_MAP &map = m->maps[i];
        bool colour = map.type == MAP_KA || map.type == MAP_KD || map.type == MAP_KS ||
                      map.type == MAP_DECAL;
        if (colour && map.filename) {
            filename = map.filename;
            break;
        }
    }
    if (!filename) {
        if (pdms_verbose >= 1)
            std::fputs("\tNo texture for this material\n", stderr);
        return 0;
    }

    // Only the last path component's extension is replaced: maps/old.set/wood -> wood.rgb.
    const char *base = std::strrchr(filename, '/');
    base = base ? base + 1 : filename;
    const char *dot = std::strrchr(base, '.');
    std::string name = dot ? std::string(filename, size_t(dot - filename)) : std::string(filename);
    name += ".rgb";

    out_lit("\tTexture2 { \n");
    out_lit("\t\tfilename \"");
    out_quoted(name.c_str());
    out_lit("\"");
    out_lit("\t}\n");
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Face sets

// What one face set is called and what it carries besides its polygons.
struct FACE_SET {
    const char     *group_name;      // null: not split by group
    const char     *material_name;   // null: no material of its own
    const MATERIAL *material;        // its Material node, or null
    bool            material_index;  // write a materialIndex list for the object-wide node
};

// get_elm_vlist and get_elm_nv, inlined for the index-list passes that ask them per polygon.
static inline bool has_vertex_data(const ELEMENT &e)
{
    return e.poly && (e.type == ELM_POLYGON || e.type == ELM_LINE || e.type == ELM_POINT);
}

static inline const int32_t *elm_vlist(const ELEMENT &e)
{
    return has_vertex_data(e) ? e.poly->vlist : nullptr;
}

static inline int32_t elm_nv(const ELEMENT &e) { return has_vertex_data(e) ? e.poly->nverts : 0; }

// A polygon gets a line in every list only when it has a vertex list and three vertices or
// more, so the n-th line of each list belongs to the same polygon.
static inline bool drawable(const ELEMENT &e, bool report_null)
{
    const int32_t *vlist = elm_vlist(e);
    int32_t nv = elm_nv(e);
    if (nv == 0 && pdms_verbose >= 2)
        std::fputs("nwt_iv:WARNING: element with 0 vertices detected and ignored\n", stderr);
    if (!vlist) {
        if (report_null && pdms_verbose >= 1)
            std::fprintf(stderr,
                         "n\nwt_iv:wt_iv_element: WARNING: NULL vlist detected for element %d\n\n",
                         curr_elem_num);
        return false;
    }
    return nv >= 3;
}

// One list entry, " %d,", formatted straight into the buffer; p must have ENTRY_ROOM bytes.
static constexpr size_t ENTRY_ROOM = 13;  // " -2147483648,"

static inline char *fmt_entry(char *p, int value)
{
    *p++ = ' ';
    p = fmt_int(p, value);
    *p++ = ',';
    return p;
}

// Entries written per check for room; polygons are far shorter, but their size is the caller's.
static constexpr int32_t ENTRIES_PER_RESERVE = 1024;

// One polygon's line of an index list: "\t\t", the entry index(k) of each of its nv vertices
// and " -1,\n". The room for the whole line is made once.
template <class INDEX>
static inline void out_index_line(int32_t nv, INDEX index)
{
    int32_t k = 0;
    do {
        const int32_t part_end = nv - k > ENTRIES_PER_RESERVE ? k + ENTRIES_PER_RESERVE : nv;
        char *p = out_reserve(2 + size_t(part_end - k) * ENTRY_ROOM + 5);
        if (k == 0) {
            *p++ = '\t';
            *p++ = '\t';
        }
        for (; k < part_end; k++)
            p = fmt_entry(p, index(k));
        if (k >= nv) {
            std::memcpy(p, " -1,\n", 5);
            p += 5;
        }
        out_commit(p);
    } while (k < nv);
}

// An index line whose nv entries are all value: the entry is formatted once and copied.
static inline void out_repeated_line(int32_t nv, int value)
{
    char entry[16];
    const size_t len = size_t(fmt_entry(entry, value) - entry);
    int32_t k = 0;
    do {
        const int32_t part_end = nv - k > ENTRIES_PER_RESERVE ? k + ENTRIES_PER_RESERVE : nv;
        // the whole 16 bytes are copied each time; the room covers the last copy's tail
        char *p = out_reserve(2 + size_t(part_end - k) * ENTRY_ROOM + 5 + sizeof entry);
        if (k == 0) {
            *p++ = '\t';
            *p++ = '\t';
        }
        for (; k < part_end; k++) {
            std::memcpy(p, entry, sizeof entry);
            p += len;
        }
        if (k >= nv) {
            std::memcpy(p, " -1,\n", 5);
            p += 5;
        }
        out_commit(p);
    } while (k < nv);
}

static void out_coord_line(const ELEMENT &e)
{
    const int32_t *vlist = elm_vlist(e);
    out_index_line(elm_nv(e),
                   [vlist, offset = vertex_offset](int32_t k) { return vlist[k] + offset; });
}

static void out_normal_line(const ELEMENT &e)
{
    const int32_t *nlist = e.poly->nlist;
    int32_t nv = elm_nv(e);
    if (!nlist)
        out_repeated_line(nv, 0);
    else if (e.poly->flags & POLY_VNORMALS)
        out_index_line(nv, [nlist, offset = norm_offset](int32_t k) { return nlist[k] + offset; });
    else
        out_repeated_line(nv, nlist[0] + norm_offset);
}

static void out_texture_line(const ELEMENT &e)
{
    const int32_t *tvlist = e.poly->tvlist;
    int32_t nv = elm_nv(e);
    if (tvlist)
        out_index_line(nv,
                       [tvlist, offset = tvert_offset](int32_t k) { return tvlist[k] + offset; });
    else
        out_repeated_line(nv, 0);
}

static void out_material_line(const ELEMENT &e)
{
    char *p = out_reserve(2 + ENTRY_ROOM + 1);
    *p++ = '\t';
    *p++ = '\t';
    p = fmt_entry(p, e.material < 0 ? 0 : e.material);
    *p++ = '\n';
    out_commit(p);
}

// Writes one face set. for_each_member(fn) calls fn(element) for the polygons of the set in
// table order; it is walked once per list.
template <class FOR_EACH>
static void wt_face_set(const FACE_SET &set, FOR_EACH for_each_member)
{
    out_lit("Separator {\n");
    out_lit("DEF ");
    if (set.group_name && set.material_name) {
        out_def_name(set.group_name);
        out_lit(":");
        out_def_name(set.material_name);
    } else if (set.group_name) {
        out_def_name(set.group_name);
    } else if (set.material_name) {
        out_def_name(set.material_name);
    } else {
        out_lit("WAVEFRONT");
    }
    out_lit("\n");

    if (set.material) {
        wt_iv_mtl(set.material);
        out_lit("MaterialBinding {\n");
        out_lit("\tvalue OVERALL\n");
        out_lit("}\n");
        if (set.material->num_maps > 0)
            wt_iv_tex(set.material);
    }

    out_lit("IndexedFaceSet {\n");

    out_lit("\tcoordIndex [\n");
    curr_elem_num = 1;
    for_each_member([](const ELEMENT &e) {
        if (drawable(e, true)) {
            out_coord_line(e);
            curr_elem_num++;
        }
    });
    out_lit("\t]\n");

    out_lit("\tnormalIndex [\n");
    curr_elem_num = 1;
    for_each_member([](const ELEMENT &e) {
        if (drawable(e, true)) {
            out_normal_line(e);
            curr_elem_num++;
        }
    });
    out_lit("\t]\n");

    out_lit("\ttextureCoordIndex [\n");
    curr_elem_num = 1;
    for_each_member([](const ELEMENT &e) {
        if (drawable(e, false)) {
            out_texture_line(e);
            curr_elem_num++;
        }
    });
    out_lit("\t]\n");

    if (set.material_index) {
        out_lit("\tmaterialIndex [\n");
        curr_elem_num = 1;
        for_each_member([](const ELEMENT &e) {
            const int32_t *vlist = elm_vlist(e);
            if (vlist && elm_nv(e) >= 3) {
                out_material_line(e);
                curr_elem_num++;
            }
        });
        out_lit("\t]\n");
    }

    out_lit("\t}\n");
    out_lit("\t# end of Indexed Face Set\n");
    out_lit("}\n");
    out_lit("\t# end of element Separator\n");
}

static bool has_material_table(const OBJECT *obj)
{
    return obj->materials && obj->num_materials >= 1;
}

static const char *group_name(const OBJECT *obj, int32_t g)
{
    if (g < 0 || uint32_t(g) >= obj->num_group_names || !obj->group_names[g])
        return "";
    return obj->group_names[g];
}

int wt_iv_elements(OBJECT *obj, int32_t g, int32_t m)
{
    const bool by_group = g >= 0;
    const bool by_material = m >= 0;
    const bool known_material = by_material && has_material_table(obj) &&
                                uint32_t(m) < obj->num_materials;
    auto belongs = [g, m, by_group, by_material](const ELEMENT &e) {
        return e.type == ELM_POLYGON && (!by_group || e.group == g) &&
               (!by_material || e.material == m);
    };
    auto for_each_member = [obj, &belongs](auto &&fn) {
        for (uint32_t i = 0; i < obj->num_elems; i++)
            if (belongs(obj->elems[i]))
                fn(obj->elems[i]);
    };

    int count = 0;
    if (by_group || by_material) {
        for_each_member([&count](const ELEMENT &) { count++; });
        if (count == 0) {
            if (pdms_verbose >= 2)
                std::fprintf(stderr, "wt_iv_elements: no polygons in group %d material %d\n", g,
                             m);
            return 0;
        }
        if (pdms_verbose >= 2)
            std::fprintf(stderr, "wt_iv_elements: %d polygons in group %d material %d\n", count,
                         g, m);
    }

    FACE_SET set{};
    set.group_name = by_group ? group_name(obj, g) : nullptr;
    if (by_material) {
        set.material_name = known_material ? obj->materials[m].name : "";
        if (!set.material_name)
            set.material_name = "";
        set.material = known_material ? &obj->materials[m] : nullptr;
    }
    set.material_index = !by_material && has_material_table(obj);
    wt_face_set(set, for_each_member);
    return count;
}

// ---------------------------------------------------------------------------------------------
// The face-set pass
//
// Each polygon is placed once into buckets by (group, material) with a stable counting sort, so
// that each face set is written from its own run of polygon indices, in table order, instead
// of scanning the whole element table for every face set and list.

// Polygon indices, in table order within each bucket and the buckets in key order. The store's
// allocator is used so that running out of memory here can be exercised.
struct BUCKETS {
    uint32_t *order = nullptr;
    uint32_t  count = 0;  // polygons placed
    BUCKETS() = default;
    BUCKETS(const BUCKETS &) = delete;
    BUCKETS &operator=(const BUCKETS &) = delete;
    ~BUCKETS() { pdms_free(order); }
};

// Stable counting sort of the polygons in `in` (or of the whole table when in is null) by
// key(e), which gives a bucket in 0 .. num_keys-1, or -1 to leave the polygon out.
template <class KEY>
static bool bucket_sort(const OBJECT *obj, const uint32_t *in, uint32_t in_count,
                        uint32_t num_keys, KEY key, BUCKETS *out)
{
    BUCKETS start;
    start.order = static_cast<uint32_t *>(pdms_malloc((size_t(num_keys) + 1) * sizeof(uint32_t)));
    if (!start.order)
        return false;
    uint32_t *first = start.order;
    std::memset(first, 0, (size_t(num_keys) + 1) * sizeof(uint32_t));
    const uint32_t n = in ? in_count : obj->num_elems;
    auto index_at = [in](uint32_t i) { return in ? in[i] : i; };
    uint32_t placed = 0;
    for (uint32_t i = 0; i < n; i++) {
        int64_t k = key(obj->elems[index_at(i)]);
        if (k >= 0) {
            first[k + 1]++;
            placed++;
        }
    }
    for (uint32_t k = 0; k < num_keys; k++)
        first[k + 1] += first[k];
    out->order = static_cast<uint32_t *>(pdms_malloc((placed ? placed : 1) * sizeof(uint32_t)));
    if (!out->order)
        return false;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t index = index_at(i);
        int64_t k = key(obj->elems[index]);
        if (k >= 0)
            out->order[first[k]++] = index;
    }
    out->count = placed;
    return true;
}

static auto members_of(const OBJECT *obj, const uint32_t *first, const uint32_t *last)
{
    return [obj, first, last](auto &&fn) {
        for (const uint32_t *i = first; i < last; i++)
            fn(obj->elems[*i]);
    };
}

// The material bucket of a polygon: its material, or num_materials when it has no valid one.
static uint32_t material_key(const OBJECT *obj, const ELEMENT &e)
{
    return (e.material >= 0 && uint32_t(e.material) < obj->num_materials) ? uint32_t(e.material)
                                                                          : obj->num_materials;
}

static bool valid_group(const OBJECT *obj, const ELEMENT &e)
{
    return e.group >= 0 && uint32_t(e.group) < obj->num_group_names;
}

// Group and material separation with materials: a per-group Separator for every group with a
// polygon, holding a face set per material and one for the polygons without a valid material.
static void wt_groups_and_materials(OBJECT *obj, const BUCKETS &by_both)
{
    const uint32_t M = obj->num_materials;
    const uint32_t *order = by_both.order;
    const uint32_t *end = order + by_both.count;
    for (const uint32_t *group_first = order; group_first < end;) {
        int32_t g = obj->elems[*group_first].group;
        const uint32_t *group_last = group_first;
        while (group_last < end && obj->elems[*group_last].group == g)
            group_last++;

        out_lit("Separator {\n");
        out_lit("DEF ");
        out_def_name(group_name(obj, g));
        out_lit("\n");
        for (const uint32_t *run = group_first; run < group_last;) {
            uint32_t mk = material_key(obj, obj->elems[*run]);
            const uint32_t *run_end = run;
            while (run_end < group_last && material_key(obj, obj->elems[*run_end]) == mk)
                run_end++;
            FACE_SET set{};
            set.group_name = group_name(obj, g);
            if (mk < M) {
                set.material = &obj->materials[mk];
                set.material_name = set.material->name ? set.material->name : "";
            }
            wt_face_set(set, members_of(obj, run, run_end));
            run = run_end;
        }
        out_lit("\t}\n");
        out_lit("\t# end of Group\n");
        group_first = group_last;
    }
}

// Group separation alone (or without materials): a face set per group.
static void wt_groups(OBJECT *obj, const BUCKETS &by_group)
{
    const uint32_t *order = by_group.order;
    const uint32_t *end = order + by_group.count;
    for (const uint32_t *first = order; first < end;) {
        int32_t g = obj->elems[*first].group;
        const uint32_t *last = first;
        while (last < end && obj->elems[*last].group == g)
            last++;
        FACE_SET set{};
        set.group_name = group_name(obj, g);
        set.material_index = has_material_table(obj);
        wt_face_set(set, members_of(obj, first, last));
        first = last;
    }
}

// Material separation alone: a face set per material, then one for the polygons without a
// valid material.
static void wt_materials(OBJECT *obj, const BUCKETS &by_material)
{
    const uint32_t M = obj->num_materials;
    const uint32_t *order = by_material.order;
    const uint32_t *end = order + by_material.count;
    for (const uint32_t *first = order; first < end;) {
        uint32_t mk = material_key(obj, obj->elems[*first]);
        const uint32_t *last = first;
        while (last < end && material_key(obj, obj->elems[*last]) == mk)
            last++;
        FACE_SET set{};
        if (mk < M) {
            set.material = &obj->materials[mk];
            set.material_name = set.material->name ? set.material->name : "";
        }
        wt_face_set(set, members_of(obj, first, last));
        first = last;
    }
}

// The same face sets by scanning the element table for each one; used only when there is no
// memory for the buckets.
static void wt_face_sets_by_scan(OBJECT *obj, int group_sep, int mtl_sep)
{
    const uint32_t G = obj->num_group_names;
    const uint32_t M = obj->num_materials;
    auto scan = [obj](auto belongs) {
        return [obj, belongs](auto &&fn) {
            for (uint32_t i = 0; i < obj->num_elems; i++)
                if (obj->elems[i].type == ELM_POLYGON && belongs(obj->elems[i]))
                    fn(obj->elems[i]);
        };
    };
    auto any = [](auto &&for_each) {
        bool found = false;
        for_each([&found](const ELEMENT &) { found = true; });
        return found;
    };
    auto no_material = [obj](const ELEMENT &e) { return material_key(obj, e) == obj->num_materials; };

    if (group_sep && mtl_sep && M >= 1) {
        for (uint32_t g = 0; g < G; g++) {
            int32_t gi = int32_t(g);
            if (!any(scan([gi](const ELEMENT &e) { return e.group == gi; })))
                continue;
            out_lit("Separator {\n");
            out_lit("DEF ");
            out_def_name(group_name(obj, gi));
            out_lit("\n");
            for (uint32_t m = 0; m < M; m++)
                wt_iv_elements(obj, gi, int32_t(m));
            auto rest = scan([gi, no_material](const ELEMENT &e) {
                return e.group == gi && no_material(e);
            });
            if (any(rest)) {
                FACE_SET set{};
                set.group_name = group_name(obj, gi);
                wt_face_set(set, rest);
            }
            out_lit("\t}\n");
            out_lit("\t# end of Group\n");
        }
    } else if (group_sep) {
        for (uint32_t g = 0; g < G; g++)
            wt_iv_elements(obj, int32_t(g), -1);
    } else {
        for (uint32_t m = 0; m < M; m++)
            wt_iv_elements(obj, -1, int32_t(m));
        auto rest = scan(no_material);
        if (any(rest))
            wt_face_set(FACE_SET{}, rest);
    }
}

// Whether the face sets are written from buckets: always but in the modes of a single face set
// (no separation, or materials without a material table).
static bool uses_buckets(const OBJECT *obj, int group_sep, int mtl_sep)
{
    return group_sep || (mtl_sep && obj->num_materials >= 1);
}

// The polygons in face-set order: by group and then material when both separate the face sets,
// else by the one that does. False when there is no memory for it.
static bool sort_face_sets(const OBJECT *obj, int group_sep, int mtl_sep, BUCKETS *order)
{
    const uint32_t M = obj->num_materials;
    auto by_material = [obj](const ELEMENT &e) -> int64_t {
        return e.type == ELM_POLYGON ? int64_t(material_key(obj, e)) : -1;
    };
    auto by_group = [obj](const ELEMENT &e) -> int64_t {
        return e.type == ELM_POLYGON && valid_group(obj, e) ? e.group : -1;
    };
    if (group_sep && mtl_sep && M >= 1) {
        BUCKETS materials_first;
        auto grouped_by_material = [obj, by_material](const ELEMENT &e) -> int64_t {
            return valid_group(obj, e) ? by_material(e) : -1;
        };
        return bucket_sort(obj, nullptr, 0, M + 1, grouped_by_material, &materials_first) &&
               bucket_sort(obj, materials_first.order, materials_first.count,
                           obj->num_group_names, by_group, order);
    }
    if (group_sep)
        return bucket_sort(obj, nullptr, 0, obj->num_group_names, by_group, order);
    return bucket_sort(obj, nullptr, 0, M + 1, by_material, order);
}

// order: the polygons as sort_face_sets left them, or null when they could not be sorted.
static void wt_face_sets(OBJECT *obj, int group_sep, int mtl_sep, const BUCKETS *order)
{
    if (!uses_buckets(obj, group_sep, mtl_sep))
        wt_iv_elements(obj, -1, -1);
    else if (!order)
        wt_face_sets_by_scan(obj, group_sep, mtl_sep);
    else if (group_sep && mtl_sep && obj->num_materials >= 1)
        wt_groups_and_materials(obj, *order);
    else if (group_sep)
        wt_groups(obj, *order);
    else
        wt_materials(obj, *order);
}

// ---------------------------------------------------------------------------------------------
// The scene

static void wt_default_material()
{
    out_lit("BaseColor {\n");
    out_lit("\trgb 0.000  0.000 1.000\n");
    out_lit("}\n");
    out_lit("Material {\n");
    out_lit("ambientColor\t0.003 0.057 0.400 ~\n");
    out_lit("diffuseColor\t0.000 0.014 0.423 \n");
    out_lit("specularColor\t0.300 0.300 0.300 \n");
    out_lit("emissiveColor\t0 0 0 \n");
    out_lit("shininess\t0.200 ~\n");
    out_lit("transparency\t0.000 ~\n");
    out_lit("}\n");
    out_lit("MaterialBinding {\n");
    out_lit("\tvalue OVERALL\n");
    out_lit("}\n");
}

static void wt_scene(OBJECT *obj, int group_sep, int mtl_sep, const char *in_name,
                     const char *out_name)
{
    // Sorted first, while an existing file is being emptied and the tables cannot be written yet.
    BUCKETS order;
    bool sorted = uses_buckets(obj, group_sep, mtl_sep) &&
                  sort_face_sets(obj, group_sep, mtl_sep, &order);

    out_lit("#Inventor V2.0 ascii\n\n");
    out_lit("ShapeHints {\n");
    out_lit("    vertexOrdering  COUNTERCLOCKWISE\n");
    out_lit("    shapeType\tSOLID\n");
    out_lit("    faceType\tCONVEX\n");
    out_lit("}\n");

    out_lit("Separator {\n");
    out_lit("Info {\n");
    out_lit("\tstring \"Converted by Meshport from ");
    out_quoted(in_name);
    out_lit(" to ");
    out_quoted(out_name);
    out_lit("\"\n");
    out_lit("}\n");
    if (pdms_verbose >= 2)
        std::fputs("wt_object_iv: file creation info written\n", stderr);

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u vertices\n", obj->num_verts);
    out_lit("Coordinate3 {\n");
    out_lit("\tpoint [\n");
    out_entry_lines(obj->verts, obj->num_verts, fmt_vertex_line);
    out_lit("\t]\n");
    out_lit("}\n");

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u texture vertices\n", obj->num_tverts);
    if (obj->num_tverts >= 1) {
        out_lit("TextureCoordinate2 {\n");
        out_lit("\tpoint [\n");
        out_entry_lines(obj->tverts, obj->num_tverts, fmt_tvert_line);
        out_lit("\t]\n");
        out_lit("}\n");
    }
    out_lit("TextureCoordinateBinding {\n");
    out_lit("\tvalue PER_VERTEX_INDEXED\n");
    out_lit("}\n");

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u normals\n", obj->num_norms);
    out_lit("Normal {\n");
    out_lit("\tvector [  \n");
    out_entry_lines(obj->norms, obj->num_norms, fmt_norm_line);
    out_lit("\t]\n");
    out_lit("}\n");
    out_lit("NormalBinding {\n");
    out_lit("\tvalue PER_VERTEX_INDEXED\n");
    out_lit("}\n");

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u materials\n", obj->num_materials);
    if (has_material_table(obj) && !mtl_sep) {
        wt_iv_materials(obj);
        out_lit("MaterialBinding {\n");
        out_lit("\tvalue PER_FACE_INDEXED\n");
        out_lit("}\n");
    } else {
        wt_default_material();
    }

    out_lit("Group {\n");
    out_lit("\tLightModel {\n");
    out_lit("\t\tmodel PHONG\n");
    out_lit("\t}\n");
    out_lit("\tTransform {\n");
    out_lit("\t\ttranslation 0 0 0\n");
    out_lit("\t}\n");

    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %u elements\n", obj->num_elems);
    out_drain();
    if (!out_failed)
        wt_face_sets(obj, group_sep, mtl_sep, sorted ? &order : nullptr);

    out_lit("\t}\n");
    out_lit("\t# end of group Separator\n");
    out_lit("}\n");
    out_lit("\t# end of Separator\n");
}

// The pass returns the negated normal count on failure, which is 0 when it failed at the first
// normal of an object that had none; a polygon still waiting for its normal tells that case.
static bool normals_generated(const OBJECT *obj, int result)
{
    if (result > 0)
        return true;
    if (result < 0)
        return false;
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        if (e.type == ELM_POLYGON && e.poly && !(e.poly->flags & POLY_VNORMALS))
            return false;
    }
    return true;
}

int wt_object_iv(const char *out_path, OBJECT *obj, int group_sep, int mtl_sep,
                 const char *in_path)
{
    const char *out_name = out_path ? out_path : "stdout";
    if (pdms_verbose >= 2)
        std::fprintf(stderr, "wt_object_iv: writing %s, %u vertices\n", out_name, obj->num_verts);
    if (pdms_verbose >= 1) {
        std::fputs("Generating normals for all polygons without explicit", stderr);
        std::fputs("normals defined\n", stderr);
        std::fputs("NOTE: smoothing groups are currently not accounted for\n", stderr);
    }
    if (!normals_generated(obj, gen_single_normals(obj))) {
        std::fputs("ERROR: out of memory generating normals\n", stderr);
        return 0;
    }

    vertex_offset = 0;
    tvert_offset = 0;
    norm_offset = 0;
    curr_elem_num = 0;

    FILE *stream = stdout;
    bool regular_file = false;
    bool truncate_first = false;
    if (out_path) {
        // Opened as fopen's "w" opens, except that an existing file is emptied by the writing
        // thread.
        int fd = open(out_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (!stream) {
            if (fd >= 0)
                close(fd);
            if (pdms_verbose >= 1)
                std::fprintf(stderr, "WT_OBJ: Error opening %s\n", out_path);
            return 0;
        }
        struct stat st;
        regular_file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        truncate_first = regular_file && st.st_size > 0;
        if (pdms_verbose >= 2)
            std::fprintf(stderr, "wt_object_iv: opened %s\n", out_path);
    }

    out_reset(stream);
    bool emptied = true;  // a file that could not be emptied keeps what it held
    WRITE_QUEUE *q = start_writing(stream, truncate_first);
    if (truncate_first && !q) {
        emptied = ftruncate(fileno(stream), 0) == 0;
        out_failed = !emptied;
    }
    wt_scene(obj, group_sep, mtl_sep, in_path ? in_path : "stdin", out_name);
    bool ok = out_flush();
    if (q)
        ok = finish_writing(q, &emptied) && ok;
    fp = nullptr;
    if (std::fclose(stream) != 0)
        ok = false;
    if (ok)
        return 1;

    if (pdms_verbose >= 1)
        std::fprintf(stderr, "WT_OBJ: Error writing %s\n", out_name);
    // A partly written scene must not pass for a whole one; devices and pipes are left alone.
    if (regular_file && emptied)
        std::remove(out_path);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Material library lookup

static bool readable(const char *path) { return access(path, R_OK) == 0; }

// A relative library named in the OBJ file is looked for beside that file first, then as given.
// Returns the readable path, or the name as given when neither can be read.
static std::string locate_library(const char *mtllib, const char *obj_path)
{
    std::string given(mtllib);
    if (mtllib[0] == '/' || !obj_path)
        return given;
    // A name taken from WF_MTL_LIB when reading began is the user's, relative to here.
    const char *env = std::getenv("WF_MTL_LIB");
    if (env && std::strcmp(env, mtllib) == 0)
        return given;
    const char *slash = std::strrchr(obj_path, '/');
    if (!slash)
        return given;
    std::string beside = std::string(obj_path, size_t(slash - obj_path) + 1) + given;
    if (readable(beside.c_str()))
        return beside;
    return given;
}

int rd_mtl4iv(OBJECT *obj, const char *obj_path)
{
    const bool verbose = pdms_verbose >= 1;
    if (obj->num_materials == 0) {
        if (verbose)
            std::fputs("\nINFO: no materials defined in file\n\n", stderr);
        return 0;
    }

    std::string candidate;
    bool have = false;
    if (obj->mtllib && obj->mtllib[0] != '\0') {
        candidate = locate_library(obj->mtllib, obj_path);
        have = true;
        if (!readable(candidate.c_str())) {
            if (verbose) {
                std::fprintf(stderr, "material library defined in file <%s>", obj->mtllib);
                std::fputs("could not be opened\n", stderr);
            }
            have = false;
        }
    } else if (verbose) {
        std::fputs("No material library defined in file\n", stderr);
    }

    if (have) {
        if (verbose)
            std::fputs("Using mtllib (material library) defined in file\n", stderr);
    } else {
        if (verbose)
            std::fputs("Checking WF_MTL_LIB environment variable\n", stderr);
        const char *env = std::getenv("WF_MTL_LIB");
        if (env) {
            if (readable(env)) {
                if (verbose)
                    std::fputs("Using the environment variable for the material file name\n",
                               stderr);
                candidate = env;
                have = true;
            } else if (verbose) {
                std::fprintf(stderr, "WARNING: WF_MTL_LIB was defined as <%s>", env);
                std::fputs("but could not be found or had access denied\n", stderr);
            }
        }
    }

    if (have)
        return wave::rd_wave_mtl(obj, candidate.c_str());

    if (verbose) {
        std::fputs("WARNING: NO MATERIAL LIBRARY FOUND\n", stderr);
        std::fputs(" IF YOU WANT TO USE MATERIALS, PLEASE SET THE\n", stderr);
        std::fputs(" WF_MTL_LIB ENVIRONMENT VARIABLE TO POINT TO ONE\n", stderr);
    }
    return 0;
}

}  // namespace iv
