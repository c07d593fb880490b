// How many threads a pass is shared out over, and the threads that do its parts.
#include "pdms/work_split.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <system_error>
#include <thread>
#include <vector>

namespace pdms {

// Beyond this the passes wait for memory rather than for processors.
static constexpr int MAX_SPLIT = 8;

int split_threads(uint32_t count, uint32_t min_entries)
{
    if (count < min_entries)
        return 1;
    cpu_set_t set;
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::clamp(cores, 1, MAX_SPLIT);
}

// ---------------------------------------------------------------------------------------------
// The kept threads

// Starting a thread costs the caller far more than waking one that waits, so the threads of a
// pass are kept for the next one. Each waits on a turn of its own, so that a pass wakes only the
// threads it uses; the caller waits on the count of parts still being done. The waits spin a
// little before they sleep, and a wake costs a call into the system only when someone sleeps.
static constexpr int MAX_KEPT = 2 * MAX_SPLIT;

struct KEPT_THREAD {
    std::atomic<uint32_t> turn{0};  // raised for each part handed to it
    PART_RUN run = nullptr;         // its part, null when it is to end
    const void *work = nullptr;
    uint32_t begin = 0, end = 0;
    std::thread thread;
};

struct KEPT_THREADS {
    KEPT_THREAD threads[MAX_KEPT];
    int started = 0;
    std::atomic<bool> busy{false};  // a pass holds them
    std::atomic<int> running{0};    // parts handed out and not yet done
    bool ended = false;             // the program is ending: no more are started
    ~KEPT_THREADS();
};

static KEPT_THREADS kept;

static void do_parts(KEPT_THREAD *t)
{
    uint32_t seen = 0;
    for (;;) {
        uint32_t turn;
        while ((turn = t->turn.load(std::memory_order_acquire)) == seen)
            t->turn.wait(seen, std::memory_order_acquire);
        seen = turn;
        if (!t->run)
            return;
        t->run(t->work, t->begin, t->end);
        if (kept.running.fetch_sub(1) == 1)
            kept.running.notify_one();
    }
}

static void hand_out(KEPT_THREAD *t, PART_RUN run, const void *work, uint32_t begin, uint32_t end)
{
    t->run = run;
    t->work = work;
    t->begin = begin;
    t->end = end;
    t->turn.fetch_add(1);
    t->turn.notify_one();
}

static bool take_kept()
{
    bool idle = false;
    return kept.busy.compare_exchange_strong(idle, true, std::memory_order_acquire);
}

static void end_kept()
{
    for (int i = 0; i < kept.started; i++)
        hand_out(&kept.threads[i], nullptr, nullptr, 0, 0);
    for (int i = 0; i < kept.started; i++) {
        kept.threads[i].thread.join();
        kept.threads[i].turn.store(0, std::memory_order_relaxed);  // as a new thread expects
    }
    kept.started = 0;
}

void split_threads_stop()
{
    if (!take_kept())
        return;  // a pass runs: they are kept
    end_kept();
    kept.busy.store(false, std::memory_order_release);
}

// A child of fork has none of its parent's threads: it starts its own.
static void forget_kept()
{
    for (int i = 0; i < kept.started; i++) {
        new (&kept.threads[i].thread) std::thread();
        kept.threads[i].turn.store(0, std::memory_order_relaxed);
    }
    kept.started = 0;
}

// The kept threads take none of the signals sent to the program, which go to the threads that
// do its work: a signal is not left waiting in a thread that waits for the next pass. Those of
// a fault in a part stay theirs.
static void start_kept(KEPT_THREAD *t)
{
    static const bool forgotten_in_children = pthread_atfork(nullptr, nullptr, forget_kept) == 0;
    if (!forgotten_in_children)
        return;  // a child would wait for threads it does not have
    sigset_t others, before;
    sigfillset(&others);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
        sigdelset(&others, fault);
    pthread_sigmask(SIG_BLOCK, &others, &before);
    try {
        t->thread = std::thread(do_parts, t);
        kept.started++;
    } catch (const std::system_error &) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

KEPT_THREADS::~KEPT_THREADS()
{
    if (take_kept()) {
        end_kept();
        ended = true;
        return;
    }
    // the program ends from inside a pass: its threads end with it
    for (int i = 0; i < started; i++)
        threads[i].thread.detach();
}

// ---------------------------------------------------------------------------------------------
// Passes

// With threads of its own, for a pass that starts while the kept ones do another.
static void split_fresh(uint32_t count, int threads, PART_RUN run, const void *work)
{
    std::vector<std::thread> helpers;
    const uint32_t part = count / uint32_t(threads) + 1;
    uint32_t begin = 0;
    for (int t = 0; t + 1 < threads && begin < count; t++) {
        const uint32_t end = count - begin > part ? begin + part : count;
        try {
            helpers.emplace_back([run, work, begin, end] { run(work, begin, end); });
        } catch (const std::system_error &) {
            run(work, begin, end);
        }
        begin = end;
    }
    if (begin < count)
        run(work, begin, count);
    for (std::thread &t : helpers)
        t.join();
}

void split_parts(uint32_t count, int threads, PART_RUN run, const void *work)
{
    if (threads <= 1 || count <= count / uint32_t(threads) + 1) {
        if (count > 0)
            run(work, 0, count);
        return;
    }
    if (threads - 1 > MAX_KEPT || !take_kept()) {
        split_fresh(count, threads, run, work);
        return;
    }
    const uint32_t part = count / uint32_t(threads) + 1;
    uint32_t begin = 0;
    for (int used = 0; used + 1 < threads && count - begin > part; used++) {
        KEPT_THREAD *t = &kept.threads[used];
        if (used == kept.started && !kept.ended)
            start_kept(t);
        if (used >= kept.started)
            break;
        kept.running.fetch_add(1);
        hand_out(t, run, work, begin, begin + part);
        begin += part;
    }
    // the last part, and those no thread could be had for; the threads' parts end first
    // whatever this thread's do
    struct PASS_END {
        ~PASS_END()
        {
            int left;
            while ((left = kept.running.load(std::memory_order_acquire)) != 0)
                kept.running.wait(left, std::memory_order_acquire);
            kept.busy.store(false, std::memory_order_release);
        }
    } pass_end;
    while (begin < count) {
        const uint32_t end = count - begin > part ? begin + part : count;
        run(work, begin, end);
        begin = end;
    }
}

}  // namespace pdms
