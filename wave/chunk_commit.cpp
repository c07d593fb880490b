// The parallel reading's commit loop: the statements that the workers of chunk_reader.cpp
// prepared are added to the object in file order, through the same store adds and the same
// element tail as the one-pass reading; every other line goes to the reading run's dispatcher.
#include <cstdint>
#include <cstdio>

#include "wave/chunk_reader.h"
#include "wave/obj_reader.h"

namespace wave {

using namespace pdms;

static void commit_face(const PREPARED &s, const int32_t *refs);
static const PREPARED *commit_faces(const PREPARED *s, const PREPARED *end, const int32_t *refs, uint64_t line_base);

void read_chunks(FILE *fp, const char *path, int workers)
{
    struct OPEN_READER {  // stopped however the run ends
        CHUNK_READER *r;
        ~OPEN_READER() { chunk_reader_close(r); }
    } open{chunk_reader_open(fp, workers)};
    CHUNK_READER *r = open.r;
    if (!r) {
        read_lines(fp, path);
        return;
    }
    const int first_line = curr_line;
    uint64_t base = 0;  // lines of the chunks before
    bool no_memory = false;
    while (CHUNK *c = chunk_reader_next(r)) {
        if (c->out_of_memory) {
            no_memory = true;
            break;
        }
        const int32_t *refs = c->refs.data();
        const PREPARED *next = c->statements.data(), *const end = next + c->statements.size();
        while (next != end) {
            if (next->kind == PREPARED_FACE && pdms_verbose < 3) {
                next = commit_faces(next, end, refs, first_line + base);
                continue;
            }
            const PREPARED &s = *next++;
            curr_line = int(first_line + base + s.line);
            switch (s.kind) {
            case PREPARED_VERTEX: {
                const VERTEX vert{s.xyzw[0], s.xyzw[1], s.xyzw[2], s.xyzw[3],
                                  curr_material, curr_group, curr_vflags};
                if (!add_vert(wave, &vert))
                    out_of_memory();
                break;
            }
            case PREPARED_TVERTEX: {
                const TVERTEX tvert{s.xyzw[0], s.xyzw[1], s.xyzw[2]};
                if (!add_tvert(wave, &tvert))
                    out_of_memory();
                break;
            }
            case PREPARED_NORMAL: {
                const VECTOR normal{s.xyzw[0], s.xyzw[1], s.xyzw[2]};
                if (!add_normal(wave, &normal))
                    out_of_memory();
                break;
            }
            case PREPARED_FACE:
                commit_face(s, refs + s.at.offset);
                break;
            default:
                buff = c->text + s.at.offset;
                dispatch();
                break;
            }
        }
        base += c->lines;
        if (c->input_end >= 0)
            input_taken.store(c->input_end, std::memory_order_relaxed);
        chunk_reader_release(r, c);
    }
    curr_line = int(first_line + base);
    buff = nullptr;
    if (const int error = chunk_reader_read_error(r))
        input_failed(path, error);
    if (no_memory || chunk_reader_out_of_memory(r))
        out_of_memory();
}

// The 0-based index of a worker's reference r into a table of count entries: table_index of
// a whole number, in one pass without branches.
static inline int32_t face_index(int32_t r, uint32_t count, uint32_t *outside)
{
    const int64_t index = r < 0 ? int64_t(count) + r : int64_t(r) - 1;
    *outside |= uint32_t(uint64_t(index) >= count);
    return index > INT32_MAX ? -1 : int32_t(index);
}

// The faces from s on up to the first other statement, each as commit_face adds it; they all
// have the attributes as they stand, and the tables do not grow between them. Returns the
// statement after them.
static const PREPARED *commit_faces(const PREPARED *s, const PREPARED *end, const int32_t *refs, uint64_t line_base)
{
    const ELEMENT &e = polygon_attributes();
    POLY_DATA *data = e.poly;
    const uint32_t num_verts = wave->num_verts, num_tverts = wave->num_tverts, num_norms = wave->num_norms;
    uint32_t outside = 0;
    for (; s != end && s->kind == PREPARED_FACE; s++) {
        const int32_t n = int32_t(s->at.nverts);
        const int32_t *from = refs + s->at.offset;
        outside = 0;
        // most faces are triangles: their lists converted without a loop
        auto convert = [n, &outside](int32_t *list, const int32_t *list_from, uint32_t count) {
            if (n == 3)
                for (int32_t k = 0; k < 3; k++) list[k] = face_index(list_from[k], count, &outside);
            else
                for (int32_t k = 0; k < n; k++) list[k] = face_index(list_from[k], count, &outside);
        };
        convert(rdwave_vlist, from, num_verts);
        from += n;
        if (s->tex_used) {
            convert(rdwave_tvlist, from, num_tverts);
            from += n;
        }
        if (s->norm_used)
            convert(rdwave_nlist, from, num_norms);
        data->nverts = n;
        data->tvlist = s->tex_used ? rdwave_tvlist : nullptr;
        data->nlist = s->norm_used ? rdwave_nlist : nullptr;
        data->flags = s->norm_used ? POLY_VNORMALS : 0;
        const uint32_t index = wave->num_elems;
        if (!add_polygon_element(wave, &e, data)) [[unlikely]] {
            curr_line = int(line_base + s->line);
            out_of_memory();
        }
        if (outside) [[unlikely]] {
            curr_line = int(line_base + s->line);
            if (!note_unchecked(index, curr_line))
                out_of_memory();
        }
    }
    curr_line = int(line_base + s[-1].line);
    index_outside = outside;
    return s;
}

// A face a worker read: its references converted against the tables as they stand, as
// ld_elems does.
static void commit_face(const PREPARED &s, const int32_t *refs)
{
    const int32_t n = int32_t(s.at.nverts);
    bool outside = false;
    for (int32_t k = 0; k < n; k++)
        rdwave_vlist[k] = table_index(refs[k], INT_OK, wave->num_verts, &outside);
    refs += n;
    if (s.tex_used) {
        for (int32_t k = 0; k < n; k++)
            rdwave_tvlist[k] = table_index(refs[k], INT_OK, wave->num_tverts, &outside);
        refs += n;
    }
    if (s.norm_used)
        for (int32_t k = 0; k < n; k++)
            rdwave_nlist[k] = table_index(refs[k], INT_OK, wave->num_norms, &outside);
    index_outside = outside;
    add_wave_element(ELM_POLYGON, n, s.tex_used, s.norm_used);
}

}  // namespace wave
