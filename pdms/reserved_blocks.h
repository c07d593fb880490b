// Large blocks of the store that grow where they are: each is placed at the start of address room
// reserved for it, and growing makes more of that room usable instead of moving the block, which
// would remap its pages and stop every processor of the program to forget the old place. Room
// that was never written costs no memory, and room that is not yet usable counts against no
// memory limit. Under a limit on the address space no room is reserved: blocks then grow as the
// system's allocator grows them. memory.cpp hands these out for blocks that grow large.
#ifndef PDMS_RESERVED_BLOCKS_H
#define PDMS_RESERVED_BLOCKS_H

#include <cstddef>

namespace pdms {

// Blocks that grow to this many bytes or more move to reserved room.
constexpr size_t RESERVED_BLOCK_MIN = size_t(128) << 10;

// Resizes block to size, where block is a reserved block or a heap block that reaches
// RESERVED_BLOCK_MIN and may move to reserved room. Returns false when it leaves block to the
// heap's allocator; otherwise true with *resized the block after the change, or null when there
// was no memory for it (block is unchanged then). A growth may give more room than asked for.
bool resize_reserved(void *block, size_t size, void **resized);

// Gives a reserved block back to the system; false when block is not one.
bool free_reserved(void *block);

// The usable bytes of a reserved block, or 0 when block is not one.
size_t reserved_room(const void *block);

}  // namespace pdms

#endif
