// How many threads a pass is shared out over.
#include "pdms/work_split.h"

#include <algorithm>
#include <sched.h>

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

}  // namespace pdms
