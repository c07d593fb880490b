// The bookkeeping of free_obj and free_pdms (gen_obj.cpp): sets of block addresses, so that a
// block that copies share is released once and a block an object still refers to is kept.
#ifndef PDMS_RELEASE_H
#define PDMS_RELEASE_H

#include <cstddef>
#include <cstdint>

#include "pdms/pdms.h"

namespace pdms {

// A set of block addresses: open addressing over a power-of-two table, 0 marking a free slot.
struct BLOCK_SET {
    uintptr_t *slots = nullptr;
    size_t     cap = 0, count = 0;
    bool       broken = false;  // an address could not be recorded, so the set is incomplete
};

// Blocks released so far, and the blocks that objects staying in the store refer to (or null).
struct RELEASE {
    BLOCK_SET        claimed;
    const BLOCK_SET *kept = nullptr;
};

void set_release(BLOCK_SET &set);

// True when a polygon of obj refers into the pooled storage of pool_owner.
bool refers_into_pool(const OBJECT *obj, const OBJECT *pool_owner);

// Records every block of obj that another object may share.
void keep_shared(BLOCK_SET &set, const OBJECT *obj);

// Releases everything obj holds and leaves it an empty object with no tables.
void release_object(OBJECT *obj, RELEASE &r);

// Reports, at trace level, blocks left allocated because an address set ran out of memory.
void report_unclaimed(const RELEASE &r, const char *who);

}  // namespace pdms

#endif
