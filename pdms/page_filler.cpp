// The page filler: prefault requests queued for a thread of its own. A request is only a hint: a
// full queue drops it, and one whose place was moved or released meanwhile (the system refuses
// it) is dropped from there on. Served a slice at a time, so that a later request waits little.
#include "pdms/page_filler.h"

#include "pdms/pdms.h"
#include "pdms/prefault.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>

namespace pdms {

namespace {

constexpr int    QUEUE_LENGTH = 32;
constexpr size_t SLICE = size_t(256) << 10;

struct FILLER {
    std::mutex              lock;
    std::condition_variable wake;
    uintptr_t               begin[QUEUE_LENGTH], end[QUEUE_LENGTH];
    int                     first = 0, count = 0;
    bool                    stopping = false;
    std::thread             thread;
};

}  // namespace

static FILLER *filler = nullptr;

static void queue_pages(void *block, size_t size)
{
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(block) + size) & ~(page - 1);
    if (end <= begin) return;
    {
        std::lock_guard<std::mutex> hold(filler->lock);
        if (filler->count == QUEUE_LENGTH) return;
        const int at = (filler->first + filler->count++) % QUEUE_LENGTH;
        filler->begin[at] = begin;
        filler->end[at] = end;
    }
    filler->wake.notify_one();
}

static void fill_pages(FILLER *f)
{
    std::unique_lock<std::mutex> hold(f->lock);
    for (;;) {
        f->wake.wait(hold, [f] { return f->stopping || f->count > 0; });
        if (f->stopping) return;
        const int at = f->first;
        const uintptr_t begin = f->begin[at];
        const uintptr_t end = f->end[at] - begin > SLICE ? begin + SLICE : f->end[at];
        f->begin[at] = end;
        hold.unlock();
#if defined(MADV_POPULATE_WRITE)
        const bool refused = madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE) != 0;
#else
        const bool refused = true;
#endif
        hold.lock();
        // the request is still the oldest: only this thread takes requests off the queue
        if (refused || f->begin[at] == f->end[at]) {
            f->first = (f->first + 1) % QUEUE_LENGTH;
            f->count--;
        }
    }
}

PAGE_FILLER::PAGE_FILLER(bool fills)
{
    if (!fills || filler || prefault_handled()) return;
    FILLER *f = new (std::nothrow) FILLER;
    if (!f) return;
    try {
        f->thread = std::thread(fill_pages, f);
    } catch (const std::system_error &) {
        delete f;
        return;
    }
    filler = f;
    pdms_set_prefault_handler(queue_pages);
    installed = true;
}

PAGE_FILLER::~PAGE_FILLER()
{
    if (!installed) return;
    pdms_set_prefault_handler(nullptr);
    {
        std::lock_guard<std::mutex> hold(filler->lock);
        filler->stopping = true;
    }
    filler->wake.notify_one();
    filler->thread.join();
    delete filler;
    filler = nullptr;
}

}  // namespace pdms
