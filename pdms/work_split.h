// Work shared out over threads: a range of table entries cut into one part per thread, each part
// done by a thread of its own and the last by the caller. For passes whose parts write disjoint
// entries, so that the result is the same however the work was shared.
#ifndef PDMS_WORK_SPLIT_H
#define PDMS_WORK_SPLIT_H

#include <cstdint>

namespace pdms {

// The threads a pass over count entries may use: 1 below min_entries or with one processor.
int split_threads(uint32_t count, uint32_t min_entries);

// Does work(begin, end) for the parts of a split pass: (*run)(work, begin, end).
using PART_RUN = void (*)(const void *work, uint32_t begin, uint32_t end);

// The parts of [0, count) for threads: each but the last begins at a multiple of
// count / threads + 1. Returns when every part is done.
void split_parts(uint32_t count, int threads, PART_RUN run, const void *work);

// Ends the threads kept for the passes, which wait for the next one in between, unless a pass
// runs; the next pass starts them again. At exit they end by themselves.
void split_threads_stop();

// Runs work(begin, end) over [0, count) in parts; a part whose thread cannot be had is done by the
// caller. Returns when every part is done.
template <typename WORK>
void split_work(uint32_t count, int threads, const WORK &work)
{
    split_parts(count, threads, [](const void *w, uint32_t begin, uint32_t end) {
        (*static_cast<const WORK *>(w))(begin, end);
    }, &work);
}

}  // namespace pdms

#endif
