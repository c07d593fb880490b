// How many workers format a scene's lists, and in what ranges.
#include <algorithm>

#include "iv/iv.h"
#include "iv/index_lists.h"
#include "iv/parallel_output.h"
#include "pdms/work_split.h"

namespace iv {

// Below this many entries a list is not worth handing out. A range is about a megabyte of
// text: the writing thread, which is the limit once the workers format, writes the fewer and
// larger pieces faster.
static constexpr uint32_t PARALLEL_WRITING = 1 << 15;
static constexpr uint32_t RANGE_ENTRIES = 1 << 15;

static uint32_t min_entries = PARALLEL_WRITING;
static int writing_threads = 0;
static uint32_t range_size = RANGE_ENTRIES;
static size_t buffer_bytes = OUT_CAP;

void set_parallel_writing(uint32_t min, int threads, uint32_t range, size_t bytes)
{
    min_entries = min ? min : PARALLEL_WRITING;
    writing_threads = threads;
    range_size = range ? range : RANGE_ENTRIES;
    buffer_bytes = bytes ? std::clamp(bytes, MIN_BUFFER_BYTES, OUT_CAP) : OUT_CAP;
}

int writing_workers(const pdms::OBJECT *obj)
{
    const uint32_t polygon_entries =
        uint32_t(std::min<uint64_t>(uint64_t(obj->num_elems) * ENTRIES_PER_POLYGON, UINT32_MAX));
    const uint32_t longest =
        std::max({obj->num_verts, obj->num_tverts, obj->num_norms, polygon_entries});
    if (longest < min_entries)
        return 0;
    if (writing_threads > 0)
        return writing_threads > 1 ? writing_threads : 0;
    // On two processors too: the scene writer's thread only hands out the ranges, and the
    // writing thread alone leaves half of the second processor unused.
    const int threads = pdms::split_threads(longest, 0);
    return threads > 1 ? threads : 0;
}

size_t writing_buffer_bytes() { return buffer_bytes; }

uint32_t range_entries(uint32_t count, uint32_t weight)
{
    if (out_workers() == 0 || uint64_t(count) * weight < min_entries)
        return 0;
    return std::max(range_size / weight, 1u);
}

}  // namespace iv
