// Arbitrary bytes as the material library of a small fixed model (mtl_model.obj), which names it
// and uses some of its materials: the bytes become fuzz.mtl beside a copy of the model in a
// directory of this process, and the conversion runs whole. For one input in sixteen the model
// starts with filler vertices that bring the materials to the end of the writer's buffer. Every
// other input is converted as with -t: the directory holds the images of fuzz/images/, which the
// maps may name, and the texture images are written there, beside an empty file that stands for
// the scene.
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fuzz/harness.h"
#include "iv/texture_images.h"

#ifndef MTL_MODEL
#error "MTL_MODEL names the model whose library is fuzzed"
#endif
#ifndef MTL_IMAGES
#error "MTL_IMAGES names the folder of the images the maps may name"
#endif

static std::string dir, model_path, filled_model_path, library_path, scene_path;
static std::string model_text;

[[noreturn]] static void harness_failed(const char *what)
{
    std::perror(what);
    std::abort();
}

static void write_file(const std::string &path, const void *bytes, size_t size)
{
    FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp || std::fwrite(bytes, 1, size, fp) != size || std::fclose(fp) != 0)
        harness_failed(path.c_str());
}

static void remove_scratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setup_harness();
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/meshport-fuzz-mtl-XXXXXX";
    if (!mkdtemp(pattern.data()))
        harness_failed(pattern.c_str());
    dir = pattern;
    model_path = dir + "/model.obj";
    filled_model_path = dir + "/filled.obj";
    library_path = dir + "/fuzz.mtl";
    scene_path = dir + "/scene.iv";
    write_file(scene_path, "", 0);
    std::error_code error;
    std::filesystem::copy(MTL_IMAGES, dir, error);
    if (error)
        harness_failed(MTL_IMAGES);

    FILE *model = std::fopen(MTL_MODEL, "rb");
    if (!model)
        harness_failed(MTL_MODEL);
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, model)) > 0;)
        model_text.append(block, n);
    std::fclose(model);
    write_file(model_path, model_text.data(), model_text.size());
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    write_file(library_path, data, size);
    const uint32_t hash = fuzz::input_hash(data, size);
    const char *path = model_path.c_str();
    if (hash % 16 == 0) {
        // the model's own lines first: its mtllib statement and comments stay at the top
        static std::string text;
        text = model_text;
        fuzz::append_filler_vertices(&text, fuzz::filler_vertices((hash >> 4) % 32768));
        write_file(filled_model_path, text.data(), text.size());
        path = filled_model_path.c_str();
    }
    try {
        pdms::OBJECT *obj = wave::rd_obj(path);
        iv::rd_mtl4iv(obj, path);
        fuzz::check_model(obj);
        const bool texture_images = hash & 0x100000;
        if (texture_images)
            iv::collect_texture_images();
        fuzz::write_scene(obj, hash >> 21, path);
        fuzz::check_normals(obj);
        if (texture_images)
            iv::wt_texture_images(scene_path.c_str(), path, library_path.c_str());
    } catch (const fuzz::READ_END &) {
        std::fputs("fuzz_mtl: the fixed model was not read\n", stderr);
        std::abort();
    }
    pdms::free_pdms();
    return 0;
}
