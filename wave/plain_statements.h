// The plain forms of the frequent statements, read in one pass without the general reading's
// cases: the numbers of a vertex statement and the short forms of a face's references. Used on
// the reading thread by ld_elems and the block reading (element_refs.cpp, block_statements.cpp),
// and by the parallel reading's workers (chunk_parse.cpp).
#ifndef WAVE_PLAIN_STATEMENTS_H
#define WAVE_PLAIN_STATEMENTS_H

#include <cstdint>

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

}  // namespace wave

#endif
