// The blocks whose pages pdms_discard_store (page_discard.cpp) gives back to the system, besides
// the objects' tables: the pooled polygon storage of poly_ops.cpp.
#ifndef PDMS_PAGE_DISCARD_H
#define PDMS_PAGE_DISCARD_H

#include <cstddef>
#include <vector>

namespace pdms {

struct BLOCK_SPAN {
    char  *begin;
    size_t bytes;
};

// Adds every pool block of every object to spans.
void add_pool_blocks(std::vector<BLOCK_SPAN> &spans);

}  // namespace pdms

#endif
