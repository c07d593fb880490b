// The page helper's threads: several of them serve one large request side by side, a request
// whose storage went away meanwhile is dropped without harm, and the parallel reading with any
// number of them reads what the one-pass reading reads, with the same messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pdms/pdms.h"
#include "store_test.h"
#include "wave/chunk_reader.h"
#include "pdms/page_helper.h"
#include "wave/wave.h"

using namespace pdms;

namespace {

const size_t page = size_t(sysconf(_SC_PAGESIZE));

size_t resident_pages(void *block, size_t size)
{
    std::vector<unsigned char> in(size / page);
    if (mincore(block, size, in.data()) != 0) return 0;
    size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
}

// Waits up to a minute (the machine may be loaded, the threads checked) for the pages to be in.
bool all_resident(void *block, size_t size)
{
    for (int k = 0; k < 6000; k++) {
        if (resident_pages(block, size) == size / page) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

#if defined(MADV_POPULATE_WRITE)
TEST(page_helpers, serve_a_large_request_and_drop_one_whose_storage_went_away)
{
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        ASSERT_TRUE(pdms::page_helper_start(threads));
        const size_t size = size_t(8) << 20;
        void *gone = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        void *kept = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(gone, MAP_FAILED);
        ASSERT_NE(kept, MAP_FAILED);
        pdms_prefault_ahead(gone, size);
        munmap(gone, size);  // while the threads may be on it
        pdms_prefault_ahead(kept, size);
        EXPECT_TRUE(all_resident(kept, size));
        pdms::page_helper_stop();
        munmap(kept, size);
    }
}
#endif

// Stopping drops what is still queued, and a new start serves again.
TEST(page_helpers, stop_with_requests_queued)
{
    const size_t size = size_t(4) << 20;
    std::vector<void *> blocks;
    ASSERT_TRUE(pdms::page_helper_start(2));
    for (int k = 0; k < 100; k++) {  // more than the queue holds
        void *b = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(b, MAP_FAILED);
        blocks.push_back(b);
        pdms_prefault_ahead(b, size);
    }
    pdms::page_helper_stop();
    pdms_prefault_ahead(blocks[0], size);  // no handler: nowhere to go
    for (void *b : blocks) munmap(b, size);
}

// ---------------------------------------------------------------------------------------------
// The parallel reading with several page helper threads

namespace {

struct RUN {
    std::string dump, err;
    bool        read = false;
};

RUN read_text(const std::string &text, int verbosity)
{
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!fp) {
        ADD_FAILURE() << "fmemopen failed";
        return {};
    }
    pdms_verbose = verbosity;
    testing::internal::CaptureStderr();
    const OBJECT *o = wave::rd_obj_stream(fp, "in.obj");
    RUN run;
    run.err = testing::internal::GetCapturedStderr();
    pdms_verbose = 0;
    std::fclose(fp);
    if (!o) return run;
    run.read = true;
    char line[160];
    for (uint32_t k = 0; k < o->num_verts; k++) {
        std::snprintf(line, sizeof line, "v %g %g %g g%d m%d\n", o->verts[k].x, o->verts[k].y, o->verts[k].z,
                      o->verts[k].group, o->verts[k].material);
        run.dump += line;
    }
    for (uint32_t k = 0; k < o->num_tverts; k++) {
        std::snprintf(line, sizeof line, "vt %g %g\n", o->tverts[k].u, o->tverts[k].v);
        run.dump += line;
    }
    for (uint32_t k = 0; k < o->num_elems; k++) {
        const ELEMENT &e = o->elems[k];
        const POLY_DATA *p = e.poly;
        std::snprintf(line, sizeof line, "f g%d m%d s%d n%d:", e.group, e.material, p->smth_grp, p->nverts);
        run.dump += line;
        for (int32_t i = 0; i < p->nverts; i++) {
            std::snprintf(line, sizeof line, " %d/%d", p->vlist[i], p->tvlist ? p->tvlist[i] : -1);
            run.dump += line;
        }
        run.dump += "\n";
    }
    return run;
}

// Many growths of every table the reading fills, in groups and materials.
std::string model()
{
    std::string obj = "mtllib none.mtl\n";
    char line[96];
    for (int k = 0; k < 60000; k++) {
        std::snprintf(line, sizeof line, "v %d %d.5 %d\nvt 0.%d 0.5\n", k, k % 7, k % 11, k % 10);
        obj += line;
    }
    for (int k = 0; k < 50000; k++) {
        if (k % 7000 == 0) {
            std::snprintf(line, sizeof line, "g part%d\nusemtl m%d\n", k / 7000, k % 3);
            obj += line;
        }
        std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\n", k + 1, k + 1, k + 2, k + 2, -(k % 5 + 1),
                      -(k % 5 + 1));
        obj += line;
    }
    return obj;
}

}  // namespace

TEST(page_helpers, parallel_reading_reads_what_the_one_pass_reading_reads)
{
    const std::string obj = model();
    for (int verbosity : {0, 1}) {
        const RUN one_pass = read_text(obj, verbosity);
        ASSERT_TRUE(one_pass.read);
        for (int helpers : {1, 2, 4}) {
            SCOPED_TRACE("verbosity " + std::to_string(verbosity) + ", " + std::to_string(helpers) + " helpers");
            wave::set_chunk_reading(64 << 10, 3, helpers);
            const RUN r = read_text(obj, verbosity);
            wave::set_chunk_reading(0, 0);
            ASSERT_TRUE(r.read);
            EXPECT_EQ(r.err, one_pass.err);
            EXPECT_TRUE(r.dump == one_pass.dump);
        }
        free_pdms();
    }
}
