// The page helper: the store's prefault requests, queued for a thread of their own. A request is
// only a hint, so a full queue drops it, and the thread asks for the pages a slice at a time: a
// table that moves in the meantime waits at most for one slice, and the rest of its old place is
// then refused by the system or lies in storage that needs its pages as well.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "pdms/pdms.h"
#include "wave/page_helper.h"

namespace wave {

static constexpr int    QUEUE_LENGTH = 64;
static constexpr size_t SLICE = size_t(2) << 20;

namespace {

struct RANGE {
    uintptr_t begin, end;
};

struct PAGE_HELPER {
    std::mutex              lock;
    std::condition_variable wake;
    RANGE       queue[QUEUE_LENGTH];
    int         first = 0, count = 0;
    bool        stopping = false;
    std::thread thread;
};

}  // namespace

static PAGE_HELPER *helper = nullptr;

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
        helper->queue[(helper->first + helper->count++) % QUEUE_LENGTH] = RANGE{begin, end};
    }
    helper->wake.notify_one();
}

static void serve_requests(PAGE_HELPER *h)
{
    std::unique_lock<std::mutex> hold(h->lock);
    for (;;) {
        h->wake.wait(hold, [h] { return h->stopping || h->count > 0; });
        if (h->stopping)
            return;
        RANGE r = h->queue[h->first];
        h->first = (h->first + 1) % QUEUE_LENGTH;
        h->count--;
        while (r.begin < r.end && !h->stopping) {
            const uintptr_t slice_end = r.end - r.begin > SLICE ? r.begin + SLICE : r.end;
            hold.unlock();
#if defined(MADV_POPULATE_WRITE)
            const bool refused =
                madvise(reinterpret_cast<void *>(r.begin), slice_end - r.begin, MADV_POPULATE_WRITE) != 0;
#else
            const bool refused = true;
#endif
            hold.lock();
            if (refused)
                break;  // moved or released meanwhile, or a system without the request
            r.begin = slice_end;
        }
    }
}

bool page_helper_start()
{
    if (helper)
        return true;
    auto *h = new (std::nothrow) PAGE_HELPER;
    if (!h)
        return false;
    try {
        h->thread = std::thread(serve_requests, h);
    } catch (const std::system_error &) {
        delete h;
        return false;
    }
    helper = h;
    pdms::pdms_set_prefault_handler(request_pages);
    return true;
}

void page_helper_stop()
{
    if (!helper)
        return;
    pdms::pdms_set_prefault_handler(nullptr);
    {
        std::lock_guard<std::mutex> hold(helper->lock);
        helper->stopping = true;
    }
    helper->wake.notify_one();
    helper->thread.join();
    delete helper;
    helper = nullptr;
}

}  // namespace wave
