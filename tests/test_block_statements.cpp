// The frequent statements that the OBJ reader takes straight from its input block, against the
// same statements indented, which only the dispatcher and its handlers read: the same store,
// the same messages, the same end of the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "read_exit.h"
#include "seeded.h"
#include "store_test.h"
#include "wave/chunk_reader.h"
#include "wave/wave.h"

using namespace pdms;

namespace {

// Everything the reading put into the store, its floats bit for bit, then the messages and how
// the run ended.
std::string read_whole(const std::string &text)
{
    unsetenv("WF_MTL_LIB");
    unsetenv("WF_MAP_LIB");
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!fp)
        return "no stream";
    pdms_verbose = 1;
    pdms_failure_reports = 1;
    wave::set_rd_exit_handler(throw_exit);
    testing::internal::CaptureStderr();
    OBJECT *obj = nullptr;
    int status = -1;
    try {
        obj = wave::rd_obj_stream(fp, "in.obj");
    } catch (const READ_EXIT &e) {
        status = e.status;
    }
    std::string whole = testing::internal::GetCapturedStderr();
    wave::set_rd_exit_handler(nullptr);
    pdms_verbose = 0;
    pdms_failure_reports = 0;
    std::fclose(fp);
    whole += "status " + std::to_string(status) + "\n";
    if (!obj)
        return whole;
    char line[256];
    for (uint32_t i = 0; i < obj->num_verts; i++) {
        const VERTEX &v = obj->verts[i];
        std::snprintf(line, sizeof line, "v %a %a %a %a m%d g%d f%d\n", v.x, v.y, v.z, v.w, v.material,
                      v.group, v.flags);
        whole += line;
    }
    for (uint32_t i = 0; i < obj->num_tverts; i++) {
        const TVERTEX &t = obj->tverts[i];
        std::snprintf(line, sizeof line, "vt %a %a %a\n", t.u, t.v, t.w);
        whole += line;
    }
    for (uint32_t i = 0; i < obj->num_norms; i++) {
        const VECTOR &n = obj->norms[i];
        std::snprintf(line, sizeof line, "vn %a %a %a\n", n.x, n.y, n.z);
        whole += line;
    }
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        std::snprintf(line, sizeof line, "e%d m%d t%d g%d", e.type, e.material, e.texture, e.group);
        whole += line;
        if (const POLY_DATA *p = e.poly) {
            std::snprintf(line, sizeof line, " s%d f%x", p->smth_grp, p->flags);
            whole += line;
            for (int k = 0; k < p->nverts; k++) {
                std::snprintf(line, sizeof line, " %d/%d/%d", p->vlist[k], p->tvlist ? p->tvlist[k] : -9,
                              p->nlist ? p->nlist[k] : -9);
                whole += line;
            }
        }
        whole += "\n";
    }
    free_obj(obj);
    return whole;
}

// Two long texts: equal, or their first differing lines.
void expect_same_text(const std::string &a, const std::string &b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        at++;
    if (at == a.size() && at == b.size())
        return;
    const size_t line = a.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line == std::string::npos ? 0 : line + 1;
    ADD_FAILURE() << "first difference:\n" << a.substr(from, a.find('\n', at) - from) << "\n"
                  << b.substr(from, b.find('\n', at) - from);
}

// The lines as they stand and each indented by a blank, read in full.
void expect_same_as_indented(const std::vector<std::string> &lines, const char *end_of_line)
{
    std::string plain, indented;
    for (const std::string &line : lines) {
        plain += line + end_of_line;
        indented += " " + line + end_of_line;
    }
    EXPECT_EQ(read_whole(plain), read_whole(indented));
}

