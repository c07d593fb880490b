// The plain forms of the frequent statements, read in one pass without the general reading's
// cases: the numbers of a vertex statement and the short forms of a face's references, vertex by
// vertex or, for three or four vertices on a short line of the block, at once. Used on the
// reading thread by ld_elems and the block reading (element_refs.cpp, block_statements.cpp), and
// by the parallel reading's workers (chunk_parse.cpp).
#ifndef WAVE_PLAIN_STATEMENTS_H
#define WAVE_PLAIN_STATEMENTS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pdms/pdms.h"
#include "wave/numbers.h"
#include "wave/words.h"

namespace wave {

// The end of a line's text in the line reader's block: its newline, or the carriage return
// before it, which the line reader drops too.
inline bool at_line_end(const char *p)
{
    return *p == '\n' || (*p == '\r' && p[1] == '\n');
}

// Where the line after the one whose text ends at end starts, or null when that newline is the
// one that stands after the bytes of the block, at limit.
inline const char *next_line(const char *end, const char *limit)
{
    const char *newline = end + (*end == '\r');
    return newline < limit ? newline + 1 : nullptr;
}

// A decimal of a vertex line in its usual short form at *at: an optional '-', at most eight
// digits, and an optional point with at most eight digits, at least one digit in all, making
// less than 2^24, and then a blank or the line's end. Its value is read_decimal's, and *at is
// moved past it. Any other text sets *failed, and then the value and *at mean nothing.
inline float read_short_decimal(const char **at, uint64_t *failed)
{
    static constexpr uint32_t powers[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    static constexpr float float_powers[9] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f};
    const char *p = *at;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    }
    int whole, fraction = 0;
    const uint32_t head = eight_digits(p, &whole);
    p += whole;
    uint32_t tail = 0;
    if (*p == '.') {
        tail = eight_digits(p + 1, &fraction);
        p += 1 + fraction;
    }
    // a ninth digit on either side fails the test of what follows the number
    const uint64_t mantissa = uint64_t(head) * powers[fraction] + tail;
    *failed |= uint64_t(whole + fraction == 0) | (mantissa >> 24) |
               uint64_t(!(*p == ' ' || *p == '\n' || *p == '\r'));
    *at = p;
    // read_decimal's one operation: with no fraction, the division by 1 is its product by 1
    const float magnitude = float(int64_t(mantissa)) / float_powers[fraction];
    return negative ? -magnitude : magnitude;
}

// read_plain_vertex for the lines whose numbers are short decimals apart by blanks (' '): the
// form of nearly every vertex line. Null for any other line, which read_vertex_words decides.
// Leaner than the general reading, and the next number's start waits on fewer steps.
inline const char *read_short_vertex(const char *text, char *kind, float xyz[3])
{
    const char k = is_blank(text[1]) ? ' ' : text[1];
    if (k != ' ' && ((k != 't' && k != 'n') || !is_blank(text[2])))
        return nullptr;
    const char *p = text + (k == ' ' ? 1 : 2);
    const int needed = k == 't' ? 1 : 3;
    uint64_t failed = 0;
    xyz[0] = xyz[1] = xyz[2] = 0.0f;
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++) {
        while (*p == ' ')
            p++;
        if (i >= needed && at_line_end(p))
            break;
        xyz[i] = read_short_decimal(&p, &failed);
    }
    while (*p == ' ')
        p++;
    if (failed || !at_line_end(p))
        return nullptr;
    *kind = k;
    return p;
}

// read_plain_vertex in general: numbers as read_decimal reads them, apart by blanks and tabs.
inline const char *read_vertex_words(const char *text, char *kind, float xyz[3])
{
    const char k = is_blank(text[1]) ? ' ' : text[1];
    if ((k != 't' && k != 'n' && k != ' ') || (k != ' ' && !is_blank(text[2])))
        return nullptr;
    const char *p = text + (k == ' ' ? 1 : 2);
    const int needed = k == 't' ? 1 : 3;
    xyz[0] = xyz[1] = xyz[2] = 0.0f;
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++) {
        const char *word = skip_blanks(p);
        if (at_line_end(word)) {
            if (i >= needed)
                break;
            return nullptr;
        }
        const char *end;
        if (read_decimal<true>(word, &end, &xyz[i]) != NUMBER_OK || !(is_blank(*end) || at_line_end(end)))
            return nullptr;
        p = end;
    }
    const char *end = skip_blanks(p);
    if (!at_line_end(end))
        return nullptr;
    *kind = k;
    return end;
}

