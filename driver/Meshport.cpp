// meshport: converts a Wavefront OBJ model and its material library into one Open Inventor 2.0
// scene, ASCII or binary. The run has three phases on one object: read the OBJ file, read the
// material library it names, write the scene.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "driver/progress.h"
#include "iv/iv.h"
#include "iv/texture_images.h"
#include "pdms/pdms.h"
#include "wave/wave.h"

#ifndef MESHPORT_VERSION
#define MESHPORT_VERSION "unknown"
#endif

static const char optlist[] = "vhgmnqstbVHGMNQSTB";
static const char usage[] = " [-vhgmnhqstb] infile.obj outfile.iv";

static const char rule[] =
    "___________________________________________________________________________";

static const char *const id[] = {
    "",
    rule,
    "Meshport version 1.0 (build " MESHPORT_VERSION ")",
    "Documentation: README.md of the Meshport sources",
    "Problems and questions: the Meshport issue tracker",
    rule,
    nullptr,
};

static const char *const help[] = {
    "",
    "Meshport converts Wavefront OBJ files to Inventor 2.0 files.",
    "",
    "Synopsis:",
    "       meshport [-g | -m | -n] [-q] [-v] [-s] [-t] [-b] [infile.obj [outfile.iv]]",
    "",
    "Where",
    "     <infile>",
    "     Obj data file with (.obj) to convert. If <infile> is absent then input is taken      from stdin.",
    "",
    "    <outfile>",
    "    Inventor data file with (.iv).  If <outfile> is absent output goes to stdout.",
    "",
    "    Options:",
    "        -h  Print program help information (this is it)",
    "",
    "        -g  Separate by Groups (default is groups & materials) - this option may cause problems with textures",
    "",
    "        -m  Separate by Materials (default is groups & materials)",
    "",
    "        -n  Separate by none (default is groups & materials)",
    "",
    "        -q  Quiet Mode: Do not output translation info or errors",
    "",
    "        -v  Verbose output",
    "",
    "        -s  Smooth shading: polygons without normals share averaged normals within their smoothing group",
    "",
    "        -t  Texture images: write each image that a Texture2 node names, as an SGI RGB file beside the scene",
    "",
    "        -b  Binary: write the scene as binary Inventor, which readers load several times faster",
    "",
    nullptr,
};

// Writes each string of a null-terminated list, each followed by a newline.
static void fputms(FILE *stream, const char *const *list)
{
    if (!stream)
        return;
    for (; *list; list++) {
        std::fputs(*list, stream);
        std::fputc('\n', stream);
    }
}

int main(int argc, char **argv)
{
    // With standard error closed, the output file would be opened on descriptor 2 and every
    // message would land inside the scene.
    if (fcntl(STDERR_FILENO, F_GETFD) == -1 && errno == EBADF) {
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd != -1 && null_fd != STDERR_FILENO) {
            dup2(null_fd, STDERR_FILENO);
            close(null_fd);
        }
    }

    // A file size limit makes a write fail like a full disk, instead of ending the run before
    // it can remove its unfinished files.
    std::signal(SIGXFSZ, SIG_IGN);

    int group_sep = 1;
    int mtl_sep = 1;
    int verbose_mode = 1;
    int unknown_options = 0;
    int smooth = 0;
    int texture_images = 0;
    int binary = 0;
    pdms::clear_pdms_verbose();

    // A leading '+' keeps getopt from reordering: options end at the first operand.
    const std::string optstring = std::string("+") + optlist;
    int c;
    while ((c = getopt(argc, argv, optstring.c_str())) != -1) {
        switch (c) {
        case 'g': case 'G': group_sep = 1; mtl_sep = 0; break;
        case 'm': case 'M': group_sep = 0; mtl_sep = 1; break;
        case 'n': case 'N': group_sep = 0; mtl_sep = 0; break;
        case 'q': case 'Q': verbose_mode = 0; break;
        case 'v': case 'V': pdms::set_pdms_verbose(); break;
        case 's': case 'S': smooth = 1; break;
        case 't': case 'T': texture_images = 1; break;
        case 'b': case 'B': binary = 1; break;
        case 'h': case 'H':
            fputms(stderr, id);
            fputms(stderr, help);
            return 0;
        default: unknown_options++; break;
        }
    }
    if (unknown_options > 0) {
        if (verbose_mode)
            std::fprintf(stderr, "Usage: %s %s.\n", argv[0], usage);
        std::fprintf(stderr, "Type '%s -h' for help.\n", argv[0]);
        return 1;
    }
    if (!verbose_mode)
        pdms::clear_pdms_verbose();
    if (verbose_mode) {
        // A run that fails says why even without -v, and so does a lost material library.
        pdms::set_pdms_failure_reports();
        fputms(stderr, id);
    }

    // One operand names the input and the scene goes to standard output; with two, the second
    // names the output.
    int operand = optind;
    const char *in_path = operand < argc ? argv[operand] : nullptr;
    int64_t input_size = 0;
    const bool progress = verbose_mode && wants_progress(in_path, &input_size);
    if (progress)
        begin_progress(PROGRESS_READING, input_size);
    pdms::OBJECT *obj = wave::rd_obj(in_path);
    end_progress();
    if (verbose_mode)
        std::fputs("GEOMETRY HAS BEEN READ ... READING MATERIAL FILE \n", stderr);

    iv::rd_mtl4iv(obj, in_path);

    operand++;
    const char *out_path = operand < argc ? argv[operand] : nullptr;
    if (verbose_mode) {
        if (out_path)
            std::fprintf(stderr, "Writing %s\n", out_path);
        else
            std::fputs("Writing to stdout\n", stderr);
    }
    if (texture_images)
        iv::collect_texture_images();
    // A scene written to the terminal itself would be broken up by the line.
    if (progress && (out_path || !isatty(STDOUT_FILENO)))
        begin_progress(PROGRESS_WRITING, scene_size_estimate(obj, binary));
    // A file without any `s` statement is taken as one smooth surface.
    const int written = iv::wt_object_iv(out_path, obj, group_sep, mtl_sep, in_path, smooth,
                                         !wave::get_smth_stated(), binary);
    end_progress();
    if (written && texture_images)
        iv::wt_texture_images(out_path, in_path, iv::mtl_library_path());
    if (written && verbose_mode)
        std::fputs("\nmeshport: complete\n", stderr);
    // The end of the process would free the model's pages on one thread.
    pdms::pdms_discard_store();
    iv::wait_for_replaced_file();
    return written ? 0 : 1;
}
