// The OBJ reader: OBJ text in, the whole object and the level-1 messages out.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "pdms/pdms.h"
#include "read_exit.h"
#include "wave/chunk_reader.h"
#include "wave/wave.h"

using namespace pdms;

namespace {

// The two fields together tell how a run ended. A completed read sets obj and leaves status at -1;
// a fatal end leaves obj null and sets status from the caught READ_EXIT. If both keep their start
// values, the stream could not be opened and the reader never ran.
struct READ_RESULT {
    OBJECT     *obj = nullptr;  // null when the run ended
    int         status = -1;    // exit status of an ended run
    std::string err;            // everything written to standard error
};

// Runs the reader on text at the given verbosity, catching a fatal end.
READ_RESULT read_text(const std::string &text, int verbosity = 1, bool failure_reports = false)
{
    // The reader takes library names from these two variables, as libraries_from_environment
    // checks. A value in the developer's shell would add mtllib or maplib lines to the dump, or
    // warnings to the messages, so both are cleared before the run.
    unsetenv("WF_MTL_LIB");
    unsetenv("WF_MAP_LIB");
    // The stream reads directly from the string's buffer, so text has to outlive it; fclose below
    // comes before the return. Mode "r" means the buffer is not written, which is what makes the
    // const_cast acceptable. An empty string passes size 0, so empty_input and the statistics test
    // need an fmemopen that accepts that.
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    READ_RESULT result;
    if (!fp) {
        ADD_FAILURE() << "fmemopen failed";
        return result;
    }
    // These settings are globals, not arguments of the reader. They are set just before the run
    // and put back to 0 after it, so a test that calls the reader directly starts from the quiet
    // state.
    pdms_verbose = verbosity;
    pdms_failure_reports = failure_reports;
    // With this handler a fatal end becomes a READ_EXIT exception, which unwinds to the catch
    // below, and the test process lives on to check the status and the messages.
    wave::set_rd_exit_handler(throw_exit);
    // GoogleTest allows one capture of standard error at a time, so the capture started here has
    // to be ended before the next read_text call. Collecting the text after the try block does
    // that for a completed read and for a fatal end alike.
    testing::internal::CaptureStderr();
    try {
        // The stream has no name of its own, so the reader is given "in.obj" for it.
        result.obj = wave::rd_obj_stream(fp, "in.obj");
    } catch (const READ_EXIT &e) {
        result.status = e.status;
    }
    result.err = testing::internal::GetCapturedStderr();
    // Taking the handler out again restores the reader's own way of ending a run, which the death
    // tests rely on to see a real exit with status 1.
    wave::set_rd_exit_handler(nullptr);
    pdms_verbose = 0;
    pdms_failure_reports = 0;
    std::fclose(fp);
    return result;
}

// The attribute makes the compiler check the arguments against the format string. It stands on a
// separate declaration because GCC does not accept an attribute in this position on a function
// definition.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    // Output beyond 511 characters is cut without notice. That is enough for the numeric fields
    // and for object names, which the reader cuts at 79 characters; dump therefore appends names
    // of groups and libraries by string concatenation, since long_lines stores a group name of
    // 300000 characters.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Formats an index list with a leading blank, so that calls can be chained: label "v" with the
// entries 0, 1, 2 gives " v[0 1 2]". The entries are the stored indices, which count from 0, while
// OBJ references count from 1. A count of 0 gives empty brackets and does not touch entries.
std::string list(const char *label, const int32_t *entries, int32_t count)
{
    std::string text = std::string(" ") + label + "[";
    for (int32_t k = 0; k < count; k++)
        text += std::string(k ? " " : "") + std::to_string(entries[k]);
    return text + "]";
}

// One line per table entry; the group table, materials, textures, name and libraries only when
// they hold more than a new object's start values ("default" alone, none, "wave", null).
std::string dump(const OBJECT *o)
{
    std::string text;
    for (uint32_t k = 0; k < o->num_verts; k++) {
        const VERTEX &v = o->verts[k];
        // %g keeps six significant digits, so two close floats can print alike;
        // coordinates_as_strtof_reads_them compares bits for that reason. A vertex without a
        // weight shows w as 1, g0 is the group "default", and m-1 means that no material was set.
        text += format("v %g %g %g %g g%d m%d", v.x, v.y, v.z, v.w, v.group, v.material);
        VERTEX_COLOR c;
        // Colour is printed only for vertices that have one, so a vertex without colour differs
        // from a black one. For "v 0 0 0 255 0 51" the result is rgb(1 0 0.2), because 51/255 is
        // 0.2. The scale holds for the whole input: in the same case a later "1 0.5 0" gives
        // 0.00392157, which is 1/255.
        if (get_vert_color(o, k, &c))
            text += format(" rgb(%g %g %g)", c.r, c.g, c.b);
        text += v.flags ? format(" flags%d\n", v.flags) : "\n";
    }
    for (uint32_t k = 0; k < o->num_tverts; k++)
        text += format("vt %g %g %g\n", o->tverts[k].u, o->tverts[k].v, o->tverts[k].w);
    for (uint32_t k = 0; k < o->num_norms; k++)
        text += format("vn %g %g %g\n", o->norms[k].x, o->norms[k].y, o->norms[k].z);
    for (uint32_t k = 0; k < o->num_elems; k++) {
        const ELEMENT &e = o->elems[k];
        // The "?" appears in no expected dump, so an element of some other type fails the
        // comparison instead of passing as a known one.
        const char *kind = e.type == ELM_POLYGON ? "f" : e.type == ELM_LINE ? "l" : e.type == ELM_POINT ? "p" : "?";
        text += format("%s g%d m%d t%d", kind, e.group, e.material, e.texture);
        // The state bits are printed only when one is set. In the row state_statements, bevel with
        // c_interp gives 0x28000000 and bevel with d_interp gives 0x18000000; bevel alone gives
        // 0x8000000.
        if (e.rflags)
            text += format(" r%#x", e.rflags);
        // None of the expected dumps contains this word, so an element that comes out of the
        // reader with one of these fields set makes its test fail.
        if (e.ll || e.text || e.eflags)
            text += " attachments";
        // Lines and points have no smoothing group or texture and normal lists to print. Their
        // vertices come from get_elm_verts, and vlist is read only when the returned count is not
        // 0. The word "poly" would reveal polygon data on such an element; no expected dump has
        // it.
        if (e.type != ELM_POLYGON) {
            const int32_t *vlist;
            const int32_t n = get_elm_verts(o, k, &vlist);
            text += (n ? list("v", vlist, n) : "") + (e.poly ? " poly\n" : "\n");
            continue;
        }
        // From here on the element is a polygon, and its poly pointer is used without a test, so a
        // face without polygon data would crash the dump rather than print something wrong.
        const POLY_DATA *p = e.poly;
        text += format(" s%d", p->smth_grp);
        text += list("v", p->vlist, p->nverts);
        // A null list means that the face record gave no texture indices. One index in the record
        // is enough to create the list: "f 1 2/2 3" prints tv[0 1 0], where the vertices without
        // an index of their own hold 0.
        if (p->tvlist)
            text += list("tv", p->tvlist, p->nverts);
        // The flag decides how long the normal list is: with POLY_VNORMALS there is one entry for
        // each vertex, without it a single entry. Reading nverts entries without looking at the
        // flag could run past the end of the list.
        if (p->nlist)
            text += list("n", p->nlist, (p->flags & POLY_VNORMALS) ? p->nverts : 1);
        if (p->flags & POLY_VNORMALS)
            text += " VN";
        // The normals flag already has its own word, so it is masked out here. Other bits show up
        // as a hexadecimal number, and since no expected dump lists one, an unexpected flag is
        // noticed.
        if (p->flags & ~POLY_VNORMALS)
            text += format(" flags%#x", p->flags & ~POLY_VNORMALS);
        text += "\n";
    }
    // A new object already holds the group "default" as entry 0, which is why the group line is
    // left out when that is the only entry. As soon as another group exists the whole table is
    // printed, "default" included, so the position in the line is the number shown after g.
    if (o->num_group_names != 1 || std::string(o->group_names[0]) != "default") {
        text += "groups";
        for (uint32_t k = 0; k < o->num_group_names; k++)
            text += (k ? "|" : " ") + std::string(o->group_names[k]);
        text += "\n";
    }
    if (o->num_materials) {
        text += "materials";
        for (uint32_t k = 0; k < o->num_materials; k++)
            text += (k ? "|" : " ") + std::string(o->materials[k].name);
        text += "\n";
    }
    if (o->num_textures) {
        text += "textures";
        for (uint32_t k = 0; k < o->num_textures; k++)
            text += (k ? "|" : " ") + std::string(o->textures[k].name);
        text += "\n";
    }
    if (std::string(o->name) != "wave")
        text += "name " + std::string(o->name) + "\n";
    if (o->mtllib)
        text += "mtllib " + std::string(o->mtllib) + "\n";
    if (o->maplib)
        text += "maplib " + std::string(o->maplib) + "\n";
    return text;
}

// Builds the block the reader writes at verbosity 1 once the object is complete. A run that ends
// early does not write it, so the expected texts of the fatal cases go without it.
std::string statistics(uint32_t verts, uint32_t tverts, uint32_t elems, const char *name = "wave")
{
    return format("Read:\nVerts = %u\nTvrts = %u\nElems = %u\nobject name = %s\n", verts, tverts, elems, name);
}

std::string repeat(char c, size_t n)
{
    return std::string(n, c);
}

#define TRI "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
#define TRI_DUMP "v 0 0 0 1 g0 m-1\nv 1 0 0 1 g0 m-1\nv 0 1 0 1 g0 m-1\n"
#define VT3 "vt 0 0 0\nvt 1 0 0\nvt 0 1 0\n"
#define VT3_DUMP "vt 0 0 0\nvt 1 0 0\nvt 0 1 0\n"
// The reader writes this message when the first normal is stored. It appears once whether a case
// has one normal or three, and not at all when the vn statement itself is bad.
#define NORMALS_GROW "REALLOC: added more normals storage (3000 new max)\n"

// A row with its input and the two texts expected from it. The err field leaves out the closing
// statistics block, which the test appends itself, so a row only spells out the messages that are
// particular to it. The same rows are read again in chunks by same_as_one_pass.
struct READ_CASE {
    const char *name;
    std::string obj;
    std::string dump;  // of the object read
    std::string err;   // the messages before the statistics
};

const READ_CASE read_cases[] = {
    // line ends and framing
    {"lf", TRI "f 1 2 3\n", TRI_DUMP "f g0 m-1 t-1 s0 v[0 1 2]\n", ""},
    {"crlf", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", TRI_DUMP "f g0 m-1 t-1 s0 v[0 1 2]\n", ""},
    {"no_final_line_end", TRI "f 1 2 3", TRI_DUMP "f g0 m-1 t-1 s0 v[0 1 2]\n", ""},
    {"cr_at_end_of_input", TRI "f 1 2 3\r", TRI_DUMP "f g0 m-1 t-1 s0 v[0 1 2]\n", ""},
    {"byte_order_mark", "\xEF\xBB\xBF" TRI "f 1 2 3\n", TRI_DUMP "f g0 m-1 t-1 s0 v[0 1 2]\n", ""},
    {"indented_and_tabs", "  v 0 0 0\n\tv 1 0 0\n \t v\t0\t1\t0\n\t f\t1 2\t3\n",
     TRI_DUMP "f g0 m-1 t-1 s0 v[0 1 2]\n", ""},
    {"cr_inside_a_line_kept", "g a\rb\n", "groups default|a\rb\n", "PARSE_GROUP: new group name = a\rb\n"},
    {"empty_input", "", "", ""},
    {"blank_lines", "\n\n  \n\t\n", "", ""},

    // backslash continuation and its line numbers
    {"continuation", "v 1 2 \\\n3\nvx\n", "v 1 2 3 1 g0 m-1\n", "WARNING: unidentified syntax on line 3 <vx>\n"},
    {"continuation_crlf", "v 1 2 \\\r\n3\r\nvx\r\n", "v 1 2 3 1 g0 m-1\n",
     "WARNING: unidentified syntax on line 3 <vx>\n"},
    {"continuation_chain", "f \\\n1 \\\n2 \\\n3\n" TRI "vx\n", TRI_DUMP "f g0 m-1 t-1 s0 v[0 1 2]\n",
     "WARNING: unidentified syntax on line 8 <vx>\n"},
    {"continuation_joins_without_blank", "g a\\\nb\n", "groups default|ab\n", "PARSE_GROUP: new group name = ab\n"},
    {"backslash_inside_a_line", "g a\\b\n", "groups default|a\\b\n", "PARSE_GROUP: new group name = a\\b\n"},
    {"backslash_at_end_of_input", "g a\\", "groups default|a\\\n", "PARSE_GROUP: new group name = a\\\n"},

    // vertex statements
    {"vertex_weight", "v 1 2 3 0.5\nv 1 2 3\nv 1 2 3 4 5\n",
     "v 1 2 3 0.5 g0 m-1\nv 1 2 3 1 g0 m-1\nv 1 2 3 4 g0 m-1\n", ""},
    // six numbers or more: a colour, from 0 to 1, or from 0 to 255 when any number is above 1
    {"vertex_colours", "v 1 2 3 0.5 0.25 0\nv 1 2 3 1 0 1 9\nv 1 2 3\nv 1 2 3 0 x 1e39\n",
     "v 1 2 3 1 g0 m-1 rgb(0.5 0.25 0)\nv 1 2 3 1 g0 m-1 rgb(1 0 1)\nv 1 2 3 1 g0 m-1\n"
     "v 1 2 3 1 g0 m-1 rgb(0 0 1)\n", ""},
    {"vertex_colours_of_0_to_255", "v 0 0 0 255 0 51\nv 0 0 0\nv 0 0 0 1 0.5 0\n",
     "v 0 0 0 1 g0 m-1 rgb(1 0 0.2)\nv 0 0 0 1 g0 m-1\nv 0 0 0 1 g0 m-1 rgb(0.00392157 0.00196078 0)\n", ""},
    {"texture_normal_parameter", "vt 0.5 0.25 0.125\nvn 0 0 1\nvp 1 2 3\nvp 1e39 0 0\n",
     "vt 0.5 0.25 0.125\nvn 0 0 1\n", NORMALS_GROW},
    {"texture_and_parameter_vertices_need_one_number",
     "vt 0.5\nvt 0.5 0.25\nvt 0.5 0.25 0.125\nvt\t0.75\t\nvp 1\nvp 1 2\nvp 1 2 3\nvp 1e39\n",
     "vt 0.5 0 0\nvt 0.5 0.25 0\nvt 0.5 0.25 0.125\nvt 0.75 0 0\n", ""},
    {"words_not_numbers", "v abc 1.5xyz -.5\nv inf nan 0x10\nv 1,5 +2. 3e\nv 1e-50 2E2 -0 x\nv 1 2 3 1e39\n",
     "v 0 1.5 -0.5 1 g0 m-1\nv 0 0 0 1 g0 m-1\nv 1 2 3 1 g0 m-1\nv 0 200 -0 0 g0 m-1\nv 1 2 3 1 g0 m-1\n", ""},
    {"largest_single_precision", "v 3.4028234e38 -3.4028234e38 0\n", "v 3.40282e+38 -3.40282e+38 0 1 g0 m-1\n", ""},

    // face records
    {"face_forms",
     TRI VT3 "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\nf 1 2 3\nf 1/1 2/2 3/3\nf 1//3 2//2 3//1\nf 1/3/2 2/2/2 3/1/2\nfo 3 2 1\n",
     TRI_DUMP VT3_DUMP "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\n"
                       "f g0 m-1 t-1 s0 v[0 1 2]\n"
                       "f g0 m-1 t-1 s0 v[0 1 2] tv[0 1 2]\n"
                       "f g0 m-1 t-1 s0 v[0 1 2] n[2 1 0] VN\n"
                       "f g0 m-1 t-1 s0 v[0 1 2] tv[2 1 0] n[1 1 1] VN\n"
                       "f g0 m-1 t-1 s0 v[2 1 0]\n",
     NORMALS_GROW},
    {"negative_indices", TRI VT3 "f -3 -2 -1\nf -1/-1 -2/-2 -3/-3\nv 0 0 1\nf -1 -2 -3\n",
     TRI_DUMP "v 0 0 1 1 g0 m-1\n" VT3_DUMP "f g0 m-1 t-1 s0 v[0 1 2]\nf g0 m-1 t-1 s0 v[2 1 0] tv[2 1 0]\n"
              "f g0 m-1 t-1 s0 v[3 2 1]\n",
     ""},
    {"where_the_list_ends", TRI "f 1 2 0 3\nf 1 /2 3\nf 1 2 3 # 4\nf 1 2 3x 4\nf\t1\t2\t3\t\n",
     TRI_DUMP "f g0 m-1 t-1 s0 v[0 1]\nf g0 m-1 t-1 s0 v[0]\nf g0 m-1 t-1 s0 v[0 1 2]\n"
              "f g0 m-1 t-1 s0 v[0 1 2]\nf g0 m-1 t-1 s0 v[0 1 2]\n",
     ""},
    {"white_space_after_slash", TRI VT3 "f 1/ 2 2/ 3 3/\t1\n", TRI_DUMP VT3_DUMP "f g0 m-1 t-1 s0 v[0 1 2] tv[1 2 0]\n", ""},
    {"partly_given_indices", TRI VT3 "vn 0 0 1\nvn 0 1 0\nf 1/3/2 2/3/2 3/3/2\nf 1 2/2 3\nf 1//2 2 3\n",
     TRI_DUMP VT3_DUMP "vn 0 0 1\nvn 0 1 0\n"
                       "f g0 m-1 t-1 s0 v[0 1 2] tv[2 2 2] n[1 1 1] VN\n"
                       "f g0 m-1 t-1 s0 v[0 1 2] tv[0 1 0]\n"
                       "f g0 m-1 t-1 s0 v[0 1 2] n[1 0 0] VN\n",
     NORMALS_GROW},
    {"normals_of_one_face_only", TRI "vn 0 0 1\nf 1//1 2//1 3//1\nf 1 2 3\n",
     TRI_DUMP "vn 0 0 1\nf g0 m-1 t-1 s0 v[0 1 2] n[0 0 0] VN\nf g0 m-1 t-1 s0 v[0 1 2]\n", NORMALS_GROW},
    {"references_of_every_length",
     TRI VT3 "f 00000001 +0000002 0000000003\nf -0000001/00000001 2/+2 000000000000000000001/-00000003\n",
     TRI_DUMP VT3_DUMP "f g0 m-1 t-1 s0 v[0 1 2]\nf g0 m-1 t-1 s0 v[2 1 0] tv[0 1 0]\n", ""},
    {"forward_references", "f 1/1 2/1 3/1\nf 3 2 1\n" TRI "vt 0 0 0\n",
     TRI_DUMP "vt 0 0 0\nf g0 m-1 t-1 s0 v[0 1 2] tv[0 0 0]\nf g0 m-1 t-1 s0 v[2 1 0]\n", ""},
    {"lines_and_points_keep_their_vertices", TRI "g arm\nusemtl red\nl 1 2 3\np 1\nl 1 -1\np -3 2\nl\t1/1 2/2\n",
     "v 0 0 0 1 g0 m-1\nv 1 0 0 1 g0 m-1\nv 0 1 0 1 g0 m-1\n"
     "l g1 m0 t-1 v[0 1 2]\np g1 m0 t-1 v[0]\nl g1 m0 t-1 v[0 2]\np g1 m0 t-1 v[0 1]\nl g1 m0 t-1 v[0 1]\n"
     "groups default|arm\nmaterials red\n",
     "PARSE_GROUP: new group name = arm\n"},

    // groups
    {"groups_by_word_inclusion", "g arm\ng arm\ng left arm\ng arm\ng default\ng  default\n",
     "groups default|arm|left arm\n",
     "PARSE_GROUP: new group name = arm\nPARSE_GROUP: new group name = left arm\n"
     "PARSE_GROUP: new group name = arm\nPARSE_GROUP: new group name = default\n"},
    {"group_found_inside_another", "g left arm\nv 0 0 0\ng arm\nv 0 0 0\ng arm left\n",
     "v 0 0 0 1 g1 m-1\nv 0 0 0 1 g1 m-1\ngroups default|left arm\n", "PARSE_GROUP: new group name = left arm\n"},
    {"group_names_as_written", "g\tbody:upper\tleft \ng  a;b c\n", "groups default|body:upper\tleft |a;b c\n",
     "PARSE_GROUP: new group name = body:upper\tleft \nPARSE_GROUP: new group name =  a;b c\n"},
    {"group_crlf_finds_default", "g arm\r\ng default\r\nv 0 0 0\r\n", "v 0 0 0 1 g0 m-1\ngroups default|arm\n",
     "PARSE_GROUP: new group name = arm\nPARSE_GROUP: new group name = default\n"},
    {"group_without_name", "g arm\ng \t \ng\nv 0 0 0\n", "v 0 0 0 1 g1 m-1\ngroups default|arm\n",
     "PARSE_GROUP: new group name = arm\nWARNING: group name not included .. line 2\n"},
    {"group_attributes", TRI "g a\nv 1 1 1\nf 1 2 3\ng b\nf 1 2 3\n",
     TRI_DUMP "v 1 1 1 1 g1 m-1\nf g1 m-1 t-1 s0 v[0 1 2]\nf g2 m-1 t-1 s0 v[0 1 2]\ngroups default|a|b\n",
     "PARSE_GROUP: new group name = a\nPARSE_GROUP: new group name = b\n"},

    // materials and texture maps
    {"usemtl_usemap",
     "f 1 1 1\nusemtl red\nv 0 0 0\nusemtl blue\nv 1 0 0\nusemtl red\nv 0 1 0\nusemap wood\nf 1 2 3\n"
     "usemap off\nusemtl\tgreen\tx\nf 1 2 3\nusemtl   \nusemap\nusemx y\nf 1 2 3\n",
     "v 0 0 0 1 g0 m0\nv 1 0 0 1 g0 m1\nv 0 1 0 1 g0 m0\nf g0 m-1 t-1 s0 v[0 0 0]\nf g0 m0 t0 s0 v[0 1 2]\n"
     "f g0 m2 t1 s0 v[0 1 2]\nf g0 m2 t1 s0 v[0 1 2]\nmaterials red|blue|green\tx\ntextures wood|off\n",
     "WARNING: material name not included .. line 13\nWARNING: map name not included .. line 14\n"},
    {"material_names_cut_at_79", "usemtl " + repeat('a', 100) + "\nusemap " + repeat('b', 100) + "\nusemtl " +
                                     repeat('a', 79) + "z\n",
     "materials " + repeat('a', 79) + "\ntextures " + repeat('b', 79) + "\n", ""},
    {"names_as_written", "usemtl Mat:1#x/\xC3\xA9\nusemap tex/wood:2.png\nmtllib C:lib%s.mtl\no scene:1\n",
     "materials Mat:1#x/\xC3\xA9\ntextures tex/wood:2.png\nname scene:1\nmtllib C:lib%s.mtl\n", ""},

    // libraries
    {"first_library_name_only", "mtllib a.mtl b.mtl\nmaplib\tm1.map m2.map\n", "mtllib a.mtl\nmaplib m1.map\n", ""},
    {"first_material_library_last_map_library", "mtllib a\nmtllib\tb\nmaplib x\nmaplib  y\nmtllib\nmaplib \t\nmtl q\nmapx q\n",
     "mtllib a\nmaplib y\n",
     "WARNING: material library name not included ..line 5\nWARNING: map library name not included ..line 6\n"},

    // object name
    {"object_name", "o first\no second part\no\no \t\n", "name second\n", ""},
    {"object_name_cut_at_79", "o " + repeat('c', 100) + "\n", "name " + repeat('c', 79) + "\n", ""},

    // smoothing, interpolation and bevel
    {"state_statements",
     TRI "s 4\nc_interp on\nbevel on\nf 1 2 3\ns off\nc_interp off\nd_interp on\nf 1 2 3\ns 0\ns 2\ns -2\ns x\n"
         "s 99999999999\nbevel off\nd_interp off\nc_interp On\nd_interp 1\nbevel\nf 1 2 3\nl 1 2\n",
     TRI_DUMP "f g0 m-1 t-1 r0x28000000 s4 v[0 1 2]\nf g0 m-1 t-1 r0x18000000 s0 v[0 1 2]\n"
              "f g0 m-1 t-1 s2 v[0 1 2]\nl g0 m-1 t-1 v[0 1]\n",
     "WARNING: negative smooth group undefined .. line 14\n"
     "WARNING: negative smooth group undefined .. line 15\nWARNING: negative smooth group undefined .. line 16\n"
     "WARNING: couldn't determine state for c_interp on line 19\n"
     "WARNING: couldn't determine state for d_interp on line 20\n"},
    {"state_carries_to_points", "v 0 0 0\nbevel on\np 1\n", "v 0 0 0 1 g0 m-1\np g0 m-1 t-1 r0x8000000 v[0]\n", ""},
    {"s_0_ends_smoothing", TRI "s 3\nf 1 2 3\ns 0\nf 1 2 3\n",
     TRI_DUMP "f g0 m-1 t-1 s3 v[0 1 2]\nf g0 m-1 t-1 s0 v[0 1 2]\n", ""},

    // free-form statements
    {"free_form_statements",
     "cstype bspline\ncstype rat bspline\ncstype\tbezier\ncstype\ndeg 3 3\ndeg 2.9\ndeg\nstep 1 1\nstep\n"
     "bmat u 1 0\ncurv 0 1 1 2\ncurv2 1 2\ncon 1 0 1 2\nctech cparm 1\nparm u 0 1\ntrim 0 1 1\nhole 0 1 1\n"
     "scrv 0 1 1\nsp 1\nsurf 0 1 0 1 1 2\nshadow_obj s.obj\ntrace_obj t.obj\nstech cparma 1 1\nmg 1 1\nend\n"
     "e\nres 4 4\n",
     "",
     "WARNING: cstype not included .. line 4\nWARNING: degree name not included .. line 7\n"
     "WARNING: step not included .. line 9\n"},

    // statements the dispatcher does not know
    {"unidentified_statements",
     "bogus 1\ncall x.mod\ndx 1\nhx\nm x y\npx 1\np\nsx 1\nvx 1 2 3\n  \tvx  1\nv\ncstypo\tbspline\nma\nmg\n",
     "",
     "WARNING: unidentified syntax on line 1 <bogus>\nWARNING: unidentified syntax on line 2 <call>\n"
     "WARNING: unidentified syntax on line 3 <dx>\nWARNING: unidentified syntax on line 4 <hx>\n"
     "WARNING: unidentified syntax on line 5 <m x y>\nWARNING: unidentified syntax on line 6 <px>\n"
     "WARNING: unidentified syntax on line 7 <p>\nWARNING: unidentified syntax on line 8 <sx>\n"
     "WARNING: unidentified syntax on line 9 <vx 1 2 3>\nWARNING: unidentified syntax on line 10 <vx  1>\n"
     "WARNING: unidentified syntax on line 11 <v>\nWARNING: unidentified syntax on line 12 <cstypo>\n"},
    {"skipped_silently",
     "lod 1\nlx 1\ngx\nf\ng\nusx a\nus\ntx 1\ntrimx\nVn 1 2 3\n# v 1 2 3\nfx 1 2 3\nxyz\n1 2 3\nN\n"
     "c_interp\ns\nv 0 0 0\n",
     "v 0 0 0 1 g0 m-1\n", ""},
};

TEST(rd_obj, reads_statements)
{
    for (const READ_CASE &c : read_cases) {
        // The trace adds the row's name to a failure message; without it the loop would not show
        // which input failed.
        SCOPED_TRACE(c.name);
        READ_RESULT r = read_text(c.obj);
        // A null object ends the whole test here, because the lines below read through the
        // pointer. The captured messages are printed, as they hold the reason for the fatal end.
        ASSERT_NE(r.obj, nullptr) << r.err;
        EXPECT_EQ(dump(r.obj), c.dump);
        // The counts and the name come from the object just read, so this line checks the wording
        // and order of the messages, while the numbers themselves are checked by the dump above
        // and by the statistics test, which spells them out.
        EXPECT_EQ(r.err, c.err + statistics(r.obj->num_verts, r.obj->num_tverts, r.obj->num_elems, r.obj->name));
    }
}

// Whether the file states smoothing groups at all: any statement whose keyword is s, wherever it
// stands and whatever its value; each run starts without one.
TEST(rd_obj, records_whether_the_file_has_an_s_statement)
{
    struct Case {
        const char *name;
        const char *obj;
        int stated;
    };
    // The order of the rows matters: "none" follows a row that sets the state, so a value carried
    // over from the previous run would show up as 1 where 0 is expected. The last row has words
    // that start with s and a commented-out statement, none of which may count.
    const Case cases[] = {
        {"s_1", TRI "s 1\nf 1 2 3\n", 1},
        {"none", TRI "f 1 2 3\n", 0},
        {"s_off", TRI "s off\nf 1 2 3\n", 1},
        {"s_0", TRI "s 0\nf 1 2 3\n", 1},
        {"s_without_value_after_the_faces", TRI "f 1 2 3\n\ts\n", 1},
        {"other_words_of_s", TRI "step 1\nsp 1\nsx 1\n# s 1\nf 1 2 3\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        READ_RESULT r = read_text(c.obj, 0);
        ASSERT_NE(r.obj, nullptr) << r.err;
        // The answer is kept by the reader module and not in the object, so it has to be asked for
        // before another read replaces it.
        EXPECT_EQ(wave::get_smth_stated(), c.stated);
    }
}

// A row whose input must end the run with status 1. The err text ends with the reason, and
// messages written before it, such as warnings, stand in front;
// fatal_statements_with_failure_reports depends on the reason being the last line.
struct FATAL_CASE {
    const char *name;
    std::string obj;
    std::string err;  // everything written before the run ended with status 1
};

const FATAL_CASE fatal_cases[] = {
    // vertex statements
    {"vertex_without_numbers", "v 1 2 3\n\nv \n", "PARSE_VERT: bad x data on line 3\n"},
    {"vertex_tab_only", "v\t\n", "PARSE_VERT: bad x data on line 1\n"},
    {"texture_vertex_without_numbers", "vt \n", "PARSE_VERT: bad x data on line 1\n"},
    {"texture_vertex_keyword_alone", "vt 0.5\nvt\n", "PARSE_VERT: bad x data on line 2\n"},
    {"parameter_vertex_without_numbers", "vp\t\n", "PARSE_VERT: bad x data on line 1\n"},
    {"normal_two_numbers", "vn 1 2\n", "PARSE_VERT: bad z data on line 1\n"},
    {"normal_one_number", "vn 1\n", "PARSE_VERT: bad y data on line 1\n"},
    {"vertex_two_numbers", "v 1 2\n", "PARSE_VERT: bad z data on line 1\n"},
    {"joined_without_blank", "v 1 2\\\n3\n", "PARSE_VERT: bad z data on line 2\n"},
    {"overflow_x", "v 1e39 0 0\n", "PARSE_VERT: bad x data on line 1\n"},
    {"overflow_y", "v 1 -3.5e38 0\n", "PARSE_VERT: bad y data on line 1\n"},
    {"overflow_texture_z", "vt 0 0 1e400\n", "PARSE_VERT: bad z data on line 1\n"},
    {"overflow_texture_v_of_two", "vt 0 -1e39\n", "PARSE_VERT: bad y data on line 1\n"},
    {"overflow_normal_x", "vn 340282357000000000000000000000000000000 0 1\n", "PARSE_VERT: bad x data on line 1\n"},

    // face, line and point records
    {"face_without_references", "f \n", "ERROR: Bad element record - line 1\n"},
    {"face_comment_only", TRI "f # 1 2 3\n", "ERROR: Bad element record - line 4\n"},
    {"face_first_reference_zero", TRI "f 0 1 2\n", "ERROR: Bad element record - line 4\n"},
    {"face_word", TRI "fo\n", "ERROR: Bad element record - line 4\n"},
    {"slash_without_texture_index", TRI "f 1 2 3/\n",
     "WARNING: couldn't convert text vertex on line 4\nERROR: Bad element record - line 4\n"},
    {"double_slash_without_normal", TRI "f 2 3 1//\n",
     "WARNING: couldn't convert normal index on line 4\nERROR: Bad element record - line 4\n"},
    {"second_slash_without_normal", TRI "vt 0 0 0\nf 2 3 1/1/ \n",
     "WARNING: couldn't convert normal index on line 5\nERROR: Bad element record - line 5\n"},
    {"line_unreadable", "l x\n", "ERROR: Bad element record - line 1\n"},
    {"point_unreadable", "p\t\n", "ERROR: Bad element record - line 1\n"},
    {"line_beyond_the_vertices", TRI "f 1 2 3\nl 1 9\nf 1 2 4\n", "ERROR: Bad element record - line 5\n"},
    {"point_before_the_first_vertex", "p -1\n" TRI, "ERROR: Bad element record - line 1\n"},

    // references outside their tables, found when the whole file is read
    {"dangling_vertex", TRI "f 1 2 3\nf 1 2 4\nf 1 2 5\n", "ERROR: Bad element record - line 5\n"},
    {"first_bad_in_file_order", TRI "f 1 2 4\nf 1 2 9\nf 1 2 8\nv 0 0 1\n", "ERROR: Bad element record - line 5\n"},
    {"negative_before_first", TRI "f -4 1 2\n", "ERROR: Bad element record - line 4\n"},
    {"dangling_texture_vertex", TRI "vt 0 0 0\nf 1/1 2/2 3/1\n", "ERROR: Bad element record - line 5\n"},
    {"texture_index_zero", TRI "vt 0 0 0\nf 1/0 2/1 3/1\n", "ERROR: Bad element record - line 5\n"},
    {"texture_indices_without_texture_vertices", TRI "f 1/1 2/1 3/1\n", "ERROR: Bad element record - line 4\n"},
    {"dangling_normal", TRI "vn 0 0 1\nf 1//1 2//1 3//2\n", NORMALS_GROW "ERROR: Bad element record - line 5\n"},
    {"index_would_wrap_32_bits", TRI "f 1 2 4294967298\n", "ERROR: Bad element record - line 4\n"},
    {"negative_would_wrap_32_bits", TRI "f 1 2 -4294967297\n", "ERROR: Bad element record - line 4\n"},
    {"index_beyond_64_bits", TRI "f 1 2 99999999999999999999999\n", "ERROR: Bad element record - line 4\n"},
    {"texture_index_would_wrap", TRI VT3 "f 1/1 2/2 3/4294967297\n", "ERROR: Bad element record - line 7\n"},
    {"after_warnings", "vx\n" TRI "f 1 2 3 4\n",
     "WARNING: unidentified syntax on line 1 <vx>\nERROR: Bad element record - line 5\n"},
};

TEST(rd_obj, fatal_statements)
{
    for (const FATAL_CASE &c : fatal_cases) {
        SCOPED_TRACE(c.name);
        READ_RESULT r = read_text(c.obj);
        // A fatal end must not hand out a partly filled object, and it must go through the exit
        // handler; status would still be -1 if the reader had simply returned null.
        EXPECT_EQ(r.obj, nullptr);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

// Without -v every fatal end is silent.
TEST(rd_obj, fatal_statements_quiet)
{
    for (const FATAL_CASE &c : fatal_cases) {
        SCOPED_TRACE(c.name);
        // Verbosity 0 silences the reasons as well as the warnings, so the exit status is the only
        // sign of the failure.
        READ_RESULT r = read_text(c.obj, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
    }
}

// With failure reports on, level 0 shows the reason alone: the last line; warnings stay level 1.
TEST(rd_obj, fatal_statements_with_failure_reports)
{
    for (const FATAL_CASE &c : fatal_cases) {
        SCOPED_TRACE(c.name);
        READ_RESULT r = read_text(c.obj, 0, true);
        EXPECT_EQ(r.status, 1);
        // Takes the last line out of the expected text. The search starts two characters from the
        // end to step over the final line end, and finds the one before it. For dangling_normal
        // that drops the message about normals storage. With a single line rfind returns npos, and
        // npos + 1 wraps to 0, so the whole text is kept.
        EXPECT_EQ(r.err, c.err.substr(c.err.rfind('\n', c.err.size() - 2) + 1));
    }
    READ_RESULT r = read_text(TRI "f 1 2 3\nvx\n", 0, true);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(r.err, "");
}

TEST(rd_obj, statistics)
{
    // The expected text is written out here rather than built by the helper, so a mistake in the
    // helper cannot hide one in the reader. Elems is 2 because the face and the line are counted
    // together.
    READ_RESULT r = read_text("o model\nv 0 0 0\nv 1 0 0\nvt 0 0 0\nf 1/1 2/1 1/1\nl 1 2\n");
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(r.err, "Read:\nVerts = 2\nTvrts = 1\nElems = 2\nobject name = model\n");

    r = read_text("");
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(r.err, "Read:\nVerts = 0\nTvrts = 0\nElems = 0\nobject name = wave\n");
    // The dump leaves out a group table that holds only "default", so this is where the entry
    // itself is checked for an object read from empty input.
    ASSERT_EQ(r.obj->num_group_names, 1u);
    EXPECT_STREQ(r.obj->group_names[0], "default");
}

TEST(rd_obj, material_template)
{
    // The statement only names the material and no library is read, so the entry must hold the
    // values that a new material starts with.
    READ_RESULT r = read_text("usemtl red\n");
    ASSERT_NE(r.obj, nullptr);
    ASSERT_EQ(r.obj->num_materials, 1u);
    const MATERIAL &m = r.obj->materials[0];
    // The fields are joined into one string so that a single comparison covers them and a failure
    // shows them side by side. The bars separate the four colours, then the three scalars, the
    // number of maps and the illumination flags.
    EXPECT_EQ(format("%g %g %g|%g %g %g|%g %g %g|%g %g %g|%g %g %g|%d|%#x", m.ambient[0], m.ambient[1],
                     m.ambient[2], m.diffuse[0], m.diffuse[1], m.diffuse[2], m.specular[0], m.specular[1],
                     m.specular[2], m.transmission[0], m.transmission[1], m.transmission[2], m.spec_exponent,
                     m.dissolve, m.refraction, m.num_maps, m.illum_flags),
              "0.2 0.2 0.2|0.8 0.8 0.8|0 0 0|1 1 1|100 1 1|0|0xc0000000");
    EXPECT_EQ(m.maps, nullptr);
    EXPECT_EQ(m.aux_text, nullptr);
}

// A face of 600 references on a line longer than 2047 characters keeps its first 512, and the line
// after it is read as the next statement.
TEST(rd_obj, keeps_first_512_references)
{
    std::string obj, expected;
    for (int k = 0; k < 10; k++) {
        obj += "v 0 0 " + std::to_string(k) + "\n";
        expected += "v 0 0 " + std::to_string(k) + " 1 g0 m-1\n";
    }
    obj += "vt 0 0 0\nf";
    expected += "vt 0 0 0\nf g0 m-1 t-1 s0 v[";
    std::string tvlist;
    for (int k = 0; k < 600; k++) {
        // The negative references run through the vertices in order: with ten vertices, k = 3
        // gives -7, which is index 10 - 7 = 3. The stored index is therefore k % 10, which is what
        // the expected list holds.
        obj += " -" + std::to_string(10 - k % 10) + "/1";
        // Only the first 512 references go into the expected lists, while the input goes on to
        // 600; the reader has to drop the rest without taking them for a new statement.
        if (k < 512) {
            expected += std::string(k ? " " : "") + std::to_string(k % 10);
            tvlist += k ? " 0" : "0";
        }
    }
    obj += "\nvx\n";
    expected += "] tv[" + tvlist + "]\n";
    // Makes sure the input really has the long line this test is about. The references alone take
    // 3060 characters: 60 of them are " -10/1" with six characters and 540 have five.
    ASSERT_GT(obj.size(), 3000u);
    READ_RESULT r = read_text(obj);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(dump(r.obj), expected);
    EXPECT_EQ(r.err, "LD_ELEMS: 600 vertices detected for element 0 truncated to 512 MAX_VPE\n"
                     "NON-FATAL ERROR: line 12\n"
                     "WARNING: unidentified syntax on line 13 <vx>\n" +
                         statistics(10, 1, 1));
}

// Lines have no length limit, joined or not.
TEST(rd_obj, long_lines)
{
    // One physical line of 300000 characters, against the many short lines joined into one further
    // down; the two reach a great length in different ways.
    const std::string name = repeat('n', 300000);
    READ_RESULT r = read_text("g " + name + "\nv 0 0 0\n");
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(dump(r.obj), "v 0 0 0 1 g1 m-1\ngroups default|" + name + "\n");

    std::string joined = "g";
    for (int k = 0; k < 100000; k++)
        joined += " a\\\n";
    joined += "b\nvx\n";
    r = read_text(joined);
    ASSERT_NE(r.obj, nullptr);
    // The blank after g separates the keyword from the name, so the stored name starts with "a"
    // and not with a blank. The final "b" follows the last "a" directly, because joining adds
    // nothing between the lines.
    std::string stored;
    for (int k = 0; k < 100000; k++)
        stored += k ? " a" : "a";
    EXPECT_EQ(dump(r.obj), "groups default|" + stored + "b\n");
    EXPECT_EQ(r.err, "PARSE_GROUP: new group name = " + stored + "b\n" +
                         "WARNING: unidentified syntax on line 100002 <vx>\n" + statistics(0, 0, 0));
}

// Lines that cross the reader's block boundaries, with a CR LF split across two blocks and a
// backslash joining across them.
// Coordinates of any length come out as strtof reads their words, bit for bit.
TEST(rd_obj, coordinates_as_strtof_reads_them)
{
    // The words mix short and long digit strings, leading zeros, exponents and a bare point at
    // either end. 16777217 is 2^24 + 1, which a float cannot hold, so it must be rounded as strtof
    // does it; 1e-45 and 4.7e-39 are below the smallest normal float.
    const char *const words[] = {
        "0", "-7", "12345678", "123456789", "16777216", "16777217", "1234567890123456789",
        "12345678901234567890123", "00000000000001.5", "-0.00000001", ".12345678", "12345678.",
        "0.123456789012", "1.2345678e3", "+99999999.999999999", "3.4028234e38", "1e-45", "4.7e-39",
        "123456.7890123", "0.000000000000000000001", "9.99999999", "1.00000000000000000000001",
    };
    std::string obj;
    // Each word goes through the vertex and the texture vertex parser. The middle texture
    // coordinate is a plain 0 and is left out of the comparison below.
    for (const char *w : words)
        obj += std::string("v ") + w + " " + w + " " + w + "\nvt " + w + " 0 " + w + "\n";
    const READ_RESULT r = read_text(obj, 0);
    ASSERT_NE(r.obj, nullptr) << r.err;
    // A lost or extra vertex would shift the tables against the word list, so the counts have to
    // agree before entry k is compared with word k.
    ASSERT_EQ(r.obj->num_verts, std::size(words));
    for (size_t k = 0; k < std::size(words); k++) {
        SCOPED_TRACE(words[k]);
        const float want = std::strtof(words[k], nullptr);
        const VERTEX &v = r.obj->verts[k];
        const TVERTEX &tv = r.obj->tverts[k];
        // Comparing bytes is stricter than ==, which takes 0 and -0 as equal. It also shows a
        // difference in the last bit, which the dump would round away.
        for (float got : {v.x, v.y, v.z, tv.u, tv.w})
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
    }
}

// Shifts a comment line, a joined group name and a vertex across a block boundary one byte at a
// time. The dump and the messages must be the same at each position.
TEST(rd_obj, block_boundaries)
{
    // the line reader's block, and a multiple of it
    for (const size_t block : {size_t(128) << 10, size_t(1) << 20}) {
        // The text after the comment starts at offset pad + 3. With pad = block - 2, the comment's
        // CR is the last byte of a block and its LF the first of the next; with block - 7 the
        // split falls between the backslash and its CR LF, and with block - 8 inside that CR LF.
        // At block + 2 the boundary is still within the comment.
        for (size_t pad = block - 12; pad <= block + 2; pad++) {
            SCOPED_TRACE(pad);
            std::string obj = std::string("#") + repeat('x', pad) + "\r\ng a\\\r\nb\r\nv 1 2 3\r\n";
            READ_RESULT r = read_text(obj);
            ASSERT_NE(r.obj, nullptr);
            EXPECT_EQ(dump(r.obj), "v 1 2 3 1 g1 m-1\ngroups default|ab\n");
            EXPECT_EQ(r.err, "PARSE_GROUP: new group name = ab\n" + statistics(1, 0, 0));
        }
    }
}

// A scratch directory that lives as long as the object. The destructor removes it with the files
// in it, also when an ASSERT returns from the test early.
struct TEMP_DIR {
    std::string path;
    TEMP_DIR()
    {
        char name[] = "/tmp/test_rd_obj.XXXXXX";
        // mkdtemp replaces the six X characters in place, which is why the name is a writable
        // array and not a pointer to a literal.
        path = mkdtemp(name);
    }
    ~TEMP_DIR() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const char *name, const std::string &text) const
    {
        const std::string p = path + "/" + name;
        // Mode "w" replaces a file of the same name, so a loop can write "in.obj" anew for each
        // case and keep using one path.
        FILE *fp = std::fopen(p.c_str(), "w");
        std::fputs(text.c_str(), fp);
        std::fclose(fp);
        return p;
    }
};

TEST(rd_obj, libraries_from_environment)
{
    TEMP_DIR dir;
    const std::string mtl = dir.file("a.mtl", "newmtl red\n");
    const std::string map = dir.file("a.map", "");
    // The rows depend on the temporary paths, so they are built inside the test. In
    // replaced_by_the_file the library from the environment gives way to the first mtllib
    // statement, whereas a second mtllib in a file does not replace the first, as
    // first_material_library_last_map_library shows.
    struct ENV_CASE {
        const char *name;
        std::string mtl_env, map_env, obj, dump, err;
    } cases[] = {
        {"readable", mtl, map, "", "mtllib " + mtl + "\nmaplib " + map + "\n", ""},
        {"replaced_by_the_file", mtl, map, "mtllib b.mtl\nmaplib b.map\n", "mtllib b.mtl\nmaplib b.map\n", ""},
        {"unreadable", dir.path + "/none.mtl", dir.path + "/none.map", "", "",
         "WARNING: WF_MTL_LIB was defined as <" + dir.path +
             "/none.mtl>but could not be found or had access denied\n"
             "WARNING: WF_MAP_LIB was defined as <" +
             dir.path + "/none.map>but could not be found or had access denied\n"},
        // a material library must be a regular file; the map library is never read
        {"material_library_not_a_file", "/dev/zero", dir.path, "", "maplib " + dir.path + "\n",
         "WARNING: WF_MTL_LIB was defined as </dev/zero>but could not be found or had access denied\n"},
        {"material_library_a_directory", dir.path, map, "", "maplib " + map + "\n",
         "WARNING: WF_MTL_LIB was defined as <" + dir.path +
             ">but could not be found or had access denied\n"},
    };
    for (const ENV_CASE &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("in.obj", c.obj);
        setenv("WF_MTL_LIB", c.mtl_env.c_str(), 1);
        setenv("WF_MAP_LIB", c.map_env.c_str(), 1);
        pdms_verbose = 1;
        testing::internal::CaptureStderr();
        // This reads by path through rd_obj and not through read_text, because read_text clears
        // the two variables that are being tested.
        OBJECT *obj = wave::rd_obj(path.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        pdms_verbose = 0;
        // The environment belongs to the whole process, so the variables are cleared before the
        // checks; an ASSERT that returns from the test cannot leave them behind for the next one.
        unsetenv("WF_MTL_LIB");
        unsetenv("WF_MAP_LIB");
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(dump(obj), c.dump);
        // The order is part of the check: first the file is opened, then the variables are looked
        // at, and the statistics come last. The counts are 0 because the inputs hold library
        // statements at most.
        EXPECT_EQ(err, "Opened " + path + " \n" + c.err + statistics(0, 0, 0));
    }
}

TEST(rd_obj, files_that_cannot_be_read)
{
    TEMP_DIR dir;
    const std::string missing = dir.path + "/missing.obj";
    // On Linux a directory can be opened for reading and fails only at the first read. That is why
    // its expected text has the "Opened" line before the error, while a path that does not exist
    // fails at the open.
    struct OPEN_CASE {
        const char *name;
        std::string path, err;
    } cases[] = {
        {"missing", missing, "Cannot open file " + missing + ": No such file or directory\n"},
        {"directory", dir.path, "Opened " + dir.path + " \nCannot open file " + dir.path + ": Is a directory\n"},
    };
    wave::set_rd_exit_handler(throw_exit);
    for (const OPEN_CASE &c : cases) {
        SCOPED_TRACE(c.name);
        pdms_verbose = 1;
        testing::internal::CaptureStderr();
        // The start value -1 stays if the reader returns normally, so the check against 1 also
        // proves that the run ended through the handler.
        int status = -1;
        try {
            wave::rd_obj(c.path.c_str());
        } catch (const READ_EXIT &e) {
            status = e.status;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        pdms_verbose = 0;
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err, c.err);
    }

    // a stream that fails to read, named as standard input
    FILE *fp = std::fopen(dir.path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    pdms_verbose = 1;
    testing::internal::CaptureStderr();
    int status = -1;
    try {
        // A null name makes the reader call the stream stdin in its message. There is no "Opened"
        // line this time, since the stream was opened by the test.
        wave::rd_obj_stream(fp, nullptr);
    } catch (const READ_EXIT &e) {
        status = e.status;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open file stdin: Is a directory\n");
    EXPECT_EQ(status, 1);
    pdms_verbose = 0;
    std::fclose(fp);
    wave::set_rd_exit_handler(nullptr);
}

TEST(rd_obj, reads_a_named_file)
{
    TEMP_DIR dir;
    // The last line has no line end and the others end in CR LF. This takes both through the path
    // that opens a named file, where the table rows read from memory.
    const std::string path = dir.file("crlf.obj", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3");
    unsetenv("WF_MTL_LIB");
    unsetenv("WF_MAP_LIB");
    pdms_verbose = 1;
    testing::internal::CaptureStderr();
    OBJECT *obj = wave::rd_obj(path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    pdms_verbose = 0;
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(dump(obj), TRI_DUMP "f g0 m-1 t-1 s0 v[0 1 2]\n");
    EXPECT_EQ(err, "Opened " + path + " \n" + statistics(3, 0, 1));
}

TEST(rd_obj_death, standard_input)
{
    TEMP_DIR dir;
    const std::string path = dir.file("in.obj", TRI "f 1 2 3\n");
    // The block runs in a child process, so replacing stdin and raising the verbosity do not touch
    // the other tests. The exit codes tell failures apart: 3 when stdin could not be replaced, 2
    // when the object has the wrong counts. The pattern is anchored at both ends, so extra output
    // fails too.
    EXPECT_EXIT(
        {
            unsetenv("WF_MTL_LIB");
            unsetenv("WF_MAP_LIB");
            pdms_verbose = 1;
            if (!std::freopen(path.c_str(), "r", stdin))
                std::exit(3);
            OBJECT *obj = wave::rd_obj(nullptr);
            std::exit(obj->num_elems == 1 && obj->num_verts == 3 ? 0 : 2);
        },
        testing::ExitedWithCode(0), "^Reading from stdin\nRead:\nVerts = 3\nTvrts = 0\nElems = 1\nobject name = wave\n$");
    // Here stdin is a directory, so the first read fails. No exit handler is installed, and the
    // reader ends the child with status 1 by itself; the exit(0) is reached only if it returned,
    // and then the expected code does not match.
    EXPECT_EXIT(
        {
            pdms_verbose = 1;
            if (!std::freopen(dir.path.c_str(), "r", stdin))
                std::exit(3);
            wave::rd_obj(nullptr);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "^Reading from stdin\nCannot open file stdin: Is a directory\n$");
}

// Whatever allocation of the store fails, the run either reads everything or ends with status 1
// and says it ran out of memory: nothing is lost silently. The input grows the vertex and
// element tables once each, and the polygon data fill three pooled blocks.
TEST(rd_obj, out_of_memory)
{
    // The statements touch the different tables of the store: vertices, texture vertices, normals,
    // groups, materials and textures. The large counts below are there to make tables grow while
    // reading.
    std::string obj = TRI VT3 "vn 0 0 1\ng a\nusemtl red\nusemap wood\nf 1/1/1 2/2/1 3/3/1\ng b\nusemtl blue\n"
                              "usemap stone\nf 1 2 3\n";
    for (int k = 0; k < 5000; k++)
        obj += "v 0 0 0\n";
    for (int k = 0; k < 3000; k++)
        obj += "l 1 2\n";
    for (int k = 0; k < 300; k++)
        obj += "f 3 2 1\n";
    // The reference run has no failing allocations. Its dump is what a run that survives a failure
    // must reproduce in full.
    const READ_RESULT full = read_text(obj, 0);
    ASSERT_NE(full.obj, nullptr);
    const std::string expected = dump(full.obj);

    // from the first allocation that fails on, all fail; then only that one
    uint64_t allocations = 0;
    // The first round fails everything after skip allocations, and its first complete read gives
    // the number of allocations a run needs. The second round then fails exactly one of them at a
    // time. The order of the two counts matters, because the second round takes its upper limit
    // from the first.
    for (uint64_t count : {UINT64_MAX, uint64_t(1)}) {
        for (uint64_t skip = 0; count == 1 ? skip < allocations : skip < 1000; skip++) {
            SCOPED_TRACE("failing " + std::to_string(count) + " after " + std::to_string(skip));
            pdms_fail_allocations(skip, count);
            READ_RESULT r = read_text(obj, 0);
            // The failures are switched off right after the run, so they do not reach the next one
            // or the checks below.
            pdms_fail_allocations(0, 0);
            // Getting an object is allowed only if nothing is lost from it. In the second round
            // this happens when the reader can do without the one allocation that failed, and the
            // loop goes on to the next.
            if (r.obj) {
                EXPECT_EQ(dump(r.obj), expected);
                if (count == UINT64_MAX) {
                    allocations = skip;  // the run needed no more than these
                    break;
                }
                continue;
            }
            EXPECT_EQ(r.status, 1);
            // The search runs from the end because other messages may come first. What follows the
            // match must be the complete text for a failure while creating the object, or the form
            // with a line number, which varies with skip. The message is expected although the
            // verbosity is 0.
            const size_t at = r.err.rfind("ERROR: out of memory");
            EXPECT_TRUE(at != std::string::npos &&
                        (r.err.substr(at) == "ERROR: out of memory creating the object\n" ||
                         r.err.substr(at).starts_with("ERROR: out of memory at line ")))
                << r.err;
        }
    }
    // If the failures had no effect, the very first run would succeed and leave 0 here, and the
    // second round would not run at all. This line keeps the test from passing in that way.
    EXPECT_GT(allocations, 10u);
}

// A library name that finds no memory is reported and not taken; the run goes on. The store's
// object registry grows now and then, which moves the failing allocation by one: two passes.
TEST(rd_obj, library_name_without_memory)
{
    // A set, because the position of the failing allocation is not fixed; what counts is which
    // results occur, not at which skip.
    std::set<std::string> outcomes;
    for (int pass = 0; pass < 2; pass++) {
        // The range goes beyond the allocations this small input needs, so some runs meet no
        // failure and give the complete result with both names.
        for (uint64_t skip = 0; skip < 50; skip++) {
            pdms_fail_allocations(skip, 1);
            READ_RESULT r = read_text("mtllib a.mtl\nmaplib b.map\n", 0);
            pdms_fail_allocations(0, 0);
            // Runs that ended early are left out here; they are the subject of out_of_memory. For
            // the others the object and the messages are kept as one string, so a lost name and
            // its message must occur together.
            if (r.obj)
                outcomes.insert(dump(r.obj) + "|" + r.err);
        }
    }
    // The sets must be equal, so each of the three results has to occur and no other may. Only one
    // allocation fails in a run, so at most one of the names is lost.
    EXPECT_EQ(outcomes, (std::set<std::string>{
                            "mtllib a.mtl\nmaplib b.map\n|",
                            "maplib b.map\n|ERROR: could not allocate space for name of material library\n"
                            "the name was taken from the file <mtllib a.mtl",
                            "mtllib a.mtl\n|ERROR: could not allocate space for name of map library\n"
                            "the name was taken from the file <maplib b.map",
                        }));
}

TEST(scan_obj, counts_statements)
{
    TEMP_DIR dir;
    const std::string path = dir.file("in.obj", "v 1 2 3\nvt 0 0 0\nvn 0 0 1\nvp 1 2 3\nf 1\np 1\nl 1 2\n  v 1\n\tfo\nvertex\n");
    OBJ_SIZES sizes{};
    // The limits start at 7 so that a count that is added to the old value, or not written at all,
    // would show. The scan has to replace the first four and leave max_materials as it was.
    sizes.max_verts = sizes.max_tverts = sizes.max_norms = sizes.max_elems = 7;
    sizes.max_materials = 7;
    pdms_verbose = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(wave::scan_obj(path.c_str(), &sizes), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    pdms_verbose = 0;
    EXPECT_EQ(format("%u %u %u %u %u", sizes.max_verts, sizes.max_tverts, sizes.max_norms, sizes.max_elems,
                     sizes.max_materials),
              "4 1 1 3 7");
    EXPECT_EQ(err, "Opened " + path + " \nSCAN_OBJ:\nVerts = 4\nTvrts = 1\nNorms = 1\nElems = 3\n");
}

// ---------------------------------------------------------------------------------------------
// Large inputs are read in chunks on worker threads. Wherever a chunk ends (inside a number,
// between a backslash and its line end, inside a CR LF), the object, every message and its
// line number, and the end of the run are those of the one-pass reading.

READ_RESULT read_in_chunks(const std::string &text, size_t chunk_size, int workers, int verbosity)
{
    // Sets how the following read is split, for the whole module. The reset to 0, 0 is reached
    // after a fatal end too, because read_text catches the exception, so the next one_pass run is
    // not affected.
    wave::set_chunk_reading(chunk_size, workers);
    READ_RESULT r = read_text(text, verbosity);
    wave::set_chunk_reading(0, 0);
    return r;
}

void expect_same_in_chunks(const std::string &text, std::initializer_list<size_t> chunk_sizes)
{
    for (int verbosity : {0, 1, 3}) {
        // The one-pass result is the reference, and it is made anew for each verbosity because the
        // messages differ. Nothing is compared with the expected texts of the tables here; the
        // tests above do that.
        const READ_RESULT one_pass = read_text(text, verbosity);
        const std::string want = one_pass.obj ? dump(one_pass.obj) : "";
        for (size_t chunk_size : chunk_sizes) {
            // One worker tests the splitting and joining of chunks by themselves; three workers
            // add chunks that are handled at the same time and may be finished out of order. With
            // seven chunk sizes an input is read 45 times: 3 reference runs and 3 * 7 * 2 in
            // chunks.
            for (int workers : {1, 3}) {
                SCOPED_TRACE("verbosity " + std::to_string(verbosity) + ", chunks of " +
                             std::to_string(chunk_size) + ", " + std::to_string(workers) + " workers");
                const READ_RESULT r = read_in_chunks(text, chunk_size, workers, verbosity);
                EXPECT_EQ(r.status, one_pass.status);
                // The messages must match as one text, so their order and line numbers count,
                // although a worker does not start at the first line of the input.
                EXPECT_EQ(r.err, one_pass.err);
                // This ASSERT returns from this helper only, so the calling test still goes on to
                // its next input.
                ASSERT_EQ(r.obj != nullptr, one_pass.obj != nullptr);
                if (r.obj) {
                    EXPECT_EQ(dump(r.obj), want);
                }
            }
        }
    }
}

// What only a chunk end can meet: pieces of joined lines, lone carriage returns and empty
// physical lines after a join (whose meaning depends on the lines before them), a byte order
// mark and its first bytes, NUL bytes, and statements the workers leave to the handlers.
const std::string chunk_end_cases[] = {
    "g a\\\\\n\nb\nv 1 2 3\nvx\n",
    "g a\\\\\n\r\nb\r\nvx\n",
    "g a\\\n\\\n\\\n\nvx\n",
    "g a\r\\\n\nvx\n",
    "v 1 2\\\r\n 3\\\r\n\r\nf 1 1 1\\\n\nvx\n",
    "\xEF\xBB\xBF",
    "\xEF\xBB",
    "\xEF\xBB\xBFv 1 2 3\n\xEF\xBB\xBFv 1 2 3\n",
    "\n\n\r\n\\\n\\",
    std::string("v 1 2 3\nv 4\0 5 6\nf 1 1\0 1\ng x\0y\n", 32),
    TRI VT3 "vn 0 0 1\nf 1/1 2 3/3\nf 1//1 2/2/1 3//1\nf 1/1/1 2/2/1 3/3/1\nf 1 2 3 0 1\n",
    TRI "vp 1 2 3\nv 1 2 3 1e39\nv 1 2 3 abc\nv 1e39 0 0\n",
    "vt 1\nvt 1 2\nvt 1 2 3 4\nvt\t.5\t\nvt 1 1e39\nvp 1\nvn 1 2\n",
    TRI "f 1 2 2147483648\nf 1 2 3\n",
    TRI "g a\nusemtl red\ns 4\nv 1 1 1\nf -1 -2 -3\ng b\nusemap wood\nf 1 2 4\nusemtl blue\nf 4 -1 1\nv 0 0 0\n",
    "v 0 0 0\nf 1 2 3\nf 1 1 1\nv 1 1 1\nv 2 2 2\nf 1 1 9\n",
    TRI "f 1 2 3 1/",
    "# 12345678901234567890\n#\\\nv 1.25e+01 -0.0000001 123456789012\nvt .5 +.5 -5.\n",
};

TEST(rd_obj_chunks, same_as_one_pass)
{
    for (const READ_CASE &c : read_cases) {
        SCOPED_TRACE(c.name);
        // Chunk sizes from 1 byte upwards move the ends through short statements, so that numbers,
        // line ends and joins are cut at many positions; 64 lets several statements share a chunk.
        expect_same_in_chunks(c.obj, {1, 2, 3, 5, 8, 13, 64});
    }
    for (const FATAL_CASE &c : fatal_cases) {
        SCOPED_TRACE(c.name);
        expect_same_in_chunks(c.obj, {1, 2, 3, 5, 8, 13, 64});
    }
    for (const std::string &c : chunk_end_cases) {
        // These inputs have no names, so the text itself serves as the trace, printed with its
        // control characters and NUL bytes escaped.
        SCOPED_TRACE(testing::PrintToString(c));
        expect_same_in_chunks(c, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 64});
    }
}

// A face of 600 references, and lines joined many times over, longer than many chunks.
TEST(rd_obj_chunks, lines_longer_than_chunks)
{
    std::string obj = TRI VT3 "f";
    // With three vertices the references -3, -2, -1 repeat, giving the indices 0, 1, 2. The face
    // line is about 3000 characters long and has more than 512 references, so the message about
    // the cut has to carry the same line number in chunks too.
    for (int k = 0; k < 600; k++)
        obj += " -" + std::to_string(3 - k % 3) + "/1";
    obj += "\nvx\ng";
    // Each piece has five bytes, so the joined group statement covers 15000 bytes and is longer
    // than even the largest chunk size used below. Whole chunks lie inside it without the start or
    // the end of a statement.
    for (int k = 0; k < 3000; k++)
        obj += " a\\\r\n";
    obj += "b\nf 1 2 3 \\\n 1\nvx\n";
    expect_same_in_chunks(obj, {1, 7, 100, 4096});
}

// Whatever allocation of the store fails, the chunked reading ends as the one-pass reading does.
TEST(rd_obj_chunks, out_of_memory)
{
    std::string obj = TRI VT3 "vn 0 0 1\ng a\nusemtl red\nf 1/1/1 2/2/1 3/3/1\n";
    // The two loops bring the input to about 64000 bytes, some 64 chunks of 1000 bytes, and the
    // tables have to grow on the way.
    for (int k = 0; k < 5000; k++)
        obj += "v 0 0 0\n";
    for (int k = 0; k < 3000; k++)
        obj += "f 3 2 1\n";
    // The skip values go through the first 200 allocations one at a time. Both runs are given the
    // same skip, and the messages compared below hold the place where memory ran out.
    for (uint64_t skip = 0; skip < 200; skip++) {
        SCOPED_TRACE("failing after " + std::to_string(skip));
        // both runs start from an empty store, so that the same allocation fails
        free_pdms();
        pdms_fail_allocations(skip, 1);
        const READ_RESULT one_pass = read_text(obj, 1);
        pdms_fail_allocations(0, 0);
        // The dump is taken before the store is emptied, since one_pass.obj belongs to it; from
        // then on only the string is used.
        const std::string want = one_pass.obj ? dump(one_pass.obj) : "";
        free_pdms();
        pdms_fail_allocations(skip, 1);
        const READ_RESULT r = read_in_chunks(obj, 1000, 2, 1);
        pdms_fail_allocations(0, 0);
        EXPECT_EQ(r.status, one_pass.status);
        EXPECT_EQ(r.err, one_pass.err);
        // If the reference run failed, want is empty and an object from the chunked run would not
        // match it; the comparison of status and messages covers the runs without an object.
        if (r.obj) {
            EXPECT_EQ(dump(r.obj), want);
        }
        free_pdms();
    }
}

}  // namespace
