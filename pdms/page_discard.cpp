// Giving the store's pages back to the system at the end of a program, on several threads: the
// end of the process frees every page on one thread, some 40 ms for a store of 300 MB, while
// the program's processors stand idle. On one processor the calling thread frees them, as fast
// as the end of the process would, so that the program's other threads can wait for their own
// work meanwhile (the scene's writer closes the file a scene replaced on one).
#include "pdms/page_discard.h"

#include "pdms/pdms.h"
#include "pdms/prefault.h"
#include "pdms/work_split.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace pdms {

// Smaller tables are left to the end of the process: their pages are few.
static constexpr size_t DISCARDED_TABLE_MIN = size_t(1) << 20;
// Below this many pages in all, one thread frees them about as fast as several.
static constexpr uint32_t PAGES_PER_THREAD_MIN = 1024;

static void add_table(std::vector<BLOCK_SPAN> &spans, void *table)
{
    const size_t room = table_room(table);
    if (room >= DISCARDED_TABLE_MIN) spans.push_back(BLOCK_SPAN{static_cast<char *>(table), room});
}

// The whole pages inside each span, as page numbers [first, first + count) of the address space.
struct PAGE_RUN {
    uintptr_t first;
    uint64_t  count;
    uint64_t  before;  // pages of the runs ahead of this one
};

void pdms_discard_store()
{
    std::vector<BLOCK_SPAN> spans;
    std::vector<PAGE_RUN> runs;
    try {
        for (uint32_t i = 0; i < num_object_base; i++) {
            const OBJECT *obj = object_base[i];
            for (void *table : {static_cast<void *>(obj->verts), static_cast<void *>(obj->edges),
                                static_cast<void *>(obj->norms), static_cast<void *>(obj->tverts),
                                static_cast<void *>(obj->elems)})
                add_table(spans, table);
        }
        add_pool_blocks(spans);
        runs.reserve(spans.size());
    } catch (const std::bad_alloc &) {
        return;  // left to the end of the process
    }

    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    uint64_t pages = 0;
    for (const BLOCK_SPAN &span : spans) {
        const uintptr_t first = (uintptr_t(span.begin) + page - 1) / page;
        const uintptr_t end = (uintptr_t(span.begin) + span.bytes) / page;
        if (end > first) {
            runs.push_back(PAGE_RUN{first, end - first, pages});
            pages += end - first;
        }
    }
    if (pages > UINT32_MAX || pages < 2 * PAGES_PER_THREAD_MIN) return;
    const int threads = split_threads(uint32_t(pages), 0);

    split_work(uint32_t(pages), threads, [&runs](uint32_t begin, uint32_t end) {
        auto run = std::upper_bound(runs.begin(), runs.end(), uint64_t(begin),
                                    [](uint64_t at, const PAGE_RUN &r) { return at < r.before; });
        for (--run; run != runs.end() && run->before < end; ++run) {
            const uint64_t from = std::max<uint64_t>(begin, run->before) - run->before;
            const uint64_t to = std::min<uint64_t>(end, run->before + run->count) - run->before;
            madvise(reinterpret_cast<void *>((run->first + from) * page), (to - from) * page, MADV_DONTNEED);
        }
    });
}

}  // namespace pdms
