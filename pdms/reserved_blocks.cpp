// Reserved blocks: each is the start of a mapping of its own, whose first bytes are the block's
// usable room and whose rest is room to grow into. A growth that fits the mapping only counts
// more of it as usable; one that does not moves the block's pages once into a mapping eight
// times as large. Where the system charges every writable byte against a limit (strict
// accounting of memory, a limit on the data size) the room past the usable bytes is mapped
// inaccessible and made writable as the block grows, so that a block is charged what a heap block
// of its usable size would be; elsewhere the whole mapping is writable from the start, so that a
// growth takes no call to the system at all. The blocks are known by address in a small table
// that any thread may consult.
#include "pdms/reserved_blocks.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <unordered_map>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace pdms {

// A block gets room for eight times its usable size, and for no less than this.
static constexpr size_t ROOM_MIN = size_t(256) << 20;
static constexpr size_t ROOM_FACTOR = 8;

namespace {

struct SPAN {
    size_t usable;    // bytes from the block's start that are the block's room
    size_t reserved;  // bytes of the mapping from the block's start, the usable ones included
    bool   writable;  // whether the whole mapping is writable, not only the usable bytes
};

}  // namespace

static std::mutex spans_lock;
static std::unordered_map<uintptr_t, SPAN> *spans = nullptr;  // by block address
static std::atomic<size_t> num_spans{0};

static size_t page_size()
{
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

// bytes rounded up to whole pages, or 0 when that does not fit a size_t
static size_t whole_pages(size_t bytes)
{
    const size_t page = page_size();
    return bytes > SIZE_MAX - page ? 0 : (bytes + page - 1) & ~(page - 1);
}

// The usable bytes for a block growing to size: half again as much, so that tables growing by
// fixed steps make more room usable only now and then; 0 when that does not fit a size_t.
static size_t ample_room(size_t size)
{
    return whole_pages(size <= SIZE_MAX / 3 * 2 ? size + size / 2 : size);
}

// Reserving room is for a program whose address space is not limited: under a limit every
// reserved byte would count.
static bool may_reserve()
{
    rlimit limit;
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
}

// Whether a writable mapping is charged against nothing that a run can reach: the system's
// heuristic accounting refuses only a mapping larger than all its memory, and then the room is
// reserved inaccessible instead.
static bool writable_room_free()
{
    static const bool heuristic_accounting = [] {
        int mode = 2;
        std::ifstream("/proc/sys/vm/overcommit_memory") >> mode;
        return mode != 2;
    }();
    rlimit limit;
    return heuristic_accounting && getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
}

static size_t room_for(size_t usable)
{
    const size_t room = usable <= SIZE_MAX / ROOM_FACTOR ? usable * ROOM_FACTOR : usable;
    return std::max(room, ROOM_MIN);
}

// A mapping of reserved bytes whose bytes from usable_from to usable can be read and written, or
// null; *writable tells whether all of it can.
static char *reserve(size_t reserved, size_t usable_from, size_t usable, bool *writable)
{
    *writable = writable_room_free();
    void *room = *writable ? mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                           : MAP_FAILED;
    if (room != MAP_FAILED) return static_cast<char *>(room);
    *writable = false;
    room = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) return nullptr;
    char *base = static_cast<char *>(room);
    if (usable > usable_from && mprotect(base + usable_from, usable - usable_from, PROT_READ | PROT_WRITE) != 0) {
        munmap(room, reserved);
        return nullptr;
    }
    return base;
}

// Whether block may be a reserved block: they all start at a page.
static bool may_be_reserved(const void *block)
{
    return block && num_spans.load(std::memory_order_relaxed) > 0 && (uintptr_t(block) & (page_size() - 1)) == 0;
}

// The span of block, or null; with spans_lock held.
static SPAN *find_span(const void *block)
{
    if (!spans) return nullptr;
    auto it = spans->find(uintptr_t(block));
    return it == spans->end() ? nullptr : &it->second;
}

// Files the span of block under its new address, which needs no memory.
static void move_entry(const void *block, const void *moved)
{
    auto entry = spans->extract(uintptr_t(block));
    entry.key() = uintptr_t(moved);
    spans->insert(std::move(entry));
}

