// The names a reading run's statements resolved to, each remembered as the whole text the
// statement handed to the store.
#include "wave/resolved_names.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace wave {

using SLOT = RESOLVED_NAMES::SLOT;

RESOLVED_NAMES::~RESOLVED_NAMES()
{
    // A table that never held a name has null pointers here, which free accepts.
    std::free(slots);
    std::free(chars);
}

// Mixes eight bytes at a time, then the remaining zero to seven. The length seeds the hash, so a
// short tail padded with zeros differs from a longer name that really ends in zero bytes.
static uint64_t hash_name(const char *s, size_t n)
{
    constexpr uint64_t K1 = 0x9e3779b97f4a7c15u, K2 = 0xbf58476d1ce4e5b9u;
    uint64_t h = K1 * (n + 1);
    for (; n >= 8; s += 8, n -= 8) {
        uint64_t v;
        // memcpy because s may have any alignment.
        std::memcpy(&v, s, 8);
        h = (h ^ v) * K2;
        h ^= h >> 31;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
        v |= uint64_t(uint8_t(s[i])) << (8 * i);
    h = (h ^ v) * K1;
    h ^= h >> 29;
    h *= K2;
    return h ^ (h >> 32);
}

constexpr uint32_t LENGTH_BITS = 11;
// The length must fit below the hash bits, so that equal tags imply equal lengths.
static_assert(RESOLVED_NAME_MAX < (1u << LENGTH_BITS));

static uint32_t tag_of(uint64_t hash, size_t length)
{
    return uint32_t(hash >> 32) << LENGTH_BITS | uint32_t(length);
}

int32_t resolved_entry(const RESOLVED_NAMES &names, const char *name, size_t length)
{
    // An empty table may have no slots, and max_slots - 1 would then wrap round.
    if (names.num_names == 0 || length > RESOLVED_NAME_MAX)
        return -1;
    const uint64_t hash = hash_name(name, length);
    const uint32_t mask = names.max_slots - 1, tag = tag_of(hash, length);
    // Linear probing from the low hash bits; it ends because make_room keeps a quarter of the
    // slots empty.
    for (uint32_t i = uint32_t(hash) & mask;; i = (i + 1) & mask) {
        const SLOT &s = names.slots[i];
        if (s.entry < 0)
            return -1;
        // The tag includes the length, so a match means the stored text has length bytes to
        // compare.
        if (s.tag == tag && std::memcmp(names.chars + s.text_at, name, length) == 0)
            return s.entry;
    }
}

static void put_slot(SLOT *slots, uint32_t max_slots, uint64_t hash, SLOT slot)
{
    const uint32_t mask = max_slots - 1;
    uint32_t i = uint32_t(hash) & mask;
    while (slots[i].entry >= 0)
        i = (i + 1) & mask;
    slots[i] = slot;
}

// Room for one more name of length chars; false when there is no memory for it.
static bool make_room(RESOLVED_NAMES &names, size_t length)
{
    if (names.num_chars + length > names.max_chars) {
        size_t cap = names.max_chars ? names.max_chars * 2 : 4096;
        while (cap < names.num_chars + length)
            cap *= 2;
        // text_at is 32 bits wide, so offsets into chars must stay within that range.
        if (cap > UINT32_MAX)
            return false;
        char *chars = static_cast<char *>(std::realloc(names.chars, cap));
        if (!chars)
            return false;
        names.chars = chars;
        names.max_chars = cap;
    }
    // At most three quarters full: 256 slots take 192 names, and the 193rd doubles them to 512.
    if (uint64_t(names.num_names + 1) * 4 <= uint64_t(names.max_slots) * 3)
        return true;
    if (names.max_slots > UINT32_MAX / 4)
        return false;
    // Doubling from 256 keeps the count a power of two, which the probe masks rely on.
    const uint32_t max_slots = names.max_slots ? names.max_slots * 2 : 256;
    SLOT *slots = static_cast<SLOT *>(std::malloc(size_t(max_slots) * sizeof(SLOT)));
    if (!slots)
        return false;
    for (uint32_t i = 0; i < max_slots; i++)
        slots[i] = {0, -1, 0, 0};
    for (uint32_t i = 0; i < names.max_slots; i++) {
        const SLOT &s = names.slots[i];
        // The tag lacks the low hash bits that choose a slot, so the hash is computed again from
        // the text.
        if (s.entry >= 0)
            put_slot(slots, max_slots, hash_name(names.chars + s.text_at, s.length), s);
    }
    std::free(names.slots);
    names.slots = slots;
    names.max_slots = max_slots;
    return true;
}

void remember_entry(RESOLVED_NAMES &names, const char *name, size_t length, int32_t entry)
{
    if (names.failed || entry < 0 || length > RESOLVED_NAME_MAX)
        return;
    // Room comes first, since it may move chars and replace slots. After a failure the names
    // already held can still be found.
    if (!make_room(names, length)) {
        names.failed = true;
        return;
    }
    const uint64_t hash = hash_name(name, length);
    std::memcpy(names.chars + names.num_chars, name, length);
    put_slot(names.slots, names.max_slots, hash, {tag_of(hash, length), entry, uint32_t(names.num_chars), uint32_t(length)});
    names.num_chars += length;
    names.num_names++;
}

void forget_names(RESOLVED_NAMES &names)
{
    // The destructor leaves the freed pointers in place; constructing anew clears them, the counts
    // and failed.
    names.~RESOLVED_NAMES();
    new (&names) RESOLVED_NAMES;
}

}  // namespace wave
