// The ASCII form of the scene. The node writers (iv_ops.cpp) say which nodes and fields they
// write, each piece given as its text in the ASCII scene, and an encoder turns that into bytes:
// this one writes the texts as they are and formats the numbers straight into the output buffer
// (scene_output.h). BINARY_ENCODER (binary_encoder.h) takes the same calls. Every call is inline,
// so that a scene writer made for one encoder pays for nothing of the other.
#ifndef IV_ASCII_ENCODER_H
#define IV_ASCII_ENCODER_H

#include <cstdint>
#include <cstring>

#include "iv/number_format.h"
#include "iv/scene_output.h"

namespace iv {

struct ASCII_ENCODER {
    // The file's first line.
    void header() { out_lit("#Inventor V2.0 ascii\n\n"); }

    // Text of the ASCII scene alone: comments, line ends, separators between list entries.
    void text(const char *s) { out_str(s); }

    // The name of the next node, already a valid Inventor name: "DEF name\n".
    void def(const char *name, size_t len)
    {
        out_lit("DEF ");
        out_bytes(name, len);
        out_lit("\n");
    }

    // Whether a DEF name waits for the node it names (never: the ASCII DEF line stands alone),
    // and the mark of an open node some of whose children are written by another encoder.
    bool def_pending() const { return false; }
    void children_elsewhere() {}

    // A node, opened by its text ("\tMaterial { \n", whose first word is the node's type) and
    // closed by its closing text. num_fields is the number of fields written between them.
    void begin_node(const char *opening, int /*num_fields*/) { out_str(opening); }
    void end_node(const char *closing) { out_str(closing); }

    // A node with children and no fields (Separator, Group). children is their number, or a
    // function that returns it, called only by an encoder that needs it.
    template <class COUNT>
    void begin_group(const char *opening, COUNT /*children*/)
    {
        out_str(opening);
    }
    void end_group(const char *closing) { out_str(closing); }

    // A field, opened by its text ("\t\tdiffuseColor ", whose first word is the field's name),
    // then its values, then the closing text. A field of several values says their number with
    // list (a number, or a function that returns it) before the first; a field of one value
    // that is not a list does not call list. An ignored field (" ~") is closed with
    // end_ignored_field.
    void field(const char *opening) { out_str(opening); }
    template <class COUNT>
    void list(COUNT /*values*/)
    {
    }
    void end_field(const char *closing) { out_str(closing); }
    void end_ignored_field(const char *closing) { out_str(closing); }

    // Values.
    void enum_value(const char *name) { out_str(name); }
    void integer(int value) { out_commit(fmt_int(out_reserve(11), value)); }
    // "%f"
    void number(float value) { out_commit(fmt_fixed(out_reserve(FLOAT_ROOM), value, 0)); }
    // "%f %f %f"; the components of a colour are mostly below ten
    void color(const float rgb[3])
    {
        char *p = out_reserve(3 * FLOAT_ROOM + 2);
        if (char *end = fmt_unit_fields(p, fixed4(rgb[0], rgb[1], rgb[2], 0))) {
            out_commit(end);
            return;
        }
        p = fmt_fixed(p, rgb[0], 0);
        *p++ = ' ';
        p = fmt_fixed(p, rgb[1], 0);
        *p++ = ' ';
        p = fmt_fixed(p, rgb[2], 0);
        out_commit(p);
    }
    // Numbers of the scene's fixed text ("0.003 0.057 0.400"), written as they stand.
    void literal(const char *numbers) { out_str(numbers); }

    // A string in double quotes; a double quote inside is escaped, every other byte kept.
    void string_value(const char *s, size_t len)
    {
        out_lit("\"");
        const char *end = s + len;
        while (s < end) {
            const char *quote = static_cast<const char *>(std::memchr(s, '"', size_t(end - s)));
            out_bytes(s, quote ? size_t(quote - s) : size_t(end - s));
            if (!quote)
                break;
            out_lit("\\\"");
            s = quote + 1;
        }
        out_lit("\"");
    }

    // The entries of the long lists, one line each, every entry ending with a comma.
    static constexpr size_t ENTRY_LINE_ROOM = 3 * FLOAT_ROOM + 8;

    // The lines of numbers whose fields all have the same shape are written field by field at
    // their fixed places, the digits of all of them split together.