// "v x y z", "vt u [v [w]]" or "vn x y z" at text, in a block of input, whose numbers read fully
// within single precision and that nothing follows: *kind ' ', 't' or 'n' and the numbers in xyz,
// 0 for those missing. Returns the end of the line's text, or null for any other line.
inline const char *read_plain_vertex(const char *text, char *kind, float xyz[3])
{
    if (const char *end = read_short_vertex(text, kind, xyz))
        return end;
    return read_vertex_words(text, kind, xyz);
}

// The vertices "v", "v/vt", "v//vn" or "v/vt/vn" of text apart by blanks, every reference
// positive and of at most seven digits: take(k, v, vt, vn) receives the references of vertex k,
// 0 where it has none. Returns the number of vertices, with *end at the text's end and in *any_vt
// and *any_vn whether some vertex had such a reference; 0 for any other text, which the general
// reading takes. IN_BLOCK: the text runs to its line's end in the line reader's block rather
// than to a NUL.
template <bool IN_BLOCK, class TAKE>
inline int read_short_refs(const char *text, const char **end, bool *any_vt, bool *any_vn, TAKE take)
{
    auto ends = [](const char *q) { return IN_BLOCK ? at_line_end(q) : *q == '\0'; };
    uint32_t some_vt = 0, some_vn = 0;
    int count = 0;
    const char *p = text;
    for (;;) {
        while (*p == ' ')
            p++;
        int n;
        const uint32_t v = eight_digits(p, &n);
        if (n == 0 && ends(p))
            break;
        if (unsigned(n - 1) >= 7 || v == 0 || count == pdms::MAX_VPE)
            return 0;
        p += n;
        uint32_t vt = 0, vn = 0;
        if (*p == '/') {
            p++;
            if (*p != '/') {
                vt = eight_digits(p, &n);
                if (unsigned(n - 1) >= 7 || vt == 0)
                    return 0;
                p += n;
            }
            if (*p == '/') {
                vn = eight_digits(p + 1, &n);
                if (unsigned(n - 1) >= 7 || vn == 0)
                    return 0;
                p += 1 + n;
            }
        }
        if (*p != ' ' && !ends(p))
            return 0;
        take(count, v, vt, vn);
        some_vt |= vt;
        some_vn |= vn;
        count++;
    }
    *end = p;
    *any_vt = some_vt != 0;
    *any_vn = some_vn != 0;
    return count;
}

// What read_short_refs_at_once reads from its text on: three blocks of 16 bytes, and the eight
// bytes of a number that starts in the last of them.
constexpr std::ptrdiff_t SHORT_AT_ONCE_READS = 56;

namespace at_once {

// The value of the n digits at p, n from 1 to 7.
inline uint32_t digits_value(const char *p, unsigned n)
{
    uint64_t chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    uint64_t v = (chunk - 0x3030303030303030u) << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    v = ((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32)) +
         ((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32))) >> 32;
    return uint32_t(v);
}

// Bits past the 48 of a line's masks, so that taking the lowest bit of a mask never meets an
// empty one.
constexpr uint64_t PAST = ~uint64_t(0) << 48;

inline unsigned lowest(uint64_t bits)
{
    return unsigned(__builtin_ctzll(bits));
}

// The NV vertices of PER numbers each ("v", "v/vt" or "v//vn" with SKIP_VT, "v/vt/vn") whose
// numbers of one to seven digits start and stop (the first non-digit after them) where the masks
// say, when the slashes are those of that form and nothing else stands in the text:
// read_short_refs's result. MORE when the text has more numbers than that.
constexpr int MORE = -1;

template <int NV, int PER, bool SKIP_VT, class TAKE>
inline int read_form(const char *text, uint64_t starts, uint64_t stops, uint64_t digits, uint64_t slashes,
                     TAKE take)
{
    constexpr int N = NV * PER;
    unsigned start[N], stop[N];
#pragma GCC unroll 12
    for (int i = 0; i < N; i++) {
        start[i] = lowest(starts);
        stop[i] = lowest(stops);
        starts &= starts - 1;
        stops &= stops - 1;
    }
    if (stop[N - 1] < 48 && (starts & ~PAST) != 0)
        return MORE;
    // exactly N numbers, and a digit right after every slash
    uint64_t want = 0, followed = 0;
#pragma GCC unroll 4
    for (int k = 0; k < NV; k++) {
        const unsigned a = PER * k;
        if constexpr (PER >= 2) {
            const uint64_t first = uint64_t(1) << stop[a];
            want |= SKIP_VT ? first | first << 1 : first;
            followed |= SKIP_VT ? first << 2 : first << 1;
        }
        if constexpr (PER == 3) {
            want |= uint64_t(1) << stop[a + 1];
            followed |= (uint64_t(1) << stop[a + 1]) << 1;
        }
    }
    if (stop[N - 1] >= 48 || slashes != want || (followed & ~digits) != 0)
        return 0;
    uint32_t value[N];
    uint32_t zero = 0;
#pragma GCC unroll 12
    for (int i = 0; i < N; i++) {
        value[i] = digits_value(text + start[i], stop[i] - start[i]);
        zero |= value[i] == 0;
    }
    if (zero)
        return 0;
#pragma GCC unroll 4
    for (int k = 0; k < NV; k++) {
        const uint32_t *r = value + PER * k;
        if constexpr (PER == 1)
            take(k, r[0], 0u, 0u);
        else if constexpr (PER == 2)
            take(k, r[0], SKIP_VT ? 0u : r[1], SKIP_VT ? r[1] : 0u);
        else
            take(k, r[0], r[1], r[2]);
    }
    return NV;
}

