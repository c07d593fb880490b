// The allocation seam of the store: every allocation goes through pdms_malloc, pdms_realloc and
// pdms_free, which tests can make fail and which leave pooled polygon storage (poly_ops.cpp) to
// the release of its object and blocks that grow large to reserved room (reserved_blocks.cpp);
// and the hints that have the system supply a table's pages at once.
#include "pdms/pdms.h"
#include "pdms/prefault.h"
#include "pdms/reserved_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pdms {

static uint64_t fail_skip = 0;   // successful allocations still to come before failures start
static uint64_t fail_count = 0;  // allocations that are then made to fail

static bool allocation_fails()
{
    if (fail_count == 0) return false;
    if (fail_skip > 0) {
        fail_skip--;
        return false;
    }
    fail_count--;
    return true;
}

void *pdms_malloc(size_t size)
{
    if (allocation_fails()) return nullptr;
    return std::malloc(size ? size : 1);
}

void *pdms_realloc(void *block, size_t size)
{
    if (allocation_fails()) return nullptr;
    // Pooled storage cannot be resized in place: the caller gets a heap block of its own.
    if (size_t room = pdms_pooled_room(nullptr, block)) {
        void *copy = std::malloc(size ? size : 1);
        if (copy) std::memcpy(copy, block, std::min(size, room));
        return copy;
    }
#if !defined(__SANITIZE_ADDRESS__)
    // The tables grow by fixed steps, which for a large table would move or remap it thousands of
    // times. A block that grows large moves to reserved room, where it grows in place; where no
    // room can be reserved, a large block is given half again the room asked for, and a later
    // growth that fits keeps it where it is; the room not yet written takes no memory. (Under the
    // address checker every block keeps its exact size, so that a write past a table's end is
    // caught.)
    void *resized;
    if (resize_reserved(block, size, &resized)) return resized;
    constexpr size_t LARGE = size_t(1) << 20;
    if (block && size >= LARGE) {
        const size_t room = malloc_usable_size(block);
        if (size <= room && size > room / 2) return block;
        if (size > room) {
            const size_t ample = size <= SIZE_MAX / 3 * 2 ? size + size / 2 : size;
            if (void *grown = std::realloc(block, ample)) return grown;
        }
    }
#endif
    return std::realloc(block, size ? size : 1);
}

void pdms_free(void *block)
{
    if (pdms_pooled_room(nullptr, block)) return;  // released with its object
    if (free_reserved(block)) return;
    std::free(block);
}

char *pdms_copy_text(const char *text, size_t max_len)
{
    size_t len = strnlen(text, max_len);
    char *copy = static_cast<char *>(pdms_malloc(len + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

void pdms_fail_allocations(uint64_t skip, uint64_t count)
{
    fail_skip = skip;
    fail_count = count;
}

static pdms_prefault_handler prefault_handler = nullptr;

void pdms_set_prefault_handler(pdms_prefault_handler handler)
{
    prefault_handler = handler;
}

bool prefault_handled() { return prefault_handler != nullptr; }

void pdms_prefault_ahead(void *block, size_t size)
{
    if (prefault_handler && block && size) prefault_handler(block, size);
}

void pdms_prefault(void *block, size_t size)
{
    if (prefault_handler) {
        pdms_prefault_ahead(block, size);
        return;
    }
#if defined(MADV_POPULATE_WRITE)
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(block) + size) & ~(page - 1);
    if (block && end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}

// The handler is kept between half a lead and a lead ahead of the filling, asked anew only once
// a table has grown by half a lead: a few requests for many growths, and few pages asked for
// past a table's last entry.
static constexpr size_t PREFAULT_LEAD = size_t(1) << 20;
static constexpr size_t PREFAULT_STEP = PREFAULT_LEAD / 2;

size_t table_room(const void *table)
{
    if (size_t room = reserved_room(table)) return room;
    return table ? malloc_usable_size(const_cast<void *>(table)) : 0;
}

static int prefault_holds = 0;

PREFAULT_HOLD::PREFAULT_HOLD(bool holds) : holds(holds) { prefault_holds += holds; }
PREFAULT_HOLD::~PREFAULT_HOLD() { prefault_holds -= holds; }

void prefault_grown_table(const void *old, size_t old_room, void *table, size_t kept, size_t bytes)
{
    if (!table || prefault_holds > 0) return;
    char *base = static_cast<char *>(table);
    if (!prefault_handler || bytes <= kept) {
        pdms_prefault(base + kept, bytes - std::min(kept, bytes));
        return;
    }
    auto asked_up_to = [](size_t room, size_t filled) {
        return std::min(room, (filled + PREFAULT_LEAD) / PREFAULT_STEP * PREFAULT_STEP);
    };
    // a block that stayed in place was asked for up to the lead of its old room
    const size_t begin = old == table ? std::max(kept, asked_up_to(old_room, kept)) : kept;
    const size_t end = std::max(bytes, asked_up_to(table_room(table), bytes));
    if (end > begin) pdms_prefault_ahead(base + begin, end - begin);
}

static void release_past(void *table, size_t bytes)
{
    if (!table) return;
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(table) + bytes + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(table) + table_room(table)) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
}

void pdms_release_spare_room(OBJECT *obj)
{
    if (!obj) return;
    release_past(obj->verts, size_t(obj->max_verts) * sizeof(VERTEX));
    release_past(obj->edges, size_t(obj->max_edges) * sizeof(EDGE));
    release_past(obj->tverts, size_t(obj->max_tverts) * sizeof(TVERTEX));
    release_past(obj->norms, size_t(obj->max_norms) * sizeof(VECTOR));
    release_past(obj->elems, size_t(obj->max_elems) * sizeof(ELEMENT));
}

}  // namespace pdms
