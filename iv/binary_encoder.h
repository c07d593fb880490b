// The binary form of the scene, as Coin and SGI's Open Inventor read "#Inventor V2.1 binary":
// the same node writers' calls as ASCII_ENCODER (ascii_encoder.h) take, written as 32-bit
// big-endian words. Numbers are the floats and integers themselves. A string is its length and
// its bytes, padded with zeros to a whole word. A node is its type name, a word of flags (2: it
// has children), a word with the number of fields that follow; a field is its name, its value
// (a list is its number of values, then the values) and a word of flags (1: ignored); a group
// ends with the number of its children, which follow it. Texts of the ASCII scene alone
// (comments, line ends) are dropped.
#ifndef IV_BINARY_ENCODER_H
#define IV_BINARY_ENCODER_H

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "iv/scene_output.h"

namespace iv {

// Coin reads no string longer than this from a binary scene; longer names and strings are cut
// at the last whole UTF-8 character within it.
constexpr size_t BINARY_STRING_MAX = 10 * 1024;

size_t binary_string_length(const char *s, size_t len);

// The numbers of a fixed text ("0.003 0.057 0.400"), as a reader of the ASCII scene takes them;
// writes their floats at p, which must have room for them, and returns the end.
char *put_literal_floats(char *p, const char *numbers);

// The type or field name of an opening text: its first word ("\tMaterial { \n": "Material").
void name_of_opening(const char *opening, const char **name, size_t *len);

struct BINARY_ENCODER {
    static constexpr uint32_t NODE_HAS_CHILDREN = 0x2;
    static constexpr uint32_t FIELD_IGNORED = 0x1;

    static void put_word(char *p, uint32_t w)
    {
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap32(w);
        std::memcpy(p, &w, 4);
    }
    static void put_float(char *p, float f) { put_word(p, std::bit_cast<uint32_t>(f)); }

    static void word(uint32_t w)
    {
        char *p = out_reserve(4);
        put_word(p, w);
        out_commit(p + 4);
    }

    static void string(const char *s, size_t len)
    {
        len = binary_string_length(s, len);
        word(uint32_t(len));
        out_bytes(s, len);
        char *p = out_reserve(4);
        std::memset(p, 0, 4);
        out_commit(p + (4 - len % 4) % 4);
    }

    template <class COUNT>
    static uint32_t count_of(COUNT count)
    {
        if constexpr (std::is_invocable_v<COUNT>)
            return uint32_t(count());
        else
            return uint32_t(count);
    }

    // The name of the next node, from def() until that node is opened.
    std::string def_name;
    bool has_def = false;

    void begin_type(const char *opening, uint32_t flags)
    {
        if (has_def) {
            string("DEF", 3);
            string(def_name.data(), def_name.size());
            has_def = false;
        }
        const char *name;
        size_t len;
        name_of_opening(opening, &name, &len);
        string(name, len);
        word(flags);
    }

#ifndef NDEBUG
    // What the writers announced for each open node, checked when it closes: the binary scene
    // cannot be read past a wrong number.
    // A node some of whose children another encoder wrote is not checked.
    struct LEVEL {
        uint32_t announced;
        uint32_t written;
        bool elsewhere;
    };
    std::vector<LEVEL> open;
    void opened(uint32_t announced)
    {
        if (!open.empty())
            open.back().written++;
        open.push_back({announced, 0, false});
    }
    void closed()
    {
        assert(!open.empty());
        assert(out_failed || open.back().elsewhere || open.back().written == open.back().announced);
        open.pop_back();
    }
    void wrote_field() { open.back().written++; }
    void children_elsewhere()
    {
        if (!open.empty())
            open.back().elsewhere = true;
    }
#else
    void opened(uint32_t) {}
    void closed() {}
    void wrote_field() {}
    void children_elsewhere() {}
#endif

    // A DEF name is written with the node it names, which may not have been opened yet.
    bool def_pending() const { return has_def; }

    void header() { out_lit("#Inventor V2.1 binary  \n"); }  // padded to a whole word
    void text(const char *) {}
    void def(const char *name, size_t len)
    {
        def_name.assign(name, len);
        has_def = true;
    }

    void begin_node(const char *opening, int num_fields)
    {
        opened(uint32_t(num_fields));
        begin_type(opening, 0);
        word(uint32_t(num_fields));
    }
    void end_node(const char *) { closed(); }

    template <class COUNT>
    void begin_group(const char *opening, COUNT children)
    {
        const uint32_t n = count_of(children);
        opened(n);
        begin_type(opening, NODE_HAS_CHILDREN);
        word(0);  // no fields
        word(n);
    }
    void end_group(const char *) { closed(); }

    void field(const char *opening)
    {
        wrote_field();
        const char *name;
        size_t len;
        name_of_opening(opening, &name, &len);
        string(name, len);
    }
    template <class COUNT>
    void list(COUNT values)
    {
        word(count_of(values));
    }
    void end_field(const char *) { word(0); }
    void end_ignored_field(const char *) { word(FIELD_IGNORED); }

    void enum_value(const char *name) { string(name, std::strlen(name)); }
    void integer(int value) { word(uint32_t(value)); }
    void number(float value) { word(std::bit_cast<uint32_t>(value)); }
    void color(const float rgb[3])
    {
        char *p = out_reserve(12);
        put_float(p, rgb[0]);
        put_float(p + 4, rgb[1]);
        put_float(p + 8, rgb[2]);
        out_commit(p + 12);
    }
    void literal(const char *numbers)
    {
        // each number of the text takes at least one byte and its separator
        char *p = out_reserve(4 * (std::strlen(numbers) + 1));
        out_commit(put_literal_floats(p, numbers));
    }
    void string_value(const char *s, size_t len) { string(s, len); }

    void point_entry(float x, float y, float z)
    {
        char *p = out_reserve(12);
        put_float(p, x);
        put_float(p + 4, y);
        put_float(p + 8, z);
        out_commit(p + 12);
    }
    void point_entry(float u, float v)
    {
        char *p = out_reserve(8);
        put_float(p, u);
        put_float(p + 4, v);
        out_commit(p + 8);
    }
    void vector_entry(float x, float y, float z) { point_entry(x, y, z); }

    static constexpr int32_t ENTRIES_PER_RESERVE = 1024;

    // The n entries index(k) and the -1 that ends the line.
    template <class INDEX>
    void index_line(int32_t n, INDEX index)
    {
        int32_t k = 0;
        do {
            const int32_t part_end = n - k > ENTRIES_PER_RESERVE ? k + ENTRIES_PER_RESERVE : n;
            char *p = out_reserve(size_t(part_end - k) * 4 + 4);
            for (; k < part_end; k++, p += 4)
                put_word(p, uint32_t(index(k)));
            if (k >= n) {
                put_word(p, uint32_t(-1));
                p += 4;
            }
            out_commit(p);
        } while (k < n);
    }
    void repeated_index_line(int32_t n, int value)
    {
        index_line(n, [value](int32_t) { return value; });
    }
    void index_entry_line(int value) { word(uint32_t(value)); }
};

}  // namespace iv

#endif
