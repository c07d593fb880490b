// Blocks that grow large through pdms_realloc: they keep their contents through every growth and
// shrink, stay where they are once they are large (but under the address checker, which gives
// every block its exact size), move once when they outgrow their reserved room, are given back
// whole by pdms_free, fail where the allocation failures of the tests say, and grow as before
// under a limit on the address space.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pdms/pdms.h"
#include "pdms/prefault.h"
#include "pdms/reserved_blocks.h"
#include "store_test.h"

using namespace pdms;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool RESERVING = false;
#else
constexpr bool RESERVING = true;
#endif

constexpr size_t KIB = size_t(1) << 10, MIB = size_t(1) << 20;

// A block grown from first bytes by step bytes (or doubled, for step 0) up to last bytes; each
// growth writes a mark at the end of the room it was given, so that only a few pages are touched.
struct GROWTH {
    const char *name;
    size_t      first, step, last;
    bool        moves_once;  // outgrows its first reserved room
};

struct GROWN {
    bool     contents_kept = true;
    bool     room_holds_size = true;
    uint32_t moves_while_large = 0;  // growths that moved the block once it was in reserved room
    void    *block = nullptr;
    size_t   size = 0;
};

uint64_t mark(size_t at) { return at * 0x9E3779B97F4A7C15u; }

GROWN grow(const GROWTH &g)
{
    GROWN out;
    std::vector<size_t> marks;
    char *block = static_cast<char *>(pdms_malloc(g.first));
    if (!block) return out;
    size_t size = g.first;
    const auto put = [&](size_t at) {
        const uint64_t m = mark(at);
        std::memcpy(block + at, &m, sizeof m);
        marks.push_back(at);
    };
    put(0);
    put(size - sizeof(uint64_t));
    while (size < g.last) {
        const size_t next = std::min(g.last, g.step ? size + g.step : size * 2);
        const bool reserved = reserved_room(block) != 0;
        char *grown = static_cast<char *>(pdms_realloc(block, next));
        if (!grown) return out;
        if (grown != block && reserved) out.moves_while_large++;
        block = grown;
        size = next;
        if (table_room(block) < size) out.room_holds_size = false;
        put(size - sizeof(uint64_t));
    }
    for (size_t at : marks) {
        uint64_t m;
        std::memcpy(&m, block + at, sizeof m);
        if (m != mark(at)) out.contents_kept = false;
    }
    out.block = block;
    out.size = size;
    return out;
}

// Whether the mark grow wrote last, at the end of size bytes, is still at block's end.
bool last_mark_kept(const char *block, size_t size)
{
    uint64_t m;
    std::memcpy(&m, block + size - sizeof m, sizeof m);
    return m == mark(size - sizeof m);
}

// What check returns, 0 or the number of the check that failed, run in a child process whose
// limits it may change; -1 when the child could not be run to its end.
template <typename CHECK>
int failed_check_in_child(CHECK check)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(check());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool mapped(const void *p)
{
    unsigned char in;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    return mincore(reinterpret_cast<void *>(uintptr_t(p) & ~(page - 1)), 1, &in) == 0 || errno != ENOMEM;
}

}  // namespace

TEST(growth_in_place, growing_blocks_keep_their_contents_and_their_place)
{
    const GROWTH growths[] = {
        {"table steps", 140000, 140000, 24 * MIB, false},
        {"page steps to past the threshold", 4 * KIB, 4 * KIB, 2 * MIB, false},
        {"just below to just above the threshold", RESERVED_BLOCK_MIN - 8, 16, RESERVED_BLOCK_MIN + 64, false},
        {"from eight bytes, doubled", 8, 0, 64 * MIB, false},
        {"past the first reserved room", 1 * MIB, 0, 1024 * MIB, true},
    };
    for (const GROWTH &g : growths) {
        SCOPED_TRACE(g.name);
        const GROWN grown = grow(g);
        ASSERT_NE(grown.block, nullptr);
        EXPECT_TRUE(grown.contents_kept);
        EXPECT_TRUE(grown.room_holds_size);
        if (RESERVING) {
            EXPECT_EQ(grown.moves_while_large, g.moves_once ? 1u : 0u);
            EXPECT_GE(reserved_room(grown.block), grown.size);
        }
        pdms_free(grown.block);
    }
}

TEST(growth_in_place, a_shrunk_block_keeps_its_first_bytes_and_gives_back_the_rest)
{
    const GROWN grown = grow({"large", 140000, 0, 16 * MIB, false});
    ASSERT_NE(grown.block, nullptr);
    char *block = static_cast<char *>(grown.block);
    std::memset(block, 7, 4 * MIB);
    char *shrunk = static_cast<char *>(pdms_realloc(block, 3 * MIB));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(shrunk[0], 7);
    EXPECT_EQ(shrunk[3 * MIB - 1], 7);
    EXPECT_GE(table_room(shrunk), 3 * MIB);
    if (RESERVING) {
        EXPECT_EQ(shrunk, block);
        EXPECT_LT(table_room(shrunk), 4 * MIB);
        // grown again, the room past the shrunk end reads as new
        char *regrown = static_cast<char *>(pdms_realloc(shrunk, 4 * MIB));
        ASSERT_EQ(regrown, shrunk);
        EXPECT_EQ(regrown[3 * MIB + 4 * KIB], 0);
    }
    pdms_free(shrunk);
}

