// The material library lookup: which library describes the materials that the OBJ file used,
// read into the object before the scene is written. The library read is remembered, for the
// texture images and so that the scene never replaces it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "iv/iv.h"
#include "iv/material_library.h"
#include "wave/wave.h"

namespace iv {

using namespace pdms;

// The material library that the lookup of this run handed to the MTL reader: like the OBJ
// input, a file that the scene must never replace.
static bool library_known = false;
static dev_t library_dev;
static ino_t library_ino;

bool is_material_library(const struct stat &st)
{
    return library_known && library_dev == st.st_dev && library_ino == st.st_ino;
}

static std::string library_path;  // the library rd_mtl4iv read, for the texture images

const char *mtl_library_path() { return library_path.empty() ? nullptr : library_path.c_str(); }

// A library is a regular file (or a link to one): a directory cannot be read, and a device or
// a pipe may never end.
static bool readable(const char *path)
{
    struct stat st;
    return access(path, R_OK) == 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// A relative library named in the OBJ file is looked for beside that file first, then as given.
// Returns the readable path, or the name as given when neither can be read.
static std::string locate_library(const char *mtllib, const char *obj_path)
{
    std::string given(mtllib);
    if (mtllib[0] == '/' || !obj_path)
        return given;
    // A name taken from WF_MTL_LIB when reading began is the user's, relative to here.
    const char *env = std::getenv("WF_MTL_LIB");
    if (env && std::strcmp(env, mtllib) == 0)
        return given;
    const char *slash = std::strrchr(obj_path, '/');
    if (!slash)
        return given;
    std::string beside = std::string(obj_path, size_t(slash - obj_path) + 1) + given;
    if (readable(beside.c_str()))
        return beside;
    return given;
}

int rd_mtl4iv(OBJECT *obj, const char *obj_path)
{
    const bool verbose = pdms_verbose >= 1;
    library_known = false;
    library_path.clear();
    if (obj->num_materials == 0) {
        if (verbose)
            std::fputs("\nINFO: no materials defined in file\n\n", stderr);
        return 0;
    }

    std::string candidate;
    bool have = false;
    if (obj->mtllib && obj->mtllib[0] != '\0') {
        candidate = locate_library(obj->mtllib, obj_path);
        have = true;
        if (!readable(candidate.c_str())) {
            if (pdms_failure_reported()) {
                std::fprintf(stderr, "material library defined in file <%s>", obj->mtllib);
                std::fputs("could not be opened\n", stderr);
            }
            have = false;
        }
    } else if (verbose) {
        std::fputs("No material library defined in file\n", stderr);
    }

    if (have) {
        if (verbose)
            std::fputs("Using mtllib (material library) defined in file\n", stderr);
    } else {
        if (verbose)
            std::fputs("Checking WF_MTL_LIB environment variable\n", stderr);
        const char *env = std::getenv("WF_MTL_LIB");
        if (env) {
            if (readable(env)) {
                if (verbose)
                    std::fputs("Using the environment variable for the material file name\n",
                               stderr);
                candidate = env;
                have = true;
            } else if (verbose) {
                std::fprintf(stderr, "WARNING: WF_MTL_LIB was defined as <%s>", env);
                std::fputs("but could not be found or had access denied\n", stderr);
            }
        }
    }

    if (have) {
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0) {
            library_known = true;
            library_dev = st.st_dev;
            library_ino = st.st_ino;
        }
        library_path = candidate;
        return wave::rd_wave_mtl(obj, candidate.c_str());
    }

    // Without a library every material keeps its plain default colours: said unless quiet.
    if (pdms_failure_reported()) {
        std::fputs("WARNING: NO MATERIAL LIBRARY FOUND\n", stderr);
        std::fputs(" IF YOU WANT TO USE MATERIALS, PLEASE SET THE\n", stderr);
        std::fputs(" WF_MTL_LIB ENVIRONMENT VARIABLE TO POINT TO ONE\n", stderr);
    }
    return 0;
}

}  // namespace iv
