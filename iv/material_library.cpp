// The material library lookup: which libraries describe the materials that the OBJ file used,
// read into the object before the scene is written. The libraries read are remembered, for the
// texture images and so that the scene never replaces one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>
#include <sys/stat.h>

#include "iv/iv.h"
#include "iv/material_library.h"
#include "wave/wave.h"

namespace iv {

using namespace pdms;

// The libraries that the lookup of this run handed to the MTL reader, in the order read: like
// the OBJ input, files that the scene must never replace. The texture images of a material are
// looked for beside the library that defined it.
struct LIBRARY_READ {
    std::string path;
    bool        known;  // dev and ino are the file's
    dev_t       dev;
    ino_t       ino;
};
static std::vector<LIBRARY_READ> libraries_read;
static std::unordered_map<const char *, size_t> library_of_map;  // a map's file name: its library

bool is_material_library(const struct stat &st)
{
    for (const LIBRARY_READ &library : libraries_read)
        if (library.known && library.dev == st.st_dev && library.ino == st.st_ino)
            return true;
    return false;
}

const char *mtl_library_path() { return libraries_read.empty() ? nullptr : libraries_read[0].path.c_str(); }

int num_mtl_libraries_read() { return int(libraries_read.size()); }

const char *mtl_library_read(int i) { return libraries_read[size_t(i)].path.c_str(); }

const char *mtl_library_of_map(const char *map_file)
{
    auto at = library_of_map.find(map_file);
    return at == library_of_map.end() ? nullptr : libraries_read[at->second].path.c_str();
}

// Reads each library in turn into obj: the total of their definitions, or -1 when none could
// be read.
static int read_libraries(OBJECT *obj, const std::vector<std::string> &paths)
{
    std::vector<int> library_of_entry;  // the library whose definition each entry holds; -1: none
    int total = 0;
    bool any = false;
    for (const std::string &path : paths) {
        struct stat st;
        const bool known = stat(path.c_str(), &st) == 0;
        libraries_read.push_back({path, known, known ? st.st_dev : 0, known ? st.st_ino : 0});
        const int result = wave::rd_wave_mtl(obj, path.c_str());
        if (result < 0)
            continue;
        any = true;
        total += result;
        int count;
        const int32_t *entries = wave::mtl_entries_defined(&count);
        library_of_entry.resize(obj->num_materials, -1);
        for (int k = 0; k < count; k++)
            if (uint32_t(entries[k]) < obj->num_materials)
                library_of_entry[size_t(entries[k])] = int(libraries_read.size() - 1);
    }
    for (size_t e = 0; e < library_of_entry.size(); e++) {
        if (library_of_entry[e] < 0)
            continue;
        const MATERIAL &m = obj->materials[e];
        for (int32_t i = 0; i < m.num_maps && m.maps; i++)
            if (m.maps[i].filename)
                library_of_map[m.maps[i].filename] = size_t(library_of_entry[e]);
    }
    return any ? total : -1;
}

int rd_mtl4iv(OBJECT *obj, const char *obj_path)
{
    const bool verbose = pdms_verbose >= 1;
    libraries_read.clear();
    library_of_map.clear();
    if (obj->num_materials == 0) {
        if (verbose)
            std::fputs("\nINFO: no materials defined in file\n\n", stderr);
        return 0;
    }

    // every library that the OBJ file names and the lookup finds, in the order named
    int count;
    const char *const *named = wave::mtl_libraries(obj, &count);
    std::vector<std::string> found;
    for (int i = 0; i < count; i++) {
        std::string candidate = wave::locate_mtl_library(named[i], obj_path);
        if (wave::mtl_library_readable(candidate.c_str())) {
            found.push_back(std::move(candidate));
        } else if (pdms_failure_reported()) {
            std::fprintf(stderr, "material library defined in file <%s>", named[i]);
            std::fputs("could not be opened\n", stderr);
        }
    }
    if (count == 0 && verbose)
        std::fputs("No material library defined in file\n", stderr);

    if (!found.empty()) {
        if (verbose)
            std::fputs("Using mtllib (material library) defined in file\n", stderr);
    } else {
        if (verbose)
            std::fputs("Checking WF_MTL_LIB environment variable\n", stderr);
        const char *env = std::getenv("WF_MTL_LIB");
        if (env) {
            if (wave::mtl_library_readable(env)) {
                if (verbose)
                    std::fputs("Using the environment variable for the material file name\n",
                               stderr);
                found.push_back(env);
            } else if (verbose) {
                std::fprintf(stderr, "WARNING: WF_MTL_LIB was defined as <%s>", env);
                std::fputs("but could not be found or had access denied\n", stderr);
            }
        }
    }
    if (!found.empty())
        return read_libraries(obj, found);

    // Without a library every material keeps its plain default colours: said unless quiet.
    if (pdms_failure_reported()) {
        std::fputs("WARNING: NO MATERIAL LIBRARY FOUND\n", stderr);
        std::fputs(" IF YOU WANT TO USE MATERIALS, PLEASE SET THE\n", stderr);
        std::fputs(" WF_MTL_LIB ENVIRONMENT VARIABLE TO POINT TO ONE\n", stderr);
    }
    return 0;
}

}  // namespace iv
