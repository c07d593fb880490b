// Work shared out over threads: a range of table entries cut into one part per thread, each part
// done by a thread of its own and the last by the caller. For passes whose parts write disjoint
// entries, so that the result is the same however the work was shared.
#ifndef PDMS_WORK_SPLIT_H
#define PDMS_WORK_SPLIT_H

#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace pdms {

// The threads a pass over count entries may use: 1 below min_entries or with one processor.
int split_threads(uint32_t count, uint32_t min_entries);

// Runs work(begin, end) over [0, count) in parts; a part whose thread cannot be had is done by the
// caller. Returns when every part is done.
template <typename WORK>
void split_work(uint32_t count, int threads, const WORK &work)
{
    std::vector<std::thread> helpers;
    const uint32_t part = count / uint32_t(threads) + 1;
    uint32_t begin = 0;
    for (int t = 0; t + 1 < threads && begin < count; t++) {
        const uint32_t end = count - begin > part ? begin + part : count;
        try {
            helpers.emplace_back([&work, begin, end] { work(begin, end); });
        } catch (const std::system_error &) {
            work(begin, end);
        }
        begin = end;
    }
    if (begin < count)
        work(begin, count);
    for (std::thread &t : helpers)
        t.join();
}

}  // namespace pdms

#endif
