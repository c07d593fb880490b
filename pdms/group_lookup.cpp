// Finding a group name by its words: the side index from each word to the entries holding it, and
// the scan of the table that stands in for it on small tables and at trace level. The table
// itself, and adding to it, are gen_obj.cpp's.
#include "pdms/group_lookup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pdms {

// A name stands for the first entry that holds every one of its words. Objects with many groups
// keep a side index from each word to the entries holding it, in table order, so that the first
// such entry is found without comparing the name with every entry. The index is only a cache: it
// catches up with entries appended since it was last used, is rebuilt when the table no longer
// looks like the one it describes, and every entry it proposes is checked against the table.

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits text into its blank- and tab-separated words.
static void split_words(std::string_view text, std::vector<std::string_view> &words)
{
    words.clear();
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && is_blank(text[i])) i++;
        size_t start = i;
        while (i < n && !is_blank(text[i])) i++;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
}

// True when entry holds word as a whole word.
static bool holds_word(const char *entry, std::string_view word)
{
    const char *p = entry;
    while (*p) {
        while (is_blank(*p)) p++;
        const char *start = p;
        while (*p && !is_blank(*p)) p++;
        if (size_t(p - start) == word.size() && std::memcmp(start, word.data(), word.size()) == 0) return true;
    }
    return false;
}

static bool holds_words(const char *entry, const std::vector<std::string_view> &words)
{
    for (std::string_view w : words)
        if (!holds_word(entry, w)) return false;
    return true;
}

namespace {

struct word_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct GROUP_INDEX {
    std::unordered_map<std::string, std::vector<uint32_t>, word_hash, std::equal_to<>> entries_of;
    std::vector<const char *> texts;  // the entry pointers indexed, to notice replaced entries
    uint32_t first_named = UINT32_MAX;  // first non-null entry
    char   **table = nullptr;
};

}  // namespace

// Tables smaller than this are scanned; the index pays off only on larger ones.
constexpr uint32_t GROUP_INDEX_MIN = 32;

// Made on first use and never destroyed: the indexes still held when the process ends are left
// to the system, not taken apart entry by entry (some 30 ms at the end of a model of 20000
// groups).
using GROUP_INDEXES = std::unordered_map<const OBJECT *, GROUP_INDEX>;
static GROUP_INDEXES *group_indexes = nullptr;
static std::vector<std::string_view> name_words, entry_words;
static std::vector<const std::vector<uint32_t> *> name_lists;  // the entries of each of name_words

static void index_entry(GROUP_INDEX &index, uint32_t k, const char *entry)
{
    index.texts.push_back(entry);
    if (!entry) return;
    if (index.first_named == UINT32_MAX) index.first_named = k;
    split_words(entry, entry_words);
    for (std::string_view w : entry_words) {
        auto it = index.entries_of.find(w);
        if (it == index.entries_of.end()) it = index.entries_of.emplace(std::string(w), std::vector<uint32_t>()).first;
        if (it->second.empty() || it->second.back() != k) it->second.push_back(k);
    }
}

// The index of obj brought up to date with its table, or null when none can be kept.
static GROUP_INDEX *synced_group_index(const OBJECT *obj)
{
    try {
        if (!group_indexes) group_indexes = new GROUP_INDEXES;
        auto it = group_indexes->find(obj);
        if (it == group_indexes->end()) {
            if (obj->num_group_names < GROUP_INDEX_MIN) return nullptr;
            it = group_indexes->emplace(obj, GROUP_INDEX()).first;
        }
        GROUP_INDEX &index = it->second;
        uint32_t done = uint32_t(index.texts.size());
        bool same_table = index.table == obj->group_names && done <= obj->num_group_names &&
                          (done == 0 || index.texts[done - 1] == obj->group_names[done - 1]);
        if (!same_table) {
            index = GROUP_INDEX();
            done = 0;
        }
        index.table = obj->group_names;
        for (uint32_t k = done; k < obj->num_group_names; k++) index_entry(index, k, obj->group_names[k]);
        return &index;
    } catch (const std::bad_alloc &) {
        drop_group_index(obj);
        return nullptr;
    }
}

// The first entry holding every word of name, found through the index; -1 for none, -2 when
// there is no index or it proved stale.
static int indexed_group_match(const OBJECT *obj, const char *name)
{
    GROUP_INDEX *index = synced_group_index(obj);
    if (!index) return -2;
    split_words(name, name_words);
    if (name_words.empty()) return index->first_named == UINT32_MAX ? -1 : 0;

    const std::vector<uint32_t> *shortest = nullptr;
    name_lists.clear();
    for (std::string_view w : name_words) {
        auto it = index->entries_of.find(w);
        if (it == index->entries_of.end()) return -1;
        name_lists.push_back(&it->second);
        if (!shortest || it->second.size() < shortest->size()) shortest = &it->second;
    }
    for (uint32_t k : *shortest) {
        bool all = true;
        for (const std::vector<uint32_t> *list : name_lists) {
            if (list != shortest && !std::binary_search(list->begin(), list->end(), k)) {
                all = false;
                break;
            }
        }
        if (!all) continue;
        const char *entry = obj->group_names[k];
        if (entry != index->texts[k] || !entry || !holds_words(entry, name_words)) {
            drop_group_index(obj);
            return -2;
        }
        return int(k);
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
        while (!w.empty() && holds_word(entry, w)) w = next_word(text, &pos);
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
    if (obj) {
        group_indexes->erase(obj);
        return;
    }
    GROUP_INDEXES().swap(*group_indexes);
    decltype(name_words)().swap(name_words);
    decltype(entry_words)().swap(entry_words);
    decltype(name_lists)().swap(name_lists);
}

}  // namespace pdms
