// What the fuzz targets share. A fatal input error of the readers returns to the harness as an
// exception instead of ending the process, and every input ends with free_pdms, so nothing of
// one input survives into the next.
#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "iv/iv.h"
#include "pdms/pdms.h"
#include "wave/wave.h"

namespace fuzz {

struct READ_END {  // a reader gave up on the input through rd_exit
    int status;
};

[[noreturn]] inline void throw_read_end(int status)
{
    throw READ_END{status};
}

// Messages are written as with -v, so that their formatting is fuzzed too; the library
// variables of the environment play no part.
inline void setup_harness()
{
    unsetenv("WF_MTL_LIB");
    unsetenv("WF_MAP_LIB");
    wave::set_rd_exit_handler(throw_read_end);
    pdms::pdms_verbose = 1;
}

// The input bytes as a read-only stream; fmemopen never writes in mode "r".
inline FILE *open_bytes(const uint8_t *data, size_t size)
{
    FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!fp) {
        std::perror("fmemopen");
        std::abort();
    }
    return fp;
}

// A number the input determines (FNV-1a), to choose among variants of a run.
inline uint32_t input_hash(const uint8_t *data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

[[noreturn]] inline void model_fault(const char *what, uint32_t elem)
{
    std::fprintf(stderr, "fuzz: element %u: %s\n", elem, what);
    std::abort();
}

inline bool in_table(const int32_t *list, int32_t count, uint32_t size)
{
    for (int32_t k = 0; k < count; k++)
        if (list[k] < 0 || uint32_t(list[k]) >= size)
            return false;
    return true;
}

// What a model the reader returned guarantees to the writer: every element names an existing
// group, material (or none) and texture (or none), and every polygon has 1 to MAX_VPE vertices
// whose references all lie in their tables.
inline void check_model(const pdms::OBJECT *obj)
{
    using namespace pdms;
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        if (e.type != ELM_POLYGON && e.type != ELM_LINE && e.type != ELM_POINT)
            model_fault("unknown type", i);
        if (e.group < 0 || uint32_t(e.group) >= obj->num_group_names)
            model_fault("group outside the table", i);
        if (e.material < -1 || (e.material >= 0 && uint32_t(e.material) >= obj->num_materials))
            model_fault("material outside the table", i);
        if (e.texture < -1 || (e.texture >= 0 && uint32_t(e.texture) >= obj->num_textures))
            model_fault("texture outside the table", i);
        if (e.type != ELM_POLYGON) {
            // a line or point keeps 1 to MAX_VPE vertices of the table beside the element
            const int32_t *vlist;
            const int32_t n = get_elm_verts(obj, i, &vlist);
            if (e.poly || n < 1 || n > MAX_VPE || !in_table(vlist, n, obj->num_verts))
                model_fault("line or point without 1 to MAX_VPE vertices of the table", i);
            continue;
        }
        const POLY_DATA *p = e.poly;
        if (!p || p->nverts < 1 || p->nverts > MAX_VPE || !p->vlist)
            model_fault("polygon without 1 to MAX_VPE vertices", i);
        if (!in_table(p->vlist, p->nverts, obj->num_verts))
            model_fault("vertex reference outside the table", i);
        if (p->tvlist && !in_table(p->tvlist, p->nverts, obj->num_tverts))
            model_fault("texture vertex reference outside the table", i);
        const int32_t normals = (p->flags & POLY_VNORMALS) ? p->nverts : 1;
        if ((p->flags & POLY_VNORMALS) && !p->nlist)
            model_fault("vertex normals without a list", i);
        if (p->nlist && !in_table(p->nlist, normals, obj->num_norms))
            model_fault("normal reference outside the table", i);
    }
}

// After the writer's normal pass every polygon has a normal.
inline void check_normals(const pdms::OBJECT *obj)
{
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const pdms::ELEMENT &e = obj->elems[i];
        if (e.type == pdms::ELM_POLYGON && !e.poly->nlist)
            model_fault("polygon without a normal after writing", i);
    }
    check_model(obj);
}

// The writer formats the scene in a buffer of a megabyte; models of the fuzzers' sizes write
// less than that. Some inputs are therefore read after this many "v 0 0 0" statements, whose
// Coordinate3 lines (35 bytes each) end `room` bytes before the buffer is full: the input's own
// part of the scene then meets the buffer's end at a point that varies from input to input.
inline size_t filler_vertices(size_t room)
{
    constexpr size_t WRITER_BUFFER = size_t(1) << 20;
    constexpr size_t SCENE_HEAD = 256;  // the scene's lines before the first point, about
    return room < WRITER_BUFFER - SCENE_HEAD ? (WRITER_BUFFER - SCENE_HEAD - room) / 35 : 0;
}

inline void append_filler_vertices(std::string *text, size_t count)
{
    for (size_t i = 0; i < count; i++)
        text->append("v 0 0 0\n");
}

// The four separation modes of the command line: default, -g, -m, -n; smooth as with -s; binary
// as with -b. Returns what wt_object_iv returned.
inline int write_scene(pdms::OBJECT *obj, uint32_t mode, const char *in_path, bool smooth = false,
                       const char *out_path = "/dev/null", bool binary = false)
{
    static const int separation[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    return iv::wt_object_iv(out_path, obj, separation[mode % 4][0], separation[mode % 4][1],
                            in_path, smooth, !wave::get_smth_stated(), binary);
}

}  // namespace fuzz

#endif