// The block with usable bytes of room, moved when its room is too small: into new room when
// that can be had, else where the system puts it, its room then no larger than it; null when
// neither can be done, the block unchanged.
static char *move_block(char *block, SPAN &span, size_t usable)
{
    if (may_reserve()) {
        const size_t reserved = room_for(usable);
        bool writable;
        if (char *to = reserve(reserved, span.usable, usable, &writable)) {
            if (mremap(block, span.usable, span.usable, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED) {
                munmap(block, span.reserved);
                span = SPAN{usable, reserved, writable};
                move_entry(block, to);
                return to;
            }
            munmap(to, reserved);
        }
    }
    if (span.reserved > span.usable) {
        munmap(block + span.usable, span.reserved - span.usable);
        span.reserved = span.usable;
    }
    void *moved = mremap(block, span.usable, usable, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    span = SPAN{usable, usable, false};
    if (moved != block) move_entry(block, moved);
    return static_cast<char *>(moved);
}

// With spans_lock held.
static void *resize_span(char *block, SPAN &span, size_t size)
{
    size = std::max(size, size_t(1));
    if (size <= span.usable) {
        // a block that shrinks to less than half its room gives back the pages past its end
        const size_t usable = whole_pages(size);
        const int prot = span.writable ? PROT_READ | PROT_WRITE : PROT_NONE;
        if (size <= span.usable / 2 && usable < span.usable &&
            mmap(block + usable, span.usable - usable, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
            span.usable = usable;
        return block;
    }
    const auto grow = [block, &span](size_t usable) -> void * {
        if (usable > span.reserved) return move_block(block, span, usable);
        if (!span.writable && mprotect(block + span.usable, usable - span.usable, PROT_READ | PROT_WRITE) != 0)
            return nullptr;
        span.usable = usable;
        return block;
    };
    // half again the room asked for, or where that cannot be had, the room asked for
    const size_t ample = ample_room(size), exact = whole_pages(size);
    if (void *grown = ample ? grow(ample) : nullptr) return grown;
    return exact && exact != ample ? grow(exact) : nullptr;
}

// Moves the heap block, size bytes from now on, into reserved room; false when it stays.
static bool adopt(void *block, size_t size, void **resized)
{
    const size_t usable = ample_room(size);
    if (usable == 0 || !may_reserve()) return false;
    const size_t reserved = room_for(usable);
    bool writable;
    char *to = reserve(reserved, 0, usable, &writable);
    if (!to) return false;
    {
        std::lock_guard<std::mutex> hold(spans_lock);
        try {
            if (!spans) spans = new std::unordered_map<uintptr_t, SPAN>;
            spans->emplace(uintptr_t(to), SPAN{usable, reserved, writable});
        } catch (const std::bad_alloc &) {
            munmap(to, reserved);
            return false;
        }
        num_spans.fetch_add(1, std::memory_order_relaxed);
    }
    std::memcpy(to, block, std::min(size, malloc_usable_size(block)));
    std::free(block);
    *resized = to;
    return true;
}

bool resize_reserved(void *block, size_t size, void **resized)
{
    if (may_be_reserved(block)) {
        std::lock_guard<std::mutex> hold(spans_lock);
        if (SPAN *span = find_span(block)) {
            *resized = resize_span(static_cast<char *>(block), *span, size);
            return true;
        }
    }
    if (!block || size < RESERVED_BLOCK_MIN) return false;
    return adopt(block, size, resized);
}

bool free_reserved(void *block)
{
    if (!may_be_reserved(block)) return false;
    std::lock_guard<std::mutex> hold(spans_lock);
    SPAN *span = find_span(block);
    if (!span) return false;
    munmap(block, span->reserved);
    spans->erase(uintptr_t(block));
    num_spans.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

size_t reserved_room(const void *block)
{
    if (!may_be_reserved(block)) return 0;
    std::lock_guard<std::mutex> hold(spans_lock);
    const SPAN *span = find_span(block);
    return span ? span->usable : 0;
}

}  // namespace pdms
