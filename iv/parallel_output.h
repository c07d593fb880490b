// The long lists of a scene formatted on several threads: a list is cut into ranges of entries,
// each formatted by a worker into a piece of the scene's output (scene_output.h) that the
// writing thread writes in its place. The bytes are those of one thread; small lists, and
// scenes on one processor, are formatted by the scene writer's own thread.
#ifndef IV_PARALLEL_OUTPUT_H
#define IV_PARALLEL_OUTPUT_H

#include <cstdint>
#include <type_traits>

#include "iv/scene_output.h"
#include "pdms/pdms.h"

namespace iv {

// The workers for a scene of obj's size (0: none), and the size of their buffers.
int writing_workers(const pdms::OBJECT *obj);
size_t writing_buffer_bytes();

// The items of a range for a list of count items of about weight entries each; 0 when the list
// is too short to be cut into ranges, or the scene has no workers.
uint32_t range_entries(uint32_t count, uint32_t weight);

template <class FORMAT>
void run_format(const void *work, uint32_t first, uint32_t last)
{
    (*static_cast<const FORMAT *>(work))(first, last);
}

// Formats the items [0, count) of a list, of about weight entries each: format(first, last)
// formats the items [first, last), for consecutive ranges; on the workers when the list is long
// enough, else here.
template <class FORMAT>
void out_ranges(uint32_t count, const FORMAT &format, uint32_t weight = 1)
{
    static_assert(std::is_trivially_copyable_v<FORMAT> && sizeof(FORMAT) <= WORK_ROOM);
    const uint32_t range = range_entries(count, weight);
    if (range == 0) {
        format(0, count);
        return;
    }
    for (uint32_t first = 0; first < count; first += range) {
        const uint32_t last = count - first > range ? first + range : count;
        if (!out_range(run_format<FORMAT>, &format, sizeof format, first, last))
            return;
    }
}

// The format of a list of a line per entry for out_ranges: entry(enc, i) writes the line of
// entry i, with an encoder of the formatting thread's own. Stops at the first failed write.
template <class ENC, class ENTRY>
auto entry_lines(ENTRY entry)
{
    return [entry](uint32_t first, uint32_t last) {
        ENC enc;
        for (uint32_t i = first; i < last && !out_failed; i++)
            entry(enc, i);
    };
}

}  // namespace iv

#endif
