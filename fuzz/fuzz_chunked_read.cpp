// The reading of large inputs in chunks on worker threads against the one-pass reading, on
// arbitrary bytes: with chunks of 1 to 64 bytes, whose ends fall anywhere (inside a number,
// between a backslash and its line end, inside a CR LF, inside a byte order mark), the object,
// every message at level 1 and the end of the run must be the same.
#include <string>

#include "fuzz/harness.h"
#include "wave/chunk_reader.h"

namespace {

template <typename T>
void append_bytes(std::string *text, const T *entries, size_t count)
{
    text->append(reinterpret_cast<const char *>(entries), count * sizeof(T));
}

// Everything the reader puts into an object, byte for byte.
std::string dump(const pdms::OBJECT *obj)
{
    using namespace pdms;
    std::string text;
    append_bytes(&text, &obj->num_verts, 1);
    append_bytes(&text, obj->verts, obj->num_verts);
    uint32_t num_colors = 0;
    const VERTEX_COLOR *colors = get_vert_colors(obj, &num_colors);
    append_bytes(&text, &num_colors, 1);
    append_bytes(&text, colors, num_colors);
    append_bytes(&text, &obj->num_tverts, 1);
    append_bytes(&text, obj->tverts, obj->num_tverts);
    append_bytes(&text, &obj->num_norms, 1);
    append_bytes(&text, obj->norms, obj->num_norms);
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        const int32_t fields[] = {e.type, e.material, e.texture, e.group, e.eflags, int32_t(e.rflags),
                                  e.text != nullptr, e.ll != nullptr, e.poly != nullptr};
        append_bytes(&text, fields, std::size(fields));
        const int32_t *vlist;
        const int32_t n = get_elm_verts(obj, i, &vlist);
        append_bytes(&text, &n, 1);
        append_bytes(&text, vlist, size_t(n));
        if (!e.poly)
            continue;
        const POLY_DATA *p = e.poly;
        const int32_t poly[] = {p->nverts, p->smth_grp, int32_t(p->flags), p->tvlist != nullptr, p->nlist != nullptr};
        append_bytes(&text, poly, std::size(poly));
        append_bytes(&text, p->vlist, size_t(p->nverts));
        if (p->tvlist)
            append_bytes(&text, p->tvlist, size_t(p->nverts));
        if (p->nlist)
            append_bytes(&text, p->nlist, size_t((p->flags & POLY_VNORMALS) ? p->nverts : 1));
    }
    for (uint32_t i = 0; i < obj->num_group_names; i++)
        text += std::string(obj->group_names[i]) + '\n';
    for (uint32_t i = 0; i < obj->num_materials; i++)
        text += std::string(obj->materials[i].name) + '\n';
    for (uint32_t i = 0; i < obj->num_textures; i++)
        text += std::string(obj->textures[i].name) + '\n';
    text += std::string(obj->name) + '\n';
    text += std::string(obj->mtllib ? obj->mtllib : "-") + '\n';
    text += std::string(obj->maplib ? obj->maplib : "-") + '\n';
    return text;
}

struct RUN {
    std::string model;     // dump of the object, empty when the run ended
    std::string messages;  // standard error
    int status = 0;        // of an ended run
};

RUN read_bytes(const uint8_t *data, size_t size)
{
    RUN run;
    char *messages = nullptr;
    size_t length = 0;
    FILE *captured = open_memstream(&messages, &length);
    if (!captured)
        std::abort();
    FILE *saved = stderr;
    stderr = captured;
    FILE *fp = fuzz::open_bytes(data, size);
    try {
        run.model = dump(wave::rd_obj_stream(fp, "input.obj"));
    } catch (const fuzz::READ_END &end) {
        run.status = end.status;
    }
    std::fclose(fp);
    stderr = saved;
    std::fclose(captured);
    run.messages.assign(messages, length);
    std::free(messages);
    pdms::free_pdms();
    return run;
}

[[noreturn]] void mismatch(const char *what, size_t chunk_size, int workers)
{
    std::fprintf(stderr, "fuzz_chunked_read: %s with chunks of %zu bytes and %d workers\n", what,
                 chunk_size, workers);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setup_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint32_t hash = fuzz::input_hash(data, size);
    const RUN one_pass = read_bytes(data, size);
    // the smallest chunks put an end at every byte; one more size that the input picks
    for (const size_t chunk_size : {size_t(1), size_t(2 + hash % 63)}) {
        const int workers = 1 + int((hash >> 8) % 3);
        wave::set_chunk_reading(chunk_size, workers);
        const RUN chunked = read_bytes(data, size);
        wave::set_chunk_reading(0, 0);
        if (chunked.status != one_pass.status)
            mismatch("a different end of the run", chunk_size, workers);
        if (chunked.messages != one_pass.messages)
            mismatch("different messages", chunk_size, workers);
        if (chunked.model != one_pass.model)
            mismatch("a different object", chunk_size, workers);
    }
    return 0;
}