TEST(block_statements, read_as_their_handlers_read_them)
{
    const std::string tables = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvn 0 0 1\n";
    const std::string cases[] = {
        // what the block takes
        "v 1 2 3", "v  -1.5\t2e3   +0.25  ", "v 0.1 0.2 0.3", "vt 0.5", "vt 0.5 0.25", "vt 1 2 3",
        "vn 0 -1 0", "v\t1 2 3", "vt\t1 2", "f 1 2 3", "f 1/1 2/2 3/1", "f 1//1 2//1 3//1",
        "f  1/2/1   2/1/1 3/2/1  ", "f\t1 2 3", "f 3 4 5",
        // what goes to the handlers: other forms, colours, weights, words, errors
        "v 1 2", "v 1 2 3 0.5", "v 1 2 3 1 0 0", "v 1 x 3", "v 1 2 3 x", "v 1,2 2 3", "v 1e39 0 0",
        "v 1 2 3e", "vt", "vt x", "vt 1 x 2", "vt 1 2 3 4", "vn 0 0", "vn 0 0 1 1", "vp 1 2", "vtx 1",
        "vx 1 2 3", "v", "v 1 \\", "f 1 2 \\", "f 1 2 0", "f -1 -2 -3", "f 1 2 3 # three", "f 1/ 2 3", "f 1 2 4",
        "f 00000001 2 3", "f 1 2 3x", "f", "fo 1 2 3", "f 0 1 2", "v 1 2 3\r",
        std::string("v 1 2 3\0 4", 10), std::string("f 1 2 3\0 4", 10),
    };
    for (const char *end_of_line : {"\n", "\r\n"}) {
        for (const std::string &c : cases) {
            SCOPED_TRACE(c + (end_of_line[0] == '\r' ? " CRLF" : ""));
            expect_same_as_indented({tables, c, "f 1 2 3"}, end_of_line);
        }
    }
}

// Many statements over several input blocks, so that blocks cut them, with joined lines, mixed
// line ends and a last line without its line end; read in chunks on worker threads too.
TEST(block_statements, across_blocks)
{
    SEEDED random{29};
    std::vector<std::string> lines = {"v 0 0 0", "vt 0 0", "vn 0 0 1"};
    uint32_t vertices = 1;
    const char *const others[] = {"g part", "usemtl red", "s 1", "# note", "", "o name", "# joined \\\n and continued"};
    for (int k = 0; k < 80000; k++) {
        std::string line;
        switch (random(10)) {
        case 0:
        case 1:
        case 2:
            line = "v " + std::to_string(int(random(2000)) - 1000) + "." + std::to_string(random(100000)) +
                   " " + std::to_string(random(9)) + " -" + std::to_string(random(99999)) + "e-3";
            vertices++;
            break;
        case 3:
            line = "vt 0." + std::to_string(random(1000000)) + " " + std::to_string(random(2));
            break;
        case 4:
            line = "vn 0 " + std::to_string(random(3)) + " 1";
            break;
        case 5:
            line = others[random(sizeof others / sizeof others[0])];
            break;
        default:
            line = "f";
            for (uint32_t i = 0, n = 3 + random(3); i < n; i++)
                line += " " + std::to_string(1 + random(vertices)) + (random(2) ? "/1" : "/1/1");
        }
        if (random(20) == 0)
            line += "\r";
        lines.push_back(line);
    }
    std::string plain, indented;
    for (size_t k = 0; k < lines.size(); k++) {
        const char *end = k + 1 == lines.size() ? "" : "\n";
        plain += lines[k] + end;
        indented += " " + lines[k] + end;
    }
    ASSERT_GT(plain.size(), 1u << 20);  // several blocks
    const std::string whole = read_whole(plain);
    EXPECT_NE(whole.find("status -1\n"), std::string::npos) << whole.substr(0, 1000);
    expect_same_text(whole, read_whole(indented));
    // and as the parallel reading's workers prepare them
    wave::set_chunk_reading(64 << 10, 2);
    const std::string chunked = read_whole(plain);
    wave::set_chunk_reading(0, 0);
    expect_same_text(whole, chunked);
}

}  // namespace
