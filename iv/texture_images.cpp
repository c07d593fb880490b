// Texture images: the writer notes each image a Texture2 node names; after the scene, each is
// made once from the map's own image file, in the scene's folder, the way make updates a target:
// an existing image is replaced only when it is older than its source. The run never writes
// outside the scene's folder, never over a file it reads, and never leaves half an image.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "iv/image_codecs.h"
#include "iv/material_library.h"
#include "iv/signal_cleanup.h"
#include "iv/texture_images.h"
#include "pdms/pdms.h"

namespace iv {

// ---------------------------------------------------------------------------------------------
// The noted images

struct TEXTURE_IMAGE {
    std::string name;                       // as the Texture2 node names it
    std::string source_name;                // the map's file name, '/' for '\'
    std::string library;                    // the library that defined the map's material
    std::vector<std::string> other_sources; // other maps' names that give the same image name
};

static bool collecting = false;
static std::vector<TEXTURE_IMAGE> images;  // in the order the scene names them
static std::unordered_map<std::string, size_t> image_of_name;

void collect_texture_images() { collecting = true; }

bool collecting_texture_images() { return collecting; }

void note_texture_image(const char *name, const char *map_file)
{
    if (!collecting)
        return;
    std::string source_name(map_file);
    for (char &c : source_name)
        if (c == '\\')
            c = '/';
    auto [at, added] = image_of_name.try_emplace(name, images.size());
    if (added) {
        const char *library = mtl_library_of_map(map_file);
        images.push_back({name, source_name, library ? library : "", {}});
        return;
    }
    TEXTURE_IMAGE &image = images[at->second];
    if (source_name == image.source_name)
        return;
    for (const std::string &other : image.other_sources)
        if (other == source_name)
            return;
    image.other_sources.push_back(source_name);
}

// ---------------------------------------------------------------------------------------------
// Paths

// The folder part of path with its final '/', or "" for a name in the working folder.
static std::string folder_of(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? std::string(path, size_t(slash - path) + 1) : std::string();
}

// An absolute name, or one with a ".." component, could reach any file of the system.
static bool leaves_folder(const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return true;
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

static bool readable_file(const std::string &path, struct stat *st)
{
    return stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode) && access(path.c_str(), R_OK) == 0;
}

// A relative image name is looked for beside the material library, then beside the OBJ file,
// then as given; the first readable regular file is the source.
static bool find_source(const std::string &source_name, const char *mtl_path, const char *obj_path,
                        std::string *found, struct stat *st)
{
    std::vector<std::string> candidates;
    if (source_name[0] != '/') {
        if (mtl_path)
            candidates.push_back(folder_of(mtl_path) + source_name);
        if (obj_path)
            candidates.push_back(folder_of(obj_path) + source_name);
    }
    candidates.push_back(source_name);
    for (const std::string &path : candidates) {
        if (readable_file(path, st)) {
            *found = path;
            return true;
        }
    }
    return false;
}

struct FILE_ID {
    dev_t dev;
    ino_t ino;
    bool operator==(const FILE_ID &) const = default;
};

static FILE_ID id_of(const struct stat &st) { return {st.st_dev, st.st_ino}; }

static bool older(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Makes the folders on the way to the file at path. Returns 0, or the errno of the failure.
static int make_folders(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Writing one image

// The image goes into a new file beside its destination, which takes the destination's name only
// when it is complete: a reader never sees half an image, and a failed or interrupted run leaves
// none.
template <class WRITE>
static int write_beside(const std::string &dest, WRITE write)
{
    if (int error = make_folders(dest))
        return error;
    std::string temp = dest + ".partial-XXXXXX";
    int fd = make_guarded_file(&temp);
    if (fd < 0)
        return errno;
    mode_t mask = umask(0);
    umask(mask);
    int error = 0;
    FILE *fp = fdopen(fd, "wb");
    if (!fp) {
        error = errno;
        close(fd);
    } else {
        errno = 0;  // a short write leaves its reason here, or nothing
        if (fchmod(fd, 0666 & ~mask) != 0 || !write(fp))
            error = errno ? errno : EIO;
        if (std::fclose(fp) != 0 && !error)
            error = errno ? errno : EIO;
    }
    hold_signals();
    if (!error && rename(temp.c_str(), dest.c_str()) != 0)
        error = errno;
    if (error)
        unlink(temp.c_str());
    unguard_file();
    release_signals();
    return error;
}

static bool copy_file(FILE *in, FILE *out)
{
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        if (std::fwrite(buffer, 1, n, out) != n)
            return false;
    if (std::ferror(in)) {
        errno = errno ? errno : EIO;
        return false;
    }
    return true;
}

static void list_kept(const std::string &dest)
{
    uint8_t head[512];
    size_t n = 0;
    struct stat st;
    if (FILE *fp = std::fopen(dest.c_str(), "rb")) {
        n = std::fread(head, 1, sizeof head, fp);
        std::fclose(fp);
    }
    SGI_HEADER header;
    if (read_sgi_header(head, n, &header))
        std::fprintf(stderr, "WT_IMG: texture image %s kept: %u x %u, %d channels\n",
                     dest.c_str(), header.width, header.height, header.channels);
    else if (stat(dest.c_str(), &st) == 0)
        std::fprintf(stderr, "WT_IMG: texture image %s kept: %lld bytes\n", dest.c_str(),
                     static_cast<long long>(st.st_size));
}

// The outcome of writing the image at dest: error is 0 or the system's error number.
static int report_written(const std::string &dest, int error, uint32_t width, uint32_t height,
                          int channels, bool warn, bool list)
{
    if (error) {
        if (warn)
            std::fprintf(stderr, "WT_IMG: WARNING: texture image %s not written: %s\n",
                         dest.c_str(), std::strerror(error));
        return 0;
    }
    if (list)
        std::fprintf(stderr, "WT_IMG: texture image %s written: %u x %u, %d channels\n",
                     dest.c_str(), width, height, channels);
    return 1;
}

// Makes the image at dest from the file at source. Returns 1, or 0 after its warning.
static int make_image(const std::string &dest, const std::string &source, bool warn, bool list)
{
    // An SGI RGB source is already what the scene names: it is copied as it is.
    uint8_t head[512];
    size_t n = 0;
    FILE *in = std::fopen(source.c_str(), "rb");
    if (in) {
        n = std::fread(head, 1, sizeof head, in);
        std::rewind(in);
    }
    if (in && is_sgi_image(head, n)) {
        SGI_HEADER header;
        const bool sound = read_sgi_header(head, n, &header);
        int error = sound ? write_beside(dest, [in](FILE *out) { return copy_file(in, out); }) : 0;
        std::fclose(in);
        if (!sound) {
            if (warn)
                std::fprintf(stderr, "WT_IMG: WARNING: texture image %s not written: %s: %s\n",
                             dest.c_str(), source.c_str(), "a damaged SGI RGB image");
            return 0;
        }
        return report_written(dest, error, header.width, header.height, header.channels, warn,
                              list);
    }
    if (in)
        std::fclose(in);

    IMAGE image;
    std::string why;
    if (!decode_image(source.c_str(), &image, &why)) {
        if (warn)
            std::fprintf(stderr, "WT_IMG: WARNING: texture image %s not written: %s: %s\n",
                         dest.c_str(), source.c_str(), why.c_str());
        return 0;
    }
    const char *slash = std::strrchr(source.c_str(), '/');
    const char *base = slash ? slash + 1 : source.c_str();
    int error = write_beside(dest, [&](FILE *out) { return write_sgi_image(out, image, base); });
    return report_written(dest, error, image.width, image.height, image.channels, warn, list);
}

// ---------------------------------------------------------------------------------------------
// The pass

int wt_texture_images(const char *scene_path, const char *obj_path, const char *mtl_path)
{
    // An image that cannot be made is reported like a failed run: unless quiet.
    const bool warn = pdms::pdms_failure_reported();
    const bool list = pdms::pdms_verbose >= 1;

    // The files of this run, which no image may replace. Images of a scene that goes to a
    // device or a pipe go to the working folder, as for standard output.
    std::vector<FILE_ID> run_files;
    std::string folder;
    struct stat st;
    for (const char *path : {obj_path, mtl_path})
        if (path && stat(path, &st) == 0)
            run_files.push_back(id_of(st));
    for (int i = 0; i < num_mtl_libraries_read(); i++)
        if (stat(mtl_library_read(i), &st) == 0)
            run_files.push_back(id_of(st));
    if (scene_path && stat(scene_path, &st) == 0) {
        run_files.push_back(id_of(st));
        if (S_ISREG(st.st_mode))
            folder = folder_of(scene_path);
    }

    // Every source is found first, so that no image replaces the source of another.
    struct SOURCE {
        bool        found = false;
        std::string path;
        struct stat st;
    };
    std::vector<SOURCE> sources(images.size());
    for (size_t i = 0; i < images.size(); i++) {
        SOURCE &s = sources[i];
        const std::string &library = images[i].library;
        s.found = find_source(images[i].source_name, library.empty() ? mtl_path : library.c_str(),
                              obj_path, &s.path, &s.st);
        if (s.found)
            run_files.push_back(id_of(s.st));
    }

    int warnings = 0;
    for (size_t i = 0; i < images.size(); i++) {
        const TEXTURE_IMAGE &image = images[i];
        const SOURCE &source = sources[i];
        if (leaves_folder(image.name)) {
            if (warn)
                std::fprintf(stderr, "WT_IMG: WARNING: texture image %s not written: the name "
                                     "leads out of the scene's folder\n", image.name.c_str());
            warnings++;
            continue;
        }
        const std::string dest = folder + image.name;
        if (warn)
            for (const std::string &other : image.other_sources)
                std::fprintf(stderr, "WT_IMG: WARNING: texture image %s is made from %s, not "
                                     "from %s\n", dest.c_str(), image.source_name.c_str(),
                             other.c_str());
        warnings += int(image.other_sources.size());
        if (!source.found) {
            if (warn)
                std::fprintf(stderr, "WT_IMG: WARNING: texture image %s not written: no "
                                     "readable image file %s\n", dest.c_str(),
                             image.source_name.c_str());
            warnings++;
            continue;
        }

        struct stat dest_st;
        if (stat(dest.c_str(), &dest_st) == 0) {
            const FILE_ID dest_id = id_of(dest_st);
            if (dest_id == id_of(source.st)) {
                if (list)
                    list_kept(dest);
                continue;
            }
            bool run_file = false;
            for (const FILE_ID &id : run_files)
                run_file = run_file || id == dest_id;
            if (run_file) {
                if (warn)
                    std::fprintf(stderr, "WT_IMG: WARNING: texture image %s not written: a file "
                                         "this run reads or writes\n", dest.c_str());
                warnings++;
                continue;
            }
            if (S_ISREG(dest_st.st_mode) && !older(dest_st.st_mtim, source.st.st_mtim)) {
                if (list)
                    list_kept(dest);
                continue;
            }
        }
        if (!make_image(dest, source.path, warn, list))
            warnings++;
    }

    collecting = false;
    images.clear();
    image_of_name.clear();
    return warnings;
}

}  // namespace iv