TEST(growth_in_place, a_freed_large_block_is_given_back_to_the_system)
{
    const GROWN grown = grow({"large", 140000, 140000, 8 * MIB, false});
    ASSERT_NE(grown.block, nullptr);
    ASSERT_TRUE(mapped(grown.block));
    pdms_free(grown.block);
    if (RESERVING) {
        EXPECT_FALSE(mapped(grown.block));
        EXPECT_FALSE(mapped(static_cast<char *>(grown.block) + 64 * MIB));
    }
    EXPECT_EQ(reserved_room(grown.block), 0u);
}

// Allocation failures count the same calls, and a failed growth leaves the block as it was.
TEST(growth_in_place, injected_failures_leave_the_block_as_it_was)
{
    store_test::Level quiet(0);
    const GROWN grown = grow({"large", 140000, 0, 4 * MIB, false});
    ASSERT_NE(grown.block, nullptr);
    char *block = static_cast<char *>(grown.block);
    block[100] = 42;
    pdms_fail_allocations(1, 1);
    char *first = static_cast<char *>(pdms_realloc(block, 5 * MIB));  // the one skipped
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pdms_realloc(first, 32 * MIB), nullptr);
    EXPECT_EQ(first[100], 42);
    char *third = static_cast<char *>(pdms_realloc(first, 32 * MIB));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third[100], 42);
    if (RESERVING) {
        EXPECT_EQ(third, block);
    }
    pdms_free(third);
}

// The table growths keep their capacities; a large table stays where it is, and the pages asked
// for ahead of its filling lie in its room.
TEST(growth_in_place, tables_stay_where_they_are_once_large)
{
    OBJ_SIZES sizes{};
    OBJECT *obj = gen_object("in place", &sizes);
    ASSERT_NE(obj, nullptr);
    static std::vector<std::pair<uintptr_t, uintptr_t>> asked;
    asked.clear();
    pdms_set_prefault_handler([](void *block, size_t size) { asked.emplace_back(uintptr_t(block), uintptr_t(block) + size); });
    const VERTEX *large_at = nullptr;
    uint32_t moves = 0;
    size_t asked_while_large = 0;
    for (uint32_t k = 0; k < 600000; k++) {
        const VERTEX v{float(k), 1, 2, 1, -1, 0, 0};
        ASSERT_EQ(add_vert(obj, &v), 1);
        if (large_at && obj->verts != large_at) moves++;
        if (!large_at && reserved_room(obj->verts) != 0) {
            large_at = obj->verts;
            asked_while_large = asked.size();
        }
    }
    pdms_set_prefault_handler(nullptr);
    EXPECT_EQ(obj->max_verts, 600000u);
    EXPECT_EQ(obj->verts[0].x, 0.0f);
    EXPECT_EQ(obj->verts[599999].x, 599999.0f);
    if (RESERVING) {
        ASSERT_NE(large_at, nullptr);
        EXPECT_EQ(moves, 0u);
        const uintptr_t begin = uintptr_t(obj->verts), end = begin + table_room(obj->verts);
        ASSERT_LT(asked_while_large, asked.size());
        for (size_t i = asked_while_large; i < asked.size(); i++) {
            EXPECT_GE(asked[i].first, begin);
            EXPECT_LE(asked[i].second, end);
        }
    }
    free_obj(obj);
}

// Under a limit on the address space no room is reserved, and growths still succeed; a block
// reserved before the limit that outgrows its room moves as a heap block would.
TEST(growth_in_place, under_an_address_space_limit_blocks_grow_as_before)
{
    const GROWN before = grow({"reserved before the limit", 140000, 0, 64 * MIB, false});
    ASSERT_NE(before.block, nullptr);
    const int failed = failed_check_in_child([&before] {
        long pages = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + 1536 * MIB;
        const rlimit as{limit, limit};
        if (pages == 0 || setrlimit(RLIMIT_AS, &as) != 0) return 1;
        const GROWN grown = grow({"under the limit", 140000, 140000, 48 * MIB, false});
        if (!grown.block || !grown.contents_kept || !grown.room_holds_size) return 2;
        if (reserved_room(grown.block) != 0) return 3;
        pdms_free(grown.block);
        char *moved = static_cast<char *>(pdms_realloc(before.block, 400 * MIB));
        if (!moved) return 4;
        if (!last_mark_kept(moved, before.size) || table_room(moved) < 400 * MIB) return 5;
        pdms_free(moved);
        return 0;
    });
    EXPECT_EQ(failed, 0);
    pdms_free(before.block);
}

// Under a limit on the data size the room is made writable as the block grows: a block grows in
// place, the room it does not use is left to other allocations, and a growth past the limit
// fails with the block as it was.
TEST(growth_in_place, under_a_data_size_limit_room_is_charged_as_it_is_used)
{
    if (!RESERVING) GTEST_SKIP() << "the address checker's own mappings exceed the limit";
    const int failed = failed_check_in_child([] {
        const rlimit data{400 * MIB, 400 * MIB};
        if (setrlimit(RLIMIT_DATA, &data) != 0) return 1;
        const GROWN grown = grow({"under the limit", 140000, 0, 64 * MIB, false});
        if (!grown.block || !grown.contents_kept || !grown.room_holds_size) return 2;
        if (grown.moves_while_large != 0 || reserved_room(grown.block) == 0) return 3;
        void *other = std::malloc(200 * MIB);
        if (!other) return 4;
        std::free(other);
        if (pdms_realloc(grown.block, 1024 * MIB) != nullptr) return 5;
        if (!last_mark_kept(static_cast<char *>(grown.block), grown.size)) return 6;
        pdms_free(grown.block);
        return 0;
    });
    EXPECT_EQ(failed, 0);
}
