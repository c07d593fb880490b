// A whole conversion on arbitrary bytes as the OBJ text: the reader, the library lookup, the MTL
// reader and the scene writer, in the separation mode that the input's hash picks, and with smooth
// shading when another bit of the hash says so. One input in sixteen follows filler vertices that
// bring its part of the scene to the end of the writer's buffer.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setup_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char in_path[] = "input.obj";
    const uint32_t hash = fuzz::input_hash(data, size);
    static std::string text;
    text.clear();
    if (hash % 16 == 0)
        fuzz::append_filler_vertices(&text, fuzz::filler_vertices((hash >> 4) % 262144));
    text.append(reinterpret_cast<const char *>(data), size);
    FILE *fp = fuzz::open_bytes(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    try {
        pdms::OBJECT *obj = wave::rd_obj_stream(fp, in_path);
        fuzz::check_model(obj);
        // A library name the input writes is looked up in the working directory only (run.sh
        // fills one with the libraries of the fixtures): a name such as /dev/stdin could read
        // forever. Without its mtllib the object has no list of libraries either.
        int count;
        const char *const *libraries = wave::mtl_libraries(obj, &count);
        bool elsewhere = false;
        for (int i = 0; i < count; i++)
            elsewhere = elsewhere || std::strchr(libraries[i], '/');
        if (elsewhere) {
            pdms::pdms_free(obj->mtllib);
            obj->mtllib = nullptr;
        }
        iv::rd_mtl4iv(obj, in_path);
        fuzz::check_model(obj);
        fuzz::write_scene(obj, hash >> 21, in_path, (hash >> 23) & 1);
        fuzz::check_normals(obj);
    } catch (const fuzz::READ_END &) {
        // the reader rejected the input: status 1 in the program
    }
    std::fclose(fp);
    pdms::free_pdms();
    return 0;
}
