// Split passes done by the threads kept from one pass to the next: every pass, of any size and
// over any number of threads, does each entry once, in the parts a plain loop over the parts
// gives, whether the threads were just started, kept from a pass of another size, ended while
// idle, or busy with another caller's pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>
#include <pthread.h>
#include <unistd.h>

#include "pdms/work_split.h"

using namespace pdms;

namespace {

// The first entry of the part each entry was done in, by a plain loop over the parts.
std::vector<uint32_t> loop_parts(uint32_t count, int threads)
{
    std::vector<uint32_t> first(count);
    const uint32_t part = count / uint32_t(threads) + 1;
    for (uint32_t begin = 0; begin < count; begin += part)
        for (uint32_t i = begin; i < count && i < begin + part; i++)
            first[i] = begin;
    return first;
}

// The same through split_work; an entry done twice shows as UINT32_MAX.
std::vector<uint32_t> split_parts_of(uint32_t count, int threads)
{
    std::vector<uint32_t> first(count, UINT32_MAX - 1);
    split_work(count, threads, [&first](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; i++)
            first[i] = first[i] == UINT32_MAX - 1 ? begin : UINT32_MAX;
    });
    return first;
}

struct PASS {
    uint32_t count;
    int threads;
};

// One thread, more threads than entries, no entries, parts of one entry, a short last part, and
// thread counts that rise and fall from one pass to the next.
const PASS passes[] = {
    {1000, 1}, {1000, 2}, {0, 4}, {1, 8}, {3, 8}, {7, 8}, {8, 8}, {9, 8},
    {100000, 8}, {100000, 3}, {17, 16}, {5, 17}, {1000, 17}, {64, 2}, {100001, 5}, {1000, 20},
};

}  // namespace

TEST(KeptSplitThreads, parts_of_a_plain_loop)
{
    for (int round = 0; round < 3; round++)
        for (const PASS &p : passes) {
            SCOPED_TRACE(testing::Message() << p.count << " over " << p.threads);
            EXPECT_EQ(split_parts_of(p.count, p.threads), loop_parts(p.count, p.threads));
        }
}

// Many short passes in a row, each seeing what the one before wrote.
TEST(KeptSplitThreads, passes_in_a_row)
{
    std::vector<uint64_t> sums(4096, 0);
    for (uint64_t round = 1; round <= 2000; round++) {
        const int threads = int(round % 9) + 1;
        split_work(uint32_t(sums.size()), threads, [&sums, round](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; i++)
                sums[i] += round;
        });
    }
    for (uint64_t s : sums)
        ASSERT_EQ(s, 2000u * 2001u / 2);
}

TEST(KeptSplitThreads, stopped_while_idle_and_started_again)
{
    for (int round = 0; round < 20; round++) {
        split_threads_stop();
        split_threads_stop();
        EXPECT_EQ(split_parts_of(5000, 1 + round % 8), loop_parts(5000, 1 + round % 8));
    }
    split_threads_stop();
}

// A pass inside a part, and passes of two callers at once, have threads of their own.
TEST(KeptSplitThreads, pass_inside_a_part)
{
    std::vector<std::vector<uint32_t>> inner(4);
    split_work(4, 4, [&inner](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; i++)
            inner[i] = split_parts_of(1000 + i, 3);
    });
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(inner[i], loop_parts(1000 + i, 3));
}

TEST(KeptSplitThreads, two_callers_at_once)
{
    std::atomic<int> wrong{0};
    auto caller = [&wrong](int threads) {
        for (int round = 0; round < 300; round++) {
            const uint32_t count = 100 + uint32_t(round) * 7;
            if (split_parts_of(count, threads) != loop_parts(count, threads))
                wrong++;
        }
    };
    std::thread other(caller, 3);
    caller(5);
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A child of fork has none of the threads kept in its parent: its passes, and its end, do not
// wait for them. ThreadSanitizer refuses threads started in such a child: there only its end.
#if defined(__SANITIZE_THREAD__)
constexpr bool threads_after_fork = false;
#else
constexpr bool threads_after_fork = true;
#endif

TEST(KeptSplitThreads, passes_in_a_child_of_fork)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_EQ(split_parts_of(5000, 6), loop_parts(5000, 6));  // the threads are kept
    EXPECT_EXIT(
        {
            const bool same = !threads_after_fork ||
                              (split_parts_of(5000, 6) == loop_parts(5000, 6) &&
                               split_parts_of(70, 3) == loop_parts(70, 3));
            std::exit(same ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(split_parts_of(5000, 6), loop_parts(5000, 6));
}

// A signal sent to the program while every thread but the kept ones holds it back waits for
// those threads: the kept ones never take it.
std::atomic<int> signals_taken{0};

TEST(KeptSplitThreads, take_no_signals)
{
    ASSERT_EQ(split_parts_of(5000, 6), loop_parts(5000, 6));  // the threads are kept
    struct sigaction action = {}, before = {};
    action.sa_handler = [](int) { signals_taken++; };
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    sigset_t usr1, mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &mask);
    kill(getpid(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(signals_taken.load(), 0);
    const timespec none = {0, 0};
    EXPECT_EQ(sigtimedwait(&usr1, nullptr, &none), SIGUSR1);  // still waiting, for this thread
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGUSR1, &before, nullptr);
}
