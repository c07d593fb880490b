// A worker's part of the parallel reading: a chunk's logical lines, made exactly as the line
// reader makes them, and the frequent statements parsed into records. A statement is prepared
// only when its handler would take it without a message and without a look at the store; every
// other line goes to the handlers as it stands, so that they alone decide what it means.
#include <cstring>

#include "pdms/pdms.h"
#include "wave/chunk_reader.h"
#include "wave/numbers.h"
#include "wave/plain_statements.h"
#include "wave/wave.h"
#include "wave/words.h"

namespace wave {

using pdms::MAX_VPE;

static inline const char *skip_word(const char *s)
{
    return s + word_length(s);
}

// v and vn with three numbers and vt with one to three (the missing ones 0), none beyond single
// precision, and for v an optional weight, which keeps 1 when it is out of range: as the handler
// reads them. A v with a colour goes to the handler.
static bool prepare_vertex(const char *line, PREPARED *s)
{
    const char kind = line[1];
    if (kind == 'n')
        s->kind = PREPARED_NORMAL;
    else if (kind == 't')
        s->kind = PREPARED_TVERTEX;
    else if (is_blank(kind))
        s->kind = PREPARED_VERTEX;
    else
        return false;
    const char *p = skip_word(line);
    const int needed = s->kind == PREPARED_TVERTEX ? 1 : 3;
    s->xyzw[0] = s->xyzw[1] = s->xyzw[2] = 0.0f;
    for (int i = 0; i < 3; i++) {
        const char *word = skip_blanks(p);
        if (!*word) {
            if (i >= needed)
                break;
            return false;
        }
        const char *end;
        if (read_decimal<true>(word, &end, &s->xyzw[i]) == NUMBER_OVERFLOW)
            return false;
        p = skip_word(end);
    }
    s->xyzw[3] = 1.0f;
    if (s->kind == PREPARED_VERTEX) {
        const char *word = skip_blanks(p);
        const char *end;
        if (*word) {
            read_decimal<true>(word, &end, &s->xyzw[3]);
            // a sixth number makes the fourth to sixth a colour, which the handler keeps
            const char *sixth = skip_blanks(skip_word(skip_blanks(skip_word(end))));
            if (*sixth)
                return false;
        }
    }
    return true;
}

// The face's references in the short form, when every vertex or none has a texture vertex
// reference, and likewise a normal; 0 otherwise. IN_BLOCK: as read_short_refs.
template <bool IN_BLOCK>
static int32_t short_face(const char *text, const char **end, int32_t *v, int32_t *vt, int32_t *vn,
                          bool *some_vt, bool *some_vn)
{
    int32_t with_vt = 0, with_vn = 0;
    const int32_t count = read_short_refs<IN_BLOCK>(text, end, some_vt, some_vn,
                                                 [&](int k, uint32_t a, uint32_t b, uint32_t c) {
        v[k] = int32_t(a);
        vt[k] = int32_t(b);
        vn[k] = int32_t(c);
        with_vt += b != 0;
        with_vn += c != 0;
    });
    const bool uniform = (with_vt == 0 || with_vt == count) && (with_vn == 0 || with_vn == count);
    return uniform ? count : 0;
}

// The face's references read in general: their number, or -1 when one does not read as a
// 32-bit number, or when some but not all vertices have a texture vertex, or a normal.
static int32_t general_face(const char *p, int32_t *v, int32_t *vt, int32_t *vn, bool *some_vt, bool *some_vn)
{
    bool all_vt = true, all_vn = true;
    *some_vt = *some_vn = false;
    int32_t count = 0;
    for (;;) {
        const char *end;
        int64_t value;
        if (parse_int(p, &end, &value) == INT_RANGE)
            return -1;
        if (value == 0)
            break;  // no number, the end of the text, or the index 0
        p = end;
        int64_t t = 0, n = 0;
        bool has_vt = false, has_vn = false;
        if (*p == '/') {
            p++;
            if (*p != '/') {
                if (parse_int(p, &end, &t) != INT_OK)
                    return -1;
                has_vt = true;
                p = end;
            }
            if (*p == '/') {
                p++;
                if (parse_int(p, &end, &n) != INT_OK)
                    return -1;
                has_vn = true;
                p = end;
            }
        }
        if (count == MAX_VPE)
            return -1;
        v[count] = int32_t(value);
        vt[count] = int32_t(t);
        vn[count] = int32_t(n);
        count++;
        *some_vt |= has_vt;
        all_vt &= has_vt;
        *some_vn |= has_vn;
        all_vn &= has_vn;
    }
    return (*some_vt && !all_vt) || (*some_vn && !all_vn) ? -1 : count;
}

// The record of a face of count vertices with these references.
static void face_record(PREPARED *s, std::vector<int32_t> *refs, int32_t count, const int32_t *v,
                        const int32_t *vt, const int32_t *vn, bool some_vt, bool some_vn)
{
    s->kind = PREPARED_FACE;
    s->tex_used = some_vt;
    s->norm_used = some_vn;
    s->at.offset = refs->size();
    s->at.nverts = uint32_t(count);
    refs->insert(refs->end(), v, v + count);
    if (some_vt)
        refs->insert(refs->end(), vt, vt + count);
    if (some_vn)
        refs->insert(refs->end(), vn, vn + count);
}

// f with 1 to MAX_VPE vertices whose references all read as 32-bit numbers, and either all or
// none of them with a texture vertex, and likewise with a normal.
static bool prepare_face(const char *line, PREPARED *s, std::vector<int32_t> *refs)
{
    int32_t v[MAX_VPE], vt[MAX_VPE], vn[MAX_VPE];
    bool some_vt = false, some_vn = false;
    const char *end;
    int32_t count = short_face<false>(line + 2, &end, v, vt, vn, &some_vt, &some_vn);
    if (count == 0)
        count = general_face(line + 2, v, vt, vn, &some_vt, &some_vn);
    if (count <= 0)
        return false;
    face_record(s, refs, count, v, vt, vn, some_vt, some_vn);
    return true;
}

// The plain vertex statements and the short-form faces read where their line stands in the
// chunk, which ends at limit with a newline, before the line is looked for: prepared as
// prepare_line prepares them. Returns where the next line starts, or null for any other line.
static const char *prepare_in_place(CHUNK *chunk, const char *text, const char *limit, uint64_t line)
{
    PREPARED s;
    s.line = uint32_t(line);
    s.tex_used = s.norm_used = 0;
    const char *end = nullptr;
    if (text[0] == 'v') {
        char kind = ' ';
        end = read_plain_vertex(text, &kind, s.xyzw);
        s.kind = kind == 'n' ? PREPARED_NORMAL : kind == 't' ? PREPARED_TVERTEX : PREPARED_VERTEX;
        s.xyzw[3] = 1.0f;
    } else if (text[0] == 'f' && is_blank(text[1])) {
        int32_t v[MAX_VPE], vt[MAX_VPE], vn[MAX_VPE];
        bool some_vt = false, some_vn = false;
        const int32_t count = short_face<true>(text + 2, &end, v, vt, vn, &some_vt, &some_vn);
        const char *next = count ? next_line(end, limit) : nullptr;
        if (next) {
            face_record(&s, &chunk->refs, count, v, vt, vn, some_vt, some_vn);
            chunk->statements.push_back(s);
        }
        return next;
    }
    const char *next = end ? next_line(end, limit) : nullptr;
    if (next)
        chunk->statements.push_back(s);
    return next;
}

// One logical line, NUL-terminated in place, as the dispatcher would see it.
static void prepare_line(CHUNK *chunk, char *text, uint64_t line)
{
    const char *b = skip_blanks(text);
    if (*b == '\0' || *b == '#')
        return;  // no statement
    PREPARED s;
    s.line = uint32_t(line);
    s.tex_used = s.norm_used = 0;
    if (b[0] == 'v' && prepare_vertex(b, &s)) {
        chunk->statements.push_back(s);
        return;
    }
    if (b[0] == 'f' && is_blank(b[1]) && prepare_face(b, &s, &chunk->refs)) {
        chunk->statements.push_back(s);
        return;
    }
    s.kind = PREPARED_LINE;
    s.at.offset = uint64_t(b - chunk->text);
    s.at.nverts = 0;
    chunk->statements.push_back(s);
}

void prepare_chunk(CHUNK *chunk)
{
    chunk->statements.clear();
    chunk->refs.clear();
    char *const text = chunk->text;
    const size_t length = chunk->length;
    size_t p = 0;
    uint64_t lines = 0;
    text[length] = '\n';  // ends a scan in place at the chunk's end; its padding follows
    while (p < length) {
        if (const char *next = prepare_in_place(chunk, text + p, text + length, lines)) {
            p = size_t(next - text);
            lines++;
            continue;
        }
        // A line joined by backslashes is put together where it starts: every piece moves
        // towards the start, over the backslash and line end it follows.
        char *line = text + p;
        size_t len = 0;
        size_t segment = 0;  // where the current physical line starts in line
        for (;;) {
            char *start = text + p;
            auto *nl = static_cast<char *>(std::memchr(start, '\n', length - p));
            const size_t n = nl ? size_t(nl - start) : length - p;
            if (line + len != start)
                std::memmove(line + len, start, n);
            len += n;
            p += nl ? n + 1 : n;
            if (len > segment && line[len - 1] == '\r')
                len--;
            if (!nl || len == 0 || line[len - 1] != '\\')
                break;
            len--;
            segment = len;
            lines++;
            if (p == length)
                break;  // the input ended right after the join
        }
        line[len] = '\0';
        prepare_line(chunk, line, lines);
        lines++;
    }
    chunk->lines = lines;
}

}  // namespace wave
