// The entries the names of a reading run's `usemtl` and `usemap` statements resolved to, so that
// a name met again is not looked up in the store once more. Within a run only the reader adds to
// the material and texture tables, and only appends: the first entry that a name matches stays
// the first as entries are added, so a name met before resolves to the entry it resolved to
// then. At trace level the store reports every lookup, and a full table grows even for a name
// it holds, so both still go to the store.
#ifndef WAVE_RESOLVED_NAMES_H
#define WAVE_RESOLVED_NAMES_H

#include <cstddef>
#include <cstdint>

#include "wave/obj_reader.h"

namespace wave {

// Names longer than this are always looked up: a file may hold lines of any length.
constexpr size_t RESOLVED_NAME_MAX = 1024;

// One table's names, each with the entry it resolved to: open addressing over 16-byte slots,
// the texts one after another in chars.
struct RESOLVED_NAMES {
    struct SLOT {
        uint32_t tag;      // the length in the low bits, high bits of the hash above them
        int32_t  entry;    // -1 for an empty slot
        uint32_t text_at;  // in chars
        uint32_t length;
    };
    SLOT    *slots = nullptr;
    uint32_t max_slots = 0, num_names = 0;
    char    *chars = nullptr;
    size_t   num_chars = 0, max_chars = 0;
    bool     failed = false;  // no memory to grow: nothing more is remembered

    RESOLVED_NAMES() = default;
    RESOLVED_NAMES(const RESOLVED_NAMES &) = delete;
    RESOLVED_NAMES &operator=(const RESOLVED_NAMES &) = delete;
    ~RESOLVED_NAMES();
};

// The entry name (length chars) resolved to, or -1 when it was not met.
int32_t resolved_entry(const RESOLVED_NAMES &names, const char *name, size_t length);

// Remembers that name, not met before, resolved to entry (>= 0). Without memory for it the
// name is left out, and so is every later one.
void remember_entry(RESOLVED_NAMES &names, const char *name, size_t length, int32_t entry);

// Forgets every name and releases the storage.
void forget_names(RESOLVED_NAMES &names);

// The entry text (n chars) resolves to, through add when it was not met or the store must see
// the lookup; the run ends when the store finds no memory for a new entry.
template <class ADD>
int32_t resolve_name(RESOLVED_NAMES &met, const char *text, size_t n, bool table_has_room, ADD add)
{
    const bool traced = pdms::pdms_verbose >= 3;
    int32_t k = traced || !table_has_room ? -1 : resolved_entry(met, text, n);
    if (k >= 0)
        return k;
    k = add();
    if (k < 0)
        out_of_memory();
    if (!traced)
        remember_entry(met, text, n, k);
    return k;
}

}  // namespace wave

#endif
