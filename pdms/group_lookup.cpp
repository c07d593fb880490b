// Finding a group name by its words: the side index from each word to the entries holding it, and
// the scan of the table that stands in for it on small tables and at trace level. The table
// itself, and adding to it, are gen_obj.cpp's.
#include "pdms/group_lookup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pdms {

// A name stands for the first entry that holds every one of its words. Objects with many groups
// keep a side index from each word to the entries holding it, in table order, so that the first
// such entry is found without comparing the name with every entry. The index is only a cache: it
// catches up with entries appended since it was last used, is rebuilt when the table no longer
// looks like the one it describes, and every entry it proposes is checked against the table.
//
// The conversion looks a name up for every `g` statement, so the index is laid out for one
// lookup to touch as little memory as it can: an open-addressing table of eight-byte slots, each
// holding a tag of a word's hash and the first entry holding the word, finds a one-word name's
// answer in the slot itself. The words' texts, hashes and lists of entries sit in flat arrays
// behind it, read only by names of several words, when words of the same tag meet, and while
// the index grows.

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A word of a name or an entry: where it lies and its hash.
struct WORD_AT {
    const char *text;
    size_t      len;
    uint64_t    hash;
};

static uint64_t word_hash_mask = ~uint64_t(0);

static uint64_t hash_word(const char *s, size_t n)
{
    constexpr uint64_t K1 = 0x9e3779b97f4a7c15u, K2 = 0xff51afd7ed558ccdu, K3 = 0xc4ceb9fe1a85ec53u;
    uint64_t h = K1 ^ n;
    for (; n >= 8; s += 8, n -= 8) {
        uint64_t v;
        std::memcpy(&v, s, 8);
        h = (h ^ v) * K2;
        h ^= h >> 32;
    }
    if (n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; i++) v |= uint64_t(uint8_t(s[i])) << (8 * i);
        h = (h ^ v) * K3;
    }
    h ^= h >> 29;
    h *= K2;
    h ^= h >> 32;
    return h & word_hash_mask;
}

// Splits text into its blank- and tab-separated words, each with its hash.
static void split_words(const char *text, std::vector<WORD_AT> &words)
{
    words.clear();
    const char *p = text;
    for (;;) {
        while (is_blank(*p)) p++;
        if (!*p) return;
        const char *start = p;
        while (*p && !is_blank(*p)) p++;
        words.push_back({start, size_t(p - start), hash_word(start, size_t(p - start))});
    }
}

