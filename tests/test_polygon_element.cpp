// A polygon element stored in one step (add_polygon_element) and the faces that the parallel
// reading commits in runs: the element table, the pooled data, every message and every end
// are those of add_element and of the one-pass reading, for faces of every shape and
// whichever allocation fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "read_exit.h"
#include "store_test.h"
#include "wave/chunk_reader.h"
#include "wave/wave.h"

using namespace pdms;

namespace {

struct SHAPE {
    int32_t  nverts;
    bool     textured, with_normals;
    uint32_t flags;
};

// Triangles and quadrilaterals as nearly every file has them, longer polygons up to the most a
// polygon keeps and beyond it, and counts no polygon can have.
const SHAPE shapes[] = {
    {3, false, false, 0},
    {3, true, false, 0},
    {3, true, true, POLY_VNORMALS},
    {3, false, true, 0},
    {4, true, false, 0},
    {4, false, true, POLY_VNORMALS},
    {4, true, true, POLY_VNORMALS | 0x10},
    {5, true, false, 0},
    {1, false, false, 0},
    {2, true, true, 0},
    {17, true, true, POLY_VNORMALS},
    {MAX_VPE, true, true, POLY_VNORMALS},
    {MAX_VPE + 1, true, false, 0},
    {0, true, true, 0},
    {-4, false, false, 0},
};

// The attributes the faces are stored with, changing now and then.
const ELEMENT attributes[] = {
    {ELM_POLYGON, nullptr, nullptr, -1, -1, 0, nullptr, 0, 0},
    {ELM_POLYGON, nullptr, nullptr, 3, 7, 2, nullptr, 5, RFLAG_BEVEL},
    {ELM_LINE, nullptr, nullptr, 0, -1, 1, nullptr, -1, 0},
};

struct PIECE {
    size_t               room;  // to its block's end; 0 when not pooled
    std::vector<int32_t> values;
    bool operator==(const PIECE &) const = default;
};

struct STORED {
    std::vector<int>   results;   // 2 stored with its data, 1 stored without, 0 not stored
    std::vector<PIECE> elements;  // each element's fields, then its record and lists
    std::string        err;
    bool operator==(const STORED &) const = default;
};

// Stores count faces of the shapes and attributes in turn, in one step or through add_element,
// with the allocation after fail_after failing.
STORED store(bool one_step, int count, int verbosity, uint64_t fail_after)
{
    std::vector<int32_t> v(MAX_VPE + 5), tv(v.size()), n(v.size());
    std::iota(v.begin(), v.end(), 0);
    std::iota(tv.begin(), tv.end(), 5000);
    std::iota(n.begin(), n.end(), 9000);
    OBJ_SIZES sizes{};
    sizes.max_elems = 2;
    OBJECT *obj = gen_object("one step", &sizes);
    POLY_DATA decoy{1, n.data(), nullptr, nullptr, 9, 0};
    STORED out;
    {
        store_test::Level level(verbosity);
        testing::internal::CaptureStderr();
        if (fail_after) pdms_fail_allocations(fail_after - 1, 1);
        for (int k = 0; k < count; k++) {
            const SHAPE &s = shapes[k % std::size(shapes)];
            ELEMENT e = attributes[k / 7 % std::size(attributes)];
            POLY_DATA data{s.nverts, v.data(), s.textured ? tv.data() : nullptr, s.with_normals ? n.data() : nullptr,
                           k % 5, s.flags};
            const uint32_t index = obj->num_elems;
            if (one_step) {
                e.poly = &decoy;  // not read
                const POLY_DATA *p = add_polygon_element(obj, &e, k % 97 == 13 ? nullptr : &data);
                out.results.push_back(p ? 2 : obj->num_elems > index);
                if (p) {
                    EXPECT_EQ(p, obj->elems[index].poly);
                }
            } else {
                e.type = ELM_POLYGON;
                e.poly = k % 97 == 13 ? nullptr : &data;
                const int added = add_element(obj, &e);
                out.results.push_back(added && obj->elems[index].poly ? 2 : added);
            }
        }
        out.err = testing::internal::GetCapturedStderr();
    }
    for (uint32_t k = 0; k < obj->num_elems; k++) {
        const ELEMENT &e = obj->elems[k];
        const POLY_DATA *p = e.poly;
        out.elements.push_back({0, {e.type, e.material, e.texture, e.group, e.eflags, int32_t(e.rflags), e.ll != nullptr,
                                    e.text != nullptr, p != nullptr}});
        if (!p) continue;
        out.elements.push_back({pdms_pooled_room(obj, p), {p->nverts, p->smth_grp, int32_t(p->flags)}});
        const int32_t normals = p->flags & POLY_VNORMALS ? p->nverts : 1;
        const std::pair<const int32_t *, int32_t> lists[] = {
            {p->vlist, p->nverts}, {p->tvlist, p->nverts}, {p->nlist, normals}};
        for (const auto &[list, length] : lists)
            out.elements.push_back(list ? PIECE{pdms_pooled_room(obj, list), std::vector<int32_t>(list, list + length)}
                                        : PIECE{0, {-1}});
    }
    free_obj(obj);
    return out;
}

TEST(polygon_element, stored_as_add_element_stores_it)
{
    for (const int verbosity : {0, 1, 3}) {
        SCOPED_TRACE("verbosity " + std::to_string(verbosity));
        const STORED want = store(false, 4000, verbosity, 0);
        EXPECT_EQ(store(true, 4000, verbosity, 0), want);
        EXPECT_EQ(want.results.size(), 4000u);
        EXPECT_GT(want.elements.size(), 4000u * 4);
    }
}

// Whichever allocation fails (the table's growth, a block of the pool, a list of a polygon
// placed piece by piece), the same failure, the same message and the same table.
TEST(polygon_element, allocation_failures_end_as_add_element_ends)
{
    for (const int verbosity : {0, 1, 3}) {
        // past the table's second growth; up to the first allocation that no longer fails
        const STORED whole = store(false, 3100, verbosity, 0);
        uint64_t fail_after = 1;
        for (;; fail_after++) {
            SCOPED_TRACE("verbosity " + std::to_string(verbosity) + ", allocation " + std::to_string(fail_after));
            const STORED want = store(false, 3100, verbosity, fail_after);
            EXPECT_EQ(store(true, 3100, verbosity, fail_after), want);
            if (want.results == whole.results) break;
        }
        EXPECT_GT(fail_after, 10u);
    }
}

// ---------------------------------------------------------------------------------------------
// The parallel reading's runs of faces

struct READ {
    std::string elements;  // each element and its lists, or the exit status of a run that ended
    std::string err;
};

std::string text_of(const OBJECT *o)
{
    std::string text;
    auto list = [&text](const char *label, const int32_t *entries, int32_t count) {
        text += label;
        for (int32_t k = 0; k < count; k++) text += " " + std::to_string(entries[k]);
    };
    for (uint32_t k = 0; k < o->num_elems; k++) {
        const ELEMENT &e = o->elems[k];
        text += "f" + std::to_string(e.type) + " g" + std::to_string(e.group) + " m" + std::to_string(e.material) +
                " t" + std::to_string(e.texture) + " r" + std::to_string(e.rflags);
        if (const POLY_DATA *p = e.poly) {
            text += " s" + std::to_string(p->smth_grp) + " x" + std::to_string(p->flags);
            list(" v", p->vlist, p->nverts);
            if (p->tvlist) list(" tv", p->tvlist, p->nverts);
            if (p->nlist) list(" n", p->nlist, p->flags & POLY_VNORMALS ? p->nverts : 1);
        }
        text += "\n";
    }
    return text;
}

READ read_model(const std::string &text, size_t chunk_size, int verbosity, uint64_t fail_after)
{
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    READ result;
    if (!fp) {
        ADD_FAILURE() << "fmemopen failed";
        return result;
    }
    free_pdms();  // both readings start from an empty store, so that the same allocation fails
    wave::set_chunk_reading(chunk_size, chunk_size ? 3 : 0);
    wave::set_rd_exit_handler(throw_exit);
    pdms_verbose = verbosity;
    if (fail_after) pdms_fail_allocations(fail_after - 1, 1);
    testing::internal::CaptureStderr();
    try {
        result.elements = text_of(wave::rd_obj_stream(fp, "in.obj"));
    } catch (const READ_EXIT &e) {
        result.elements = "exit " + std::to_string(e.status);
    }
    result.err = testing::internal::GetCapturedStderr();
    pdms_fail_allocations(0, 0);
    pdms_verbose = 0;
    wave::set_rd_exit_handler(nullptr);
    wave::set_chunk_reading(0, 0);
    std::fclose(fp);
    free_pdms();
    return result;
}

// Runs of faces of every form and length between statements that change what they are stored
// with, and vertices that make later references valid: references from the front and from the
// back, and past the tables as they stand.
std::string face_runs_model()
{
    std::string obj;
    for (int k = 0; k < 6; k++) obj += "v " + std::to_string(k) + " 0 0\nvt 0 " + std::to_string(k) + "\nvn 0 0 1\n";
    const char *faces[] = {
        "f 1 2 3", "f 1/1 2/2 3/3", "f 1//1 2//2 3//3", "f 1/1/1 2/2/2 3/3/3 4/4/4", "f -1 -2 -3",
        "f -1/-1 -6/-6 2/2", "f 1 2 9", "f 1/7 2/1 3/1", "f 1//1 2//1 3//7", "f 1 2 3 4 5 6 1 2 3 4 5 6",
    };
    const char *changes[] = {"g a", "usemtl red", "s 3", "usemap wood", "s off", "g b c", "v 9 9 9\nvt 1 1\nvn 1 0 0"};
    for (int k = 0; k < 400; k++) {
        obj += std::string(faces[k % std::size(faces)]) + "\n";
        if (k % 11 == 10) obj += std::string(changes[k / 11 % std::size(changes)]) + "\n";
    }
    obj += "f";
    for (int k = 0; k < MAX_VPE + 3; k++) obj += " " + std::to_string(k % 6 + 1) + "/1";
    obj += "\nf 1 2 3\n";
    return obj;
}

TEST(polygon_element, face_runs_read_in_chunks_as_in_one_pass)
{
    // and faces whose references stay outside, which end the run once the input is read
    const std::string obj = face_runs_model();
    const std::string models[] = {obj, obj + "f 1 2 12\n" + obj, obj + "f 1 2 -12\n", obj + "f 1 2 2147483647\n",
                                  obj + "f -2147483648 1 2\n", obj + "f 1/1 2/2 3/-12\n"};
    for (const std::string &model : models) {
        for (const int verbosity : {0, 1, 3}) {
            const READ want = read_model(model, 0, verbosity, 0);
            for (const size_t chunk_size : {64u, 700u, 100000u}) {
                SCOPED_TRACE("verbosity " + std::to_string(verbosity) + ", chunks of " + std::to_string(chunk_size) +
                             ", ending " + model.substr(model.size() - 20));
                const READ r = read_model(model, chunk_size, verbosity, 0);
                EXPECT_EQ(r.elements, want.elements);
                EXPECT_EQ(r.err, want.err);
            }
        }
    }
    // the first two are read whole (the later vertices make the references good), the others end
    std::vector<std::string> ends;
    for (const std::string &model : models) ends.push_back(read_model(model, 0, 0, 0).elements.substr(0, 6));
    EXPECT_EQ(ends, (std::vector<std::string>{"f1 g0 ", "f1 g0 ", "exit 1", "exit 1", "exit 1", "exit 1"}));
}

TEST(polygon_element, face_runs_without_memory_end_as_in_one_pass)
{
    std::string obj = face_runs_model();
    for (int k = 0; k < 3500; k++) obj += k % 2 ? "f 3 2 1\n" : "f -1/-1 -2/-2 -3/-3\n";
    const READ whole = read_model(obj, 0, 1, 0);
    uint64_t fail_after = 1;
    for (;; fail_after++) {
        SCOPED_TRACE("allocation " + std::to_string(fail_after));
        const READ want = read_model(obj, 0, 1, fail_after);
        const READ r = read_model(obj, 2000, 1, fail_after);
        EXPECT_EQ(r.elements, want.elements);
        EXPECT_EQ(r.err, want.err);
        if (want.elements == whole.elements) break;
    }
    EXPECT_GT(fail_after, 20u);
}

}  // namespace
