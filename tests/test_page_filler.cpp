// The page filler: while it lives, the pages the store asks for are made present by a thread of
// its own; a program's own handler is left in place; and the normal pass on two threads, which
// runs beside one, gives what the pass on one thread gives, to the same stop when memory runs out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "normals_runs.h"
#include "pdms/page_helper.h"
#include "pdms/pdms.h"
#include "pdms/prefault.h"

using namespace pdms;

namespace {

class PageFiller : public normals_runs::Fixture {};

size_t resident_pages(void *region, size_t bytes)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in(bytes / page);
    EXPECT_EQ(mincore(region, bytes, in.data()), 0);
    size_t resident = 0;
    for (unsigned char c : in) resident += c & 1;
    return resident;
}

std::vector<std::pair<void *, size_t>> told;
void record(void *block, size_t size) { told.emplace_back(block, size); }

}  // namespace

TEST_F(PageFiller, makes_the_pages_asked_for_present)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE)), bytes = 1024 * page;
    void *region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    ASSERT_EQ(resident_pages(region, bytes), 0u);
    {
        const PAGE_FILLER filler(true);
        EXPECT_TRUE(prefault_handled());
        pdms_prefault_ahead(region, bytes);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (resident_pages(region, bytes) < bytes / page && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(resident_pages(region, bytes), bytes / page);
    }
    EXPECT_FALSE(prefault_handled());
    munmap(region, bytes);
}

TEST_F(PageFiller, nothing_unless_it_fills)
{
    const PAGE_FILLER filler(false);
    EXPECT_FALSE(prefault_handled());
}

TEST_F(PageFiller, leaves_a_programs_handler_alone)
{
    told.clear();
    pdms_set_prefault_handler(record);
    char block[64];
    {
        const PAGE_FILLER filler(true);
        pdms_prefault_ahead(block, sizeof block);
    }
    pdms_prefault_ahead(block + 1, 1);
    pdms_set_prefault_handler(nullptr);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].first, block);
    EXPECT_EQ(told[1].first, block + 1);
}

// Failures at a growth of the table, at a block of lists, or every one from there on.
TEST_F(PageFiller, normals_on_two_threads_as_on_one)
{
    for (uint64_t skip : {0u, 1u, 2u, 3u, 5u, 8u, 13u, 21u, UINT32_MAX})
        for (uint64_t failures : {uint64_t(1), UINT64_MAX}) {
            SCOPED_TRACE("skip " + std::to_string(skip) + ", failures " + std::to_string(failures));
            const auto pass = [](OBJECT *obj) { return gen_single_normals(obj); };
            const normals_runs::OUTCOME one = normals_runs::run(pass, 40000, 1, 1, skip, failures, false);
            const normals_runs::OUTCOME two = normals_runs::run(pass, 40000, 1, 2, skip, failures, false);
            EXPECT_EQ(two.result, one.result);
            EXPECT_EQ(two.messages, one.messages);
            EXPECT_EQ(two.max_norms, one.max_norms);
            EXPECT_TRUE(two.norm_bits == one.norm_bits);
            EXPECT_TRUE(two.lists == one.lists);
        }
}
