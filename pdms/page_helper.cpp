// The page helper: the store's prefault requests, queued for threads of their own. A request is
// only a hint, so a full queue drops it, and the threads ask for the pages a slice at a time,
// each the next slice of the oldest request: several clear one large block side by side, a
// table that moves in the meantime waits at most for one slice, and once the system refuses a
// slice of a place that was moved or released, the rest of that request is dropped.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pdms/page_helper.h"
#include "pdms/pdms.h"
#include "pdms/prefault.h"

namespace pdms {

static constexpr int    QUEUE_LENGTH = 64;
static constexpr size_t SLICE = size_t(256) << 10;

namespace {

struct RANGE {
    uintptr_t begin, end;
    uint64_t  id;  // the request's number
};

struct PAGE_HELPER {
    std::mutex              lock;
    std::condition_variable wake;
    RANGE       queue[QUEUE_LENGTH];
    int         first = 0, count = 0;
    uint64_t    requests = 0;  // ever queued
    bool        stopping = false;
    std::vector<std::thread> threads;
};

}  // namespace

static PAGE_HELPER *helper = nullptr;

static void drop_front(PAGE_HELPER *h)
{
    h->first = (h->first + 1) % QUEUE_LENGTH;
    h->count--;
}

static void request_pages(void *block, size_t size)
{
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(block) + size) & ~(page - 1);
    if (end <= begin)
        return;
    {
        std::lock_guard<std::mutex> hold(helper->lock);
        if (helper->count == QUEUE_LENGTH)
            return;
        helper->queue[(helper->first + helper->count++) % QUEUE_LENGTH] = RANGE{begin, end, ++helper->requests};
    }
    if (end - begin > SLICE)
        helper->wake.notify_all();
    else
        helper->wake.notify_one();
}

static void serve_requests(PAGE_HELPER *h)
{
    std::unique_lock<std::mutex> hold(h->lock);
    for (;;) {
        h->wake.wait(hold, [h] { return h->stopping || h->count > 0; });
        if (h->stopping)
            return;
        RANGE &front = h->queue[h->first];
        const uintptr_t begin = front.begin;
        const uintptr_t end = front.end - front.begin > SLICE ? front.begin + SLICE : front.end;
        const uint64_t request = front.id;
        front.begin = end;
        if (front.begin == front.end)
            drop_front(h);
        hold.unlock();
#if defined(MADV_POPULATE_WRITE)
        const bool refused =
            madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE) != 0;
#else
        const bool refused = true;
#endif
        hold.lock();
        if (refused && h->count > 0 && h->queue[h->first].id == request)
            drop_front(h);  // moved or released meanwhile, or a system without the request
    }
}

bool page_helper_start(int threads)
{
    if (helper)
        return true;
    auto *h = new (std::nothrow) PAGE_HELPER;
    if (!h)
        return false;
    try {
        for (int i = 0; i < threads; i++)
            h->threads.emplace_back(serve_requests, h);
    } catch (const std::exception &) {  // no more threads, or no memory for one
    }
    if (h->threads.empty()) {
        delete h;
        return false;
    }
    helper = h;
    pdms_set_prefault_handler(request_pages);
    return true;
}

void page_helper_stop()
{
    if (!helper)
        return;
    pdms_set_prefault_handler(nullptr);
    {
        std::lock_guard<std::mutex> hold(helper->lock);
        helper->stopping = true;
    }
    helper->wake.notify_all();
    for (std::thread &t : helper->threads)
        t.join();
    delete helper;
    helper = nullptr;
}

PAGE_FILLER::PAGE_FILLER(bool fills)
{
    if (fills && !prefault_handled())
        installed = page_helper_start(1);
}

PAGE_FILLER::~PAGE_FILLER()
{
    if (installed)
        page_helper_stop();
}

}  // namespace pdms