    // "\t%10.6f %10.6f,\n" and "\t%10.6f %10.6f %10.6f,\n" of numbers that all fit ten bytes;
    // null, with nothing written, for other numbers.
    template <int N>
    static char *fmt_ten_line(char *p, const FIXED4 &line)
    {
#if IV_VECTOR_LANES
        auto put_fields = [p](const TEN_FIELDS &fields) {
            for (int k = 0; k < N; k++)
                put_ten_field(p + 1 + 11 * k, fields, k);
        };
        if (line.unit) {
            put_fields(ten_unit_fields(line));
        } else if (line.ten) {
            put_fields(ten_fields(line));
#else
        uint64_t digits[4];
        if (line.unit) {
            split_digits8x4(line.millionths, digits);
            for (int k = 0; k < N; k++)
                put_fixed_ten_unit(p + 1 + 11 * k, line.negative >> k & 1, digits[k]);
        } else if (line.ten) {
            split_digits8x4(lanes_mod_1e8(line.millionths), digits);
            uint32_t millionths[4];
            store_lanes4(millionths, line.millionths);
            for (int k = 0; k < N; k++)
                put_fixed_ten(p + 1 + 11 * k, line.negative >> k & 1, millionths[k], digits[k]);
#endif
        } else {
            return nullptr;
        }
        p[0] = '\t';
        for (int k = 1; k < N; k++)
            p[11 * k] = ' ';
        p[11 * N] = ',';
        p[11 * N + 1] = '\n';
        return p + 11 * N + 2;
    }

    // "\t%10.6f %10.6f %10.6f,\n"
    static char *fmt_point(char *p, float x, float y, float z)
    {
        if (char *end = fmt_ten_line<3>(p, fixed4(x, y, z, 0)))
            return end;
        *p++ = '\t';
        p = fmt_fixed(p, x, 10);
        *p++ = ' ';
        p = fmt_fixed(p, y, 10);
        *p++ = ' ';
        p = fmt_fixed(p, z, 10);
        *p++ = ',';
        *p++ = '\n';
        return p;
    }
    // "\t%10.6f %10.6f,\n"; texture coordinates are mostly below ten
    static char *fmt_point(char *p, float u, float v)
    {
        if (char *end = fmt_ten_line<2>(p, fixed4(u, v, 0, 0)))
            return end;
        *p++ = '\t';
        p = fmt_fixed<true>(p, u, 10);
        *p++ = ' ';
        p = fmt_fixed<true>(p, v, 10);
        *p++ = ',';
        *p++ = '\n';
        return p;
    }
    // "%f %f %f" of numbers whose whole parts have one digit, and a blank after it; null, with
    // nothing written, for other numbers.
    static char *fmt_unit_fields(char *p, const FIXED4 &line)
    {
        if (!line.unit)
            return nullptr;
#if IV_VECTOR_LANES
        __m128i digits[2];
        split_digits8x4(line.millionths, digits[0], digits[1]);
        const __m128i words[2] = {unit_words(digits[0]), unit_words(digits[1])};
        for (int k = 0; k < 3; k++) {
            *p = '-';
            p += line.negative >> k & 1;
            put_half(p, words[k / 2], k % 2);
            p += 8;
            *p++ = ' ';
        }
#else
        uint64_t digits[4];
        split_digits8x4(line.millionths, digits);
        for (int k = 0; k < 3; k++) {
            p = put_fixed_unit(p, line.negative >> k & 1, digits[k]);
            *p++ = ' ';
        }
#endif
        return p - 1;
    }

    // "\t%f %f %f,\n"; the components of a unit vector are below ten
    static char *fmt_vector(char *p, float x, float y, float z)
    {
        if (char *end = fmt_unit_fields(p + 1, fixed4(x, y, z, 0))) {
            p[0] = '\t';
            end[0] = ',';
            end[1] = '\n';
            return end + 2;
        }
        *p++ = '\t';
        p = fmt_fixed<true>(p, x, 0);
        *p++ = ' ';
        p = fmt_fixed<true>(p, y, 0);
        *p++ = ' ';
        p = fmt_fixed<true>(p, z, 0);
        *p++ = ',';
        *p++ = '\n';
        return p;
    }
    void point_entry(float x, float y, float z)
    {
        out_commit(fmt_point(out_reserve(ENTRY_LINE_ROOM), x, y, z));
    }
    void point_entry(float u, float v) { out_commit(fmt_point(out_reserve(ENTRY_LINE_ROOM), u, v)); }
    void vector_entry(float x, float y, float z)
    {
        out_commit(fmt_vector(out_reserve(ENTRY_LINE_ROOM), x, y, z));
    }

    // One entry, " %d,"; p must have ENTRY_ROOM bytes.
    static constexpr size_t ENTRY_ROOM = 13;  // " -2147483648,"
    static char *fmt_entry(char *p, int value)
    {
        *p++ = ' ';
        p = fmt_int(p, value);
        *p++ = ',';
        return p;
    }

    // Entries written per check for room; polygons are far shorter, but their size is the
    // caller's.
    static constexpr int32_t ENTRIES_PER_RESERVE = 1024;

    // One polygon's line of an index list: "\t\t", the entry index(k) of each of its n vertices
    // and " -1,\n". The room for the whole line is made once.
    template <class INDEX>
    void index_line(int32_t n, INDEX index)
    {
        if (n == 3 && short_index_line<3>(index))
            return;
        if (n == 4 && short_index_line<4>(index))
            return;
        long_index_line(n, index);
    }

    // The other index lines; out of line, so that the writers of the short ones stay small.
    template <class INDEX>
    [[gnu::noinline]] void long_index_line(int32_t n, INDEX index)
    {
        int32_t k = 0;
        do {
            const int32_t part_end = n - k > ENTRIES_PER_RESERVE ? k + ENTRIES_PER_RESERVE : n;
            char *p = out_reserve(2 + size_t(part_end - k) * ENTRY_ROOM + 5);
            if (k == 0) {
                *p++ = '\t';
                *p++ = '\t';
            }
            for (; k < part_end; k++)
                p = fmt_entry(p, index(k));
            if (k >= n) {
                std::memcpy(p, " -1,\n", 5);
                p += 5;
            }
            out_commit(p);
        } while (k < n);
    }

    // The line of a triangle or a quad whose indices are below 10^8, with one check for room;
    // false, with nothing written, for other indices.
    static constexpr size_t SHORT_LINE_ROOM = 2 + 4 * 10 + 5 + 8;
    template <int N, class INDEX>
    static bool short_index_line(INDEX index)
    {
        uint32_t v[4] = {};
        for (int k = 0; k < N; k++)
            v[k] = uint32_t(index(k));
        const LANES4 lanes = lanes4(v[0], v[1], v[2], v[3]);
        if (!all_below_1e8(lanes))
            return false;
        uint64_t digits[4];
        split_digits8x4(lanes, digits);
        char *p = out_reserve(SHORT_LINE_ROOM);
        *p++ = '\t';
        *p++ = '\t';
        for (int k = 0; k < N; k++) {
            *p++ = ' ';
            const size_t zeros = size_t(leading_zeros8(digits[k]));
            put_bytes8(p, (digits[k] | ASCII_ZEROS) >> (8 * zeros));
            p += 8 - zeros;
            *p++ = ',';
        }
        std::memcpy(p, " -1,\n", 5);
        out_commit(p + 5);
        return true;
    }

    // An index line whose n entries are all value. A polygon's face normal mostly follows the
    // last polygon's, so the last short line is kept: the line of the same value is the same,
    // and that of the next value is the same with its last digits one higher, unless they are
    // 9s. Other short lines are formatted with the entry in one word.
    void repeated_index_line(int32_t n, int value)
    {
        if (n == last_repeated.n && n > 0 && uint32_t(value) - last_repeated.value <= 1 &&
            (value == int(last_repeated.value) || last_repeated.last_digit < 9)) {
            if (value != int(last_repeated.value)) {
                last_repeated.value++;
                last_repeated.last_digit++;
                for (int j = 0; j < REPEATED_WORDS; j++)
                    last_repeated.words[j] += last_repeated.ones[j];
            }
            put_last_repeated();
            return;
        }
        new_repeated_index_line(n, value);
    }

    // A repeated line that the last one does not give; out of line, so that the writers of
    // the lines it gives stay small.
    [[gnu::noinline]] void new_repeated_index_line(int32_t n, int value)
    {
        if (uint32_t(n) - 1 >= uint32_t(ENTRIES_PER_RESERVE) ||
            uint32_t(value) >= SHORT_REPEATED) {
            long_repeated_index_line(n, value);
            return;
        }
        if (n > SHORT_REPEATED_ENTRIES) {
            char *p = out_reserve(2 + size_t(n) * ENTRY_ROOM + 5 + 8);
            out_commit(fmt_short_repeated_line(p, n, uint32_t(value)));
            return;
        }
        keep_repeated_line(n, uint32_t(value));
        put_last_repeated();
    }

    // "\t\t %d, ... -1,\n" of n entries of a value below SHORT_REPEATED; p must have room for
    // the line and 8 bytes more. The entry " %d" is one word, the blank in its lowest byte,
    // stored for each entry and followed by the comma.
    static constexpr uint32_t SHORT_REPEATED = 10000000;
    static char *fmt_short_repeated_line(char *p, int32_t n, uint32_t value)
    {
        const uint64_t digits = split_digits8(value);
        const int zeros = leading_zeros8(digits);  // one at least
        const uint64_t entry = ' ' | ((digits | ASCII_ZEROS) >> (8 * zeros)) << 8;
        const size_t len = size_t(9 - zeros);
        *p++ = '\t';
        *p++ = '\t';
        for (int32_t k = 0; k < n; k++) {
            put_bytes8(p, entry);
            p[len] = ',';
            p += len + 1;
        }
        std::memcpy(p, " -1,\n", 5);
        return p + 5;
    }

    // The last short line of one value, of at most SHORT_REPEATED_ENTRIES entries, as words in
    // the order of its bytes, with the words that add one to the last digit of each entry (a
    // digit below 9 and its one stay within their byte).
    static constexpr int32_t SHORT_REPEATED_ENTRIES = 4;
    static constexpr int REPEATED_WORDS = 6;  // "\t\t 9999999, 9999999, 9999999, 9999999, -1,\n"
    struct REPEATED_LINE {
        uint64_t words[REPEATED_WORDS];
        uint64_t ones[REPEATED_WORDS];
        uint32_t value = 0;
        int32_t n = 0;  // none kept
        uint32_t last_digit = 0;
        size_t len = 0;
    };
    REPEATED_LINE last_repeated;

    void put_last_repeated()
    {
        char *p = out_reserve(sizeof last_repeated.words);
        std::memcpy(p, last_repeated.words, sizeof last_repeated.words);
        out_commit(p + last_repeated.len);
    }

    void keep_repeated_line(int32_t n, uint32_t value)
    {
        char line[sizeof last_repeated.words + 8] = {};
        char ones[sizeof last_repeated.ones] = {};
        const size_t len = size_t(fmt_short_repeated_line(line, n, value) - line);
        const size_t entry = (len - 7) / size_t(n);  // " %d,"
        for (int32_t k = 0; k < n; k++)
            ones[2 + size_t(k) * entry + entry - 2] = 1;
        std::memcpy(last_repeated.words, line, sizeof last_repeated.words);
        std::memcpy(last_repeated.ones, ones, sizeof last_repeated.ones);
        last_repeated.value = value;
        last_repeated.n = n;
        last_repeated.last_digit = value % 10;
        last_repeated.len = len;
    }

    // The other lines of one value: negative ones, those of eight digits or more, and lines of
    // no entries or of more than one check for room covers.
    void long_repeated_index_line(int32_t n, int value)
    {
        char entry[16];
        const size_t len = size_t(fmt_entry(entry, value) - entry);
        int32_t k = 0;
        do {
            const int32_t part_end = n - k > ENTRIES_PER_RESERVE ? k + ENTRIES_PER_RESERVE : n;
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
            if (k >= n) {
                std::memcpy(p, " -1,\n", 5);
                p += 5;
            }
            out_commit(p);
        } while (k < n);
    }

    // A list line of one entry: "\t\t %d,\n".
    void index_entry_line(int value)
    {
        char *p = out_reserve(2 + ENTRY_ROOM + 1);
        *p++ = '\t';
        *p++ = '\t';
        p = fmt_entry(p, value);
        *p++ = '\n';
        out_commit(p);
    }
};

}  // namespace iv

#endif
