// The frequent statements of an OBJ file read straight from the line reader's block, in the one
// pass that finds their line's end: v, vt and vn with plain numbers, and f in the short forms of
// ld_block_elems. A line is taken here only when its handler would read it the same way without
// a message; any other line, and any line that the block cuts, goes through getline and the
// dispatcher, which alone decide what it means.
#include "wave/obj_reader.h"
#include "wave/plain_statements.h"

namespace wave {

// "v x y z", "vt u [v [w]]" and "vn x y z" whose numbers read fully within single precision
// and that nothing follows: as parse_vert takes them.
static const char *read_block_vertex(const char *text, const char *limit)
{
    char kind;
    float xyz[3];
    const char *end = read_plain_vertex(text, &kind, xyz);
    const char *next = end ? next_line(end, limit) : nullptr;
    if (next)
        add_wave_vertex(kind, xyz, 1.0f);
    return next;
}

// "f" and the references of a face in a short form: as parse_wave_element takes it.
static const char *read_block_face(const char *text, const char *limit)
{
    if (!is_blank(text[1]))
        return nullptr;
    const char *end;
    int tex_used, norm_used;
    const int nverts =
        ld_block_elems(text + 2, limit, &end, rdwave_vlist, rdwave_tvlist, rdwave_nlist, &tex_used, &norm_used);
    const char *next = nverts ? next_line(end, limit) : nullptr;
    if (next)
        add_wave_element(pdms::ELM_POLYGON, nverts, tex_used, norm_used);
    return next;
}

const char *read_block_statement(const char *text, const char *limit)
{
    if (text[0] == 'v')
        return read_block_vertex(text, limit);
    if (text[0] == 'f')
        return read_block_face(text, limit);
    return nullptr;
}

}  // namespace wave
