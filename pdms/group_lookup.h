// Finding a group name in an object's table by its words, through a side index on objects with
// many groups. Shared by the group names table (gen_obj.cpp) and the release (release.cpp).
#ifndef PDMS_GROUP_LOOKUP_H
#define PDMS_GROUP_LOOKUP_H

#include "pdms/pdms.h"

namespace pdms {

// Tables smaller than this are scanned; the index pays off only on larger ones.
constexpr uint32_t GROUP_INDEX_MIN = 32;

// The first entry of obj's group names that holds every word of name; -1 for none.
int find_group(OBJECT *obj, const char *name);

// obj's group names table moves to table: an index of the old one describes the new one.
void follow_group_table(const OBJECT *obj, char **table);

// Forgets the group name index of obj, or of every object when obj is null.
void drop_group_index(const OBJECT *obj);

// For tests: after `skip` more successful allocations of the index the next `count` ones fail,
// as pdms_fail_allocations does for the store (the result: the failures of the previous call not
// yet made); and word hashes are cut to the bits of mask, so that words share them (~0 keeps
// them whole; every index is dropped).
uint64_t group_index_fail_allocations(uint64_t skip, uint64_t count);
void     set_group_word_hash_mask(uint64_t mask);

}  // namespace pdms

#endif
