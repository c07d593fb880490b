// The counting pass: how many vertices, texture vertices, normals and elements a file holds.
// The conversion does not use it.
#include <cstdio>

#include "wave/obj_reader.h"
#include "wave/words.h"

namespace wave {

using namespace pdms;

int scan_obj(const char *path, pdms::OBJ_SIZES *sizes)
{
    FILE *fp = open_input(path);
    LINE_READER in{};
    // Declared after in, so it is destroyed while in still exists. The destructor also runs when
    // an rd_exit handler throws; standard input stays open.
    struct RUN_INPUT {  // released however the pass ends
        FILE *fp;
        LINE_READER *in;
        ~RUN_INPUT()
        {
            line_reader_close(in);
            if (fp != stdin)
                std::fclose(fp);
        }
    } run_input{fp, &in};

    sizes->max_verts = 0;
    sizes->max_tverts = 0;
    sizes->max_norms = 0;
    sizes->max_elems = 0;
    curr_line = 1;
    // The reader advances curr_line for joined lines and the loop adds one per logical line: a
    // statement over three physical lines moves it by 2 + 1.
    if (!line_reader_open(&in, fp, &curr_line))
        out_of_memory();
    char *text;
    while (getline(&in, &text) >= 0) {
        const char *line = skip_blanks(text);
        // Only the leading letters are examined; vt and vn must be tested before the plain v that
        // would also take them.
        if (line[0] == 'f' || line[0] == 'p')
            sizes->max_elems++;
        else if (line[0] == 'v' && line[1] == 't')
            sizes->max_tverts++;
        else if (line[0] == 'v' && line[1] == 'n')
            sizes->max_norms++;
        else if (line[0] == 'v')
            sizes->max_verts++;
        curr_line++;
    }
    // getline returns -1 for a failure as well as at the end.
    if (in.failed)
        input_failed(path, in.error);

    report(2, "SCAN_OBJ:\n");
    report(2, "Verts = %u\n", sizes->max_verts);
    report(2, "Tvrts = %u\n", sizes->max_tverts);
    report(2, "Norms = %u\n", sizes->max_norms);
    report(2, "Elems = %u\n", sizes->max_elems);
    return 1;
}

}  // namespace wave