// Words are short: compared in place, without the call and the wide loads of memcmp.
static bool same_chars(const char *a, const char *b, size_t len)
{
    for (size_t i = 0; i < len; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// True when entry holds word as a whole word.
static bool holds_word(const char *entry, const char *word, size_t len)
{
    const char *p = entry;
    while (*p) {
        while (is_blank(*p)) p++;
        const char *start = p;
        while (*p && !is_blank(*p)) p++;
        if (size_t(p - start) == len && same_chars(start, word, len)) return true;
    }
    return false;
}

static bool holds_words(const char *entry, const std::vector<WORD_AT> &words)
{
    for (const WORD_AT &w : words)
        if (!holds_word(entry, w.text, w.len)) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The index's arrays
//
// They grow by doubling through realloc, outside the store's allocation seam: the index is a
// cache, and a failure to grow it only sends the lookups back to the scan (bad_alloc is thrown
// to the lookup, which drops the index).

static uint64_t fail_skip = 0, fail_count = 0;

static void *index_realloc(void *block, size_t size)
{
    if (fail_count) {
        if (fail_skip == 0) {
            fail_count--;
            return nullptr;
        }
        fail_skip--;
    }
    return std::realloc(block, size);
}

// Room for need items in items, of capacity cap.
template <class T> static void make_room(T *&items, uint32_t &cap, uint64_t need)
{
    if (need <= cap) return;
    uint64_t n = std::max<uint64_t>({need, uint64_t(cap) * 2, 16});
    if (n > UINT32_MAX) n = UINT32_MAX;
    if (need > n) throw std::bad_alloc();
    void *grown = index_realloc(items, size_t(n) * sizeof(T));
    if (!grown) throw std::bad_alloc();
    items = static_cast<T *>(grown);
    cap = uint32_t(n);
}

namespace {

constexpr uint32_t EMPTY = UINT32_MAX;    // the first entry of a slot without a word
constexpr uint32_t SHARED = 0x80000000u;  // with a slot's tag: another word of the same tag lies
                                          // on its lookups' way, so texts must be compared

// A slot keeps 31 bits of its word's hash as a tag, and the answer to a name of that one word.
struct SLOT {
    uint32_t tag;    // with SHARED
    uint32_t first;  // the first entry holding the word; EMPTY for none
};

struct WORD {
    uint64_t hash;
    uint32_t text_at, len;                 // in chars
    uint32_t list_at, list_len, list_cap;  // the entries holding it, in table order, in lists
};

struct GROUP_INDEX {
    char      **table = nullptr;
    uint32_t    first_named = UINT32_MAX;  // first non-null entry
    const char **texts = nullptr;          // the entry pointers indexed, to notice replaced entries
    uint32_t    num_texts = 0, max_texts = 0;
    uint64_t   *sole = nullptr;            // of each entry: the hash of its one word, which no earlier
                                           // entry holds; else 0
    uint32_t    max_sole = 0;
    uint32_t    last_found = UINT32_MAX;   // the entry last found
    SLOT       *slots = nullptr;           // a power of two of them, at most three quarters used
    uint32_t   *slot_words = nullptr;      // the word of each slot
    uint32_t    max_slots = 0;
    WORD       *words = nullptr;
    uint32_t    num_words = 0, max_words = 0;
    char       *chars = nullptr;
    uint32_t    num_chars = 0, max_chars = 0;
    uint32_t   *lists = nullptr;
    uint32_t    num_lists = 0, max_lists = 0;

    GROUP_INDEX() = default;
    GROUP_INDEX(const GROUP_INDEX &) = delete;
    GROUP_INDEX &operator=(const GROUP_INDEX &) = delete;
    ~GROUP_INDEX()
    {
        std::free(texts);
        std::free(sole);
        std::free(slots);
        std::free(slot_words);
        std::free(words);
        std::free(chars);
        std::free(lists);
    }

    // Starts again from an empty index.
    void reset()
    {
        this->~GROUP_INDEX();
        new (this) GROUP_INDEX;
    }
};

}  // namespace

static uint32_t tag_of(uint64_t hash) { return uint32_t(hash >> 32) & ~SHARED; }

static bool is_word(const GROUP_INDEX &index, uint32_t word, const WORD_AT &w)
{
    const WORD &d = index.words[word];
    return d.len == w.len && std::memcmp(index.chars + d.text_at, w.text, w.len) == 0;
}

// The slot of word w, or EMPTY when no word indexed has its tag. Where indexed words of the same
// tag lie on the way their texts tell them apart; a word not indexed may still be given the slot
// of a word of its tag, which the check of the entry it leads to reveals.
static uint32_t find_slot(const GROUP_INDEX &index, const WORD_AT &w)
{
    if (!index.max_slots) return EMPTY;
    const uint32_t mask = index.max_slots - 1, tag = tag_of(w.hash);
    for (uint32_t i = uint32_t(w.hash) & mask;; i = (i + 1) & mask) {
        const SLOT s = index.slots[i];
        if (s.first == EMPTY) return EMPTY;
        if ((s.tag & ~SHARED) == tag && (!(s.tag & SHARED) || is_word(index, index.slot_words[i], w))) return i;
    }
}

// The slot of word w, comparing the texts of every slot of its tag; EMPTY when w is not indexed.
static uint32_t word_slot(const GROUP_INDEX &index, const WORD_AT &w)
{
    if (!index.max_slots) return EMPTY;
    const uint32_t mask = index.max_slots - 1, tag = tag_of(w.hash);
    for (uint32_t i = uint32_t(w.hash) & mask; index.slots[i].first != EMPTY; i = (i + 1) & mask)
        if ((index.slots[i].tag & ~SHARED) == tag && is_word(index, index.slot_words[i], w)) return i;
    return EMPTY;
}

// Places the slot of a word not in slots at the end of its run. Lookups of the word will pass
// over every slot before it: those of its tag, and the new one, are marked SHARED.
static void put_slot(SLOT *slots, uint32_t *slot_words, uint32_t max_slots, uint64_t hash, SLOT slot,
                     uint32_t word)
{
    const uint32_t mask = max_slots - 1;
    uint32_t i = uint32_t(hash) & mask;
    for (; slots[i].first != EMPTY; i = (i + 1) & mask) {
        if ((slots[i].tag & ~SHARED) == (slot.tag & ~SHARED)) {
            slots[i].tag |= SHARED;
            slot.tag |= SHARED;
        }
    }
    slots[i] = slot;
    slot_words[i] = word;
}

// Room in the slots for one more word.
static void make_slot_room(GROUP_INDEX &index)
{
    if (uint64_t(index.num_words + 1) * 4 <= uint64_t(index.max_slots) * 3) return;
    if (index.max_slots > UINT32_MAX / 2) throw std::bad_alloc();
    const uint32_t max_slots = index.max_slots ? index.max_slots * 2 : 64;
    SLOT *slots = static_cast<SLOT *>(index_realloc(nullptr, size_t(max_slots) * sizeof(SLOT)));
    uint32_t *slot_words = slots ? static_cast<uint32_t *>(index_realloc(nullptr, size_t(max_slots) * 4)) : nullptr;
    if (!slot_words) {
        std::free(slots);
        throw std::bad_alloc();
    }
    for (uint32_t i = 0; i < max_slots; i++) slots[i] = {0, EMPTY};
    for (uint32_t i = 0; i < index.max_slots; i++) {
        if (index.slots[i].first == EMPTY) continue;
        const uint32_t word = index.slot_words[i];
        put_slot(slots, slot_words, max_slots, index.words[word].hash, index.slots[i], word);
    }
    std::free(index.slots);
    std::free(index.slot_words);
    index.slots = slots;
    index.slot_words = slot_words;
    index.max_slots = max_slots;
}

// Records that entry k holds word w; true when no earlier entry holds it.
static bool index_word(GROUP_INDEX &index, const WORD_AT &w, uint32_t k)
{
    const uint32_t i = word_slot(index, w);
    if (i != EMPTY) {
        WORD &d = index.words[index.slot_words[i]];
        if (index.lists[d.list_at + d.list_len - 1] == k) return false;  // a word repeated in the entry
        if (d.list_len == d.list_cap) {
            // the list moves to the end of the lists, with twice the room
            const uint64_t cap = uint64_t(d.list_cap) * 2;
            make_room(index.lists, index.max_lists, index.num_lists + cap);
            std::memcpy(index.lists + index.num_lists, index.lists + d.list_at, d.list_len * sizeof(uint32_t));
            d.list_at = index.num_lists;
            d.list_cap = uint32_t(cap);
            index.num_lists += uint32_t(cap);
        }
        index.lists[d.list_at + d.list_len++] = k;
        return false;
    }

    // a new word
    if (w.len > UINT32_MAX) throw std::bad_alloc();
    make_room(index.words, index.max_words, uint64_t(index.num_words) + 1);
    make_room(index.chars, index.max_chars, uint64_t(index.num_chars) + w.len);
    make_room(index.lists, index.max_lists, uint64_t(index.num_lists) + 1);
    make_slot_room(index);
    const uint32_t word = index.num_words++;
    std::memcpy(index.chars + index.num_chars, w.text, w.len);
    index.words[word] = {w.hash, index.num_chars, uint32_t(w.len), index.num_lists, 1, 1};
    index.num_chars += uint32_t(w.len);
    index.lists[index.num_lists++] = k;
    put_slot(index.slots, index.slot_words, index.max_slots, w.hash, {tag_of(w.hash), k}, word);
    return true;
}

static std::vector<WORD_AT> name_words, entry_words;

static void index_entry(GROUP_INDEX &index, uint32_t k, const char *entry)
{
    make_room(index.texts, index.max_texts, uint64_t(index.num_texts) + 1);
    make_room(index.sole, index.max_sole, uint64_t(index.num_texts) + 1);
    index.sole[index.num_texts] = 0;
    index.texts[index.num_texts++] = entry;
    if (!entry) return;
    if (index.first_named == UINT32_MAX) index.first_named = k;
    split_words(entry, entry_words);
    bool first_holder = true;
    for (const WORD_AT &w : entry_words) first_holder = index_word(index, w, k) && first_holder;
    index.sole[k] = entry_words.size() == 1 && first_holder ? entry_words[0].hash : 0;
}

// ---------------------------------------------------------------------------------------------
// Looking a name up

// Made on first use and never destroyed: the indexes still held when the process ends are left
// to the system, not taken apart one by one at the end of a model of many groups.
using GROUP_INDEXES = std::unordered_map<const OBJECT *, GROUP_INDEX>;
static GROUP_INDEXES *group_indexes = nullptr;
static const OBJECT *last_obj = nullptr;  // the object last looked up, and its index
static GROUP_INDEX *last_index = nullptr;

// The index of obj brought up to date with its table, or null when none can be kept.
static GROUP_INDEX *synced_group_index(const OBJECT *obj)
{
    try {
        GROUP_INDEX *index = last_index;
        if (obj != last_obj) {
            if (!group_indexes) group_indexes = new GROUP_INDEXES;
            auto it = group_indexes->find(obj);
            if (it == group_indexes->end()) {
                if (obj->num_group_names < GROUP_INDEX_MIN) return nullptr;
                it = group_indexes->try_emplace(obj).first;
            }
            index = &it->second;
            last_obj = obj;
            last_index = index;
        }
        uint32_t done = index->num_texts;
        bool same_table = index->table == obj->group_names && done <= obj->num_group_names &&
                          (done == 0 || index->texts[done - 1] == obj->group_names[done - 1]);
        if (!same_table) {
            index->reset();
            done = 0;
        }
        index->table = obj->group_names;
        for (uint32_t k = done; k < obj->num_group_names; k++) index_entry(*index, k, obj->group_names[k]);
        return index;
    } catch (const std::bad_alloc &) {
        drop_group_index(obj);
        return nullptr;
    }
}

// An entry the index proposed for name does not hold it: either a word of the name only shares
// its tag with an indexed word, and no entry holds the name, or the table changed behind the
// index. -1 for the one, -2 (the index dropped) for the other.
static int unconfirmed_match(const OBJECT *obj, const GROUP_INDEX &index, const uint32_t *slots)
{
    for (size_t i = 0; i < name_words.size(); i++)
        if (!is_word(index, index.slot_words[slots[i]], name_words[i])) return -1;
    drop_group_index(obj);
    return -2;
}

static std::vector<uint32_t> name_slots;  // the slot of each of name_words

// Entry k is the answer: the text of the entry after it is fetched ahead, for the next name is
// often that one's.
static int found(GROUP_INDEX &index, uint32_t k)
{
    index.last_found = k;
    if (k + 1 < index.num_texts) __builtin_prefetch(index.texts[k + 1]);
    return int(k);
}

// The first entry holding every word of name, found through the index; -1 for none, -2 when
// there is no index or it proved stale.
static int indexed_group_match(const OBJECT *obj, const char *name)
{
    GROUP_INDEX *index = synced_group_index(obj);
    if (!index) return -2;
    split_words(name, name_words);
    if (name_words.empty()) return index->first_named == UINT32_MAX ? -1 : 0;

    if (name_words.size() == 1) {
        // Files often name their groups again in the order they first named them (a pass for
        // each material or frame): the entry after the one last found answers for its own word,
        // the one it held when it was indexed (its hash tells, should its text have been
        // rewritten in place since).
        const uint32_t next = index->last_found + 1;
        if (next < index->num_texts && index->sole[next] != 0 && index->sole[next] == name_words[0].hash &&
            obj->group_names[next] == index->texts[next] && holds_words(index->texts[next], name_words))
            return found(*index, next);

        const uint32_t i = find_slot(*index, name_words[0]);
        if (i == EMPTY) return -1;
        const uint32_t k = index->slots[i].first;
        // the entry is read as indexed once the table is seen to hold it still, so that the
        // table and the entry are fetched together
        const char *entry = index->texts[k];
        if (obj->group_names[k] != entry || !holds_words(entry, name_words)) return unconfirmed_match(obj, *index, &i);
        return found(*index, k);
    }

    // the entries of the word with the fewest, each looked for in the lists of the others
    name_slots.clear();
    const WORD *shortest = nullptr;
    for (const WORD_AT &w : name_words) {
        const uint32_t i = find_slot(*index, w);
        if (i == EMPTY) return -1;
        name_slots.push_back(i);
        const WORD &d = index->words[index->slot_words[i]];
        if (!shortest || d.list_len < shortest->list_len) shortest = &d;
    }
    const uint32_t *lists = index->lists;
    for (const uint32_t *k = lists + shortest->list_at, *end = k + shortest->list_len; k != end; k++) {
        bool all = true;
        for (uint32_t i : name_slots) {
            const WORD &d = index->words[index->slot_words[i]];
            if (&d != shortest && !std::binary_search(lists + d.list_at, lists + d.list_at + d.list_len, *k)) {
                all = false;
                break;
            }
        }
        if (!all) continue;
        const char *entry = index->texts[*k];
        if (obj->group_names[*k] != entry || !entry || !holds_words(entry, name_words))
            return unconfirmed_match(obj, *index, name_slots.data());
        return found(*index, *k);
    }
    return -1;
}

// The next word of text at or after *pos, advancing *pos past it; empty at the end.
static std::string_view next_word(std::string_view text, size_t *pos)
{
    size_t i = *pos, n = text.size();
    while (i < n && is_blank(text[i])) i++;
    size_t start = i;
    while (i < n && !is_blank(text[i])) i++;
    *pos = i;
    return text.substr(start, i - start);
}

// The first entry holding every word of name, comparing the name with each entry in turn; -1
// for none.
static int scanned_group_match(const OBJECT *obj, const char *name)
{
    std::string_view text(name);
    for (uint32_t k = 0; k < obj->num_group_names; k++) {
        const char *entry = obj->group_names[k];
        if (!entry) {
            if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: NULL pointer detected in group_names\n");
            continue;
        }
        size_t pos = 0;
        std::string_view w = next_word(text, &pos);
        if (w.empty()) {
            if (pdms_verbose >= 3) std::fprintf(stderr, "WARNING: group name could not be tokenized\n");
            return 0;
        }
        while (!w.empty() && holds_word(entry, w.data(), w.size())) w = next_word(text, &pos);
        if (w.empty()) {
            if (pdms_verbose >= 3)
                std::fprintf(stderr, "add_group_names: INFO: group <%s> matches group <%s>\n", name, entry);
            return int(k);
        }
    }
    return -1;
}

int find_group(OBJECT *obj, const char *name)
{
    if (!obj->group_names) return -1;
    // At trace level every comparison is reported, so the table is scanned.
    if (pdms_verbose < 3) {
        int k = -2;
        try {
            k = indexed_group_match(obj, name);
        } catch (const std::bad_alloc &) {
            drop_group_index(obj);
        }
        if (k != -2) return k;
    }
    return scanned_group_match(obj, name);
}

// obj's group names table moves to table, which holds the same entries.
void follow_group_table(const OBJECT *obj, char **table)
{
    if (!group_indexes) return;
    auto it = group_indexes->find(obj);
    if (it != group_indexes->end() && it->second.table == obj->group_names) it->second.table = table;
}

// Forgets the group name index of obj, or of every object when obj is null.
void drop_group_index(const OBJECT *obj)
{
    if (!group_indexes) return;
    last_obj = nullptr;
    last_index = nullptr;
    if (obj) {
        group_indexes->erase(obj);
        return;
    }
    GROUP_INDEXES().swap(*group_indexes);
    decltype(name_words)().swap(name_words);
    decltype(entry_words)().swap(entry_words);
    decltype(name_slots)().swap(name_slots);
}

uint64_t group_index_fail_allocations(uint64_t skip, uint64_t count)
{
    const uint64_t left = fail_count;
    fail_skip = skip;
    fail_count = count;
    return left;
}

void set_group_word_hash_mask(uint64_t mask)
{
    drop_group_index(nullptr);
    word_hash_mask = mask;
}

}  // namespace pdms