// A triangle of that form, or else a quadrilateral.
template <int PER, bool SKIP_VT, class TAKE>
inline int read_form(const char *text, uint64_t starts, uint64_t stops, uint64_t digits, uint64_t slashes,
                     TAKE take)
{
    const int count = read_form<3, PER, SKIP_VT>(text, starts, stops, digits, slashes, take);
    if (count != MORE) [[likely]]
        return count;
    return std::max(read_form<4, PER, SKIP_VT>(text, starts, stops, digits, slashes, take), 0);
}

}  // namespace at_once

// read_short_refs<true> for a text of three or four vertices of one form whose line ends within
// its first 48 bytes, with SHORT_AT_ONCE_READS bytes to read from text on: the same references and
// results, from masks of the line's digits, slashes and blanks; 0 for any other text, which
// read_short_refs then reads.
template <class TAKE>
inline int read_short_refs_at_once(const char *text, const char **end, bool *any_vt, bool *any_vn, TAKE take)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), slash = _mm_set1_epi8('/');
    const __m128i blank = _mm_set1_epi8(' '), newline = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    __m128i c[3];
    uint64_t ends = 0;
    auto bits = [](int i, __m128i m) { return uint64_t(unsigned(_mm_movemask_epi8(m))) << (16 * i); };
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++) {
        c[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 16 * i));
        ends |= bits(i, _mm_or_si128(_mm_cmpeq_epi8(c[i], newline), _mm_cmpeq_epi8(c[i], cr)));
    }
    if (ends == 0)
        return 0;  // a longer line, left before the rest of the work
    uint64_t digits = 0, slashes = 0, blanks = 0;
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++) {
        const __m128i d = _mm_sub_epi8(c[i], zero);
        digits |= bits(i, _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d));
        slashes |= bits(i, _mm_cmpeq_epi8(c[i], slash));
        blanks |= bits(i, _mm_cmpeq_epi8(c[i], blank));
    }
    const unsigned e = unsigned(__builtin_ctzll(ends));
    const uint64_t before = (uint64_t(1) << e) - 1;
    digits &= before;
    slashes &= before;
    // eight digits in a row, where a number is too long
    uint64_t long_runs = digits & digits >> 1;
    long_runs &= long_runs >> 2;
    long_runs &= long_runs >> 4;
    if (digits == 0 || long_runs != 0 || (digits | slashes | (blanks & before)) != before ||
        !at_line_end(text + e))
        return 0;
    const uint64_t starts = (digits & ~(digits << 1)) | at_once::PAST;
    const uint64_t stops = ((digits << 1) & ~digits) | at_once::PAST;
    // the form of the first vertex, which the others must have
    const unsigned stop0 = at_once::lowest(stops), stop1 = at_once::lowest(stops & (stops - 1));
    int count;
    if (text[stop0] != '/') {
        count = at_once::read_form<1, false>(text, starts, stops, digits, slashes, take);
        *any_vt = *any_vn = false;
    } else if (text[stop0 + 1] == '/') {
        count = at_once::read_form<2, true>(text, starts, stops, digits, slashes, take);
        *any_vt = false;
        *any_vn = true;
    } else if (stop1 > e || text[stop1] != '/') {
        count = at_once::read_form<2, false>(text, starts, stops, digits, slashes, take);
        *any_vt = true;
        *any_vn = false;
    } else {
        count = at_once::read_form<3, false>(text, starts, stops, digits, slashes, take);
        *any_vt = *any_vn = true;
    }
    *end = text + e;
    return count;
#else
    (void)text, (void)end, (void)any_vt, (void)any_vn, (void)take;
    return 0;
#endif
}

}  // namespace wave

#endif
