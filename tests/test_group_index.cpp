// The side index behind group name lookups: whatever the table's size, its words' hashes, the
// order of the lookups or the memory left, it gives what comparing the name with every entry
// gives, and it notices tables changed behind its back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pdms/group_lookup.h"
#include "pdms/pdms.h"
#include "store_test.h"

using namespace pdms;

namespace {

using store_test::Level;

OBJECT *new_object()
{
    OBJ_SIZES sizes{};
    sizes.max_elems = 10;
    sizes.max_group_names = 100;
    return gen_object(nullptr, &sizes);
}

int indexed(OBJECT *obj, const std::string &name)
{
    Level level(0);
    return find_group(obj, name.c_str());
}

// At trace level the table is scanned, each comparison reported.
std::vector<int> scanned(OBJECT *obj, const std::vector<std::string> &names)
{
    Level level(3);
    std::vector<int> found;
    testing::internal::CaptureStderr();
    for (const std::string &name : names) found.push_back(find_group(obj, name.c_str()));
    testing::internal::GetCapturedStderr();
    return found;
}

int scanned(OBJECT *obj, const std::string &name) { return scanned(obj, std::vector<std::string>{name})[0]; }

void expect_as_scanned(OBJECT *obj, const std::vector<std::string> &names)
{
    const std::vector<int> expected = scanned(obj, names);
    for (size_t i = 0; i < names.size(); i++)
        ASSERT_EQ(indexed(obj, names[i]), expected[i]) << "<" << names[i] << "> of " << obj->num_group_names;
}

// Words of the hash cut to mask for one test.
struct HashMask {
    explicit HashMask(uint64_t mask) { set_group_word_hash_mask(mask); }
    ~HashMask() { set_group_word_hash_mask(~uint64_t(0)); }
};

// Words that are prefixes and tails of one another, entries of one to four of them with blanks
// and tabs, and words of their own.
const char *const vocabulary[] = {"a", "ab", "abc", "b", "ba", "part1", "part10", "part100", "x", "left", "arm"};

std::vector<std::string> mixed_names(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        std::string name;
        const int words = random() % 3 ? 1 : 2 + int(random() % 3);
        for (int w = 0; w < words; w++) {
            if (w) name += random() % 3 ? " " : " \t";
            if (random() % 2)
                name += "u" + std::to_string(random() % 500);
            else
                name += vocabulary[random() % std::size(vocabulary)];
        }
        names.push_back(name);
    }
    return names;
}

// What is looked up besides the names themselves: each pair of words, repeats, words in no entry,
// prefixes of words, and names of blanks.
std::vector<std::string> queries_of(const std::vector<std::string> &names)
{
    std::vector<std::string> queries = {"", " \t", "zz", "a zz", "par", "part", "abcd", "u", "a a", "b a",
                                        "ab ab ab", "part10 part1", "x\tleft arm"};
    for (const char *a : vocabulary)
        for (const char *b : vocabulary) queries.push_back(std::string(a) + " " + b);
    for (const std::string &n : names) {
        queries.push_back(n);
        queries.push_back(n + " a");
        queries.push_back(n.substr(0, n.size() / 2));
    }
    return queries;
}

}  // namespace

// The index is made at GROUP_INDEX_MIN entries and its tables grow at powers of two: every size
// up to several hundred entries is looked up, with whole hashes, with hashes that all meet in one
// place, and with a few tags spread over a few places.
TEST(group_index, every_size_gives_what_the_scan_gives)
{
    const uint64_t masks[] = {~uint64_t(0), 0, 0xf, 0x300000007};
    const std::vector<std::string> names = mixed_names(420, 3);
    std::vector<std::string> queries = queries_of(names);
    for (uint64_t mask : masks) {
        SCOPED_TRACE(mask);
        HashMask hashes(mask);
        OBJECT *obj = new_object();
        for (size_t i = 0; i < names.size(); i++) {
            const int expected = scanned(obj, names[i]);
            {
                Level level(0);
                ASSERT_EQ(add_group_name(obj, names[i].c_str()), expected < 0 ? int(obj->num_group_names) : expected)
                    << names[i];
            }
            // a few names after each add, and every one at a few sizes
            const size_t n = obj->num_group_names;
            const bool all = n == GROUP_INDEX_MIN - 1 || n == GROUP_INDEX_MIN || n == GROUP_INDEX_MIN + 1 ||
                             n == 48 || n == 49 || n == 96 || n == 97 || n == 129 || n == 257;
            if (all)
                expect_as_scanned(obj, queries);
            else
                expect_as_scanned(obj, {queries[(i * 7) % queries.size()], queries[(i * 13) % queries.size()],
                                        names[i / 2], names[i]});
        }
        free_obj(obj);
    }
}

// A file that names its groups again in the order it first named them, with a name out of turn,
// one skipped, one named twice, and names of several words in between.
TEST(group_index, names_again_in_order_give_what_the_scan_gives)
{
    OBJECT *obj = new_object();
    std::vector<std::string> names;
    for (int i = 0; i < 200; i++) names.push_back("part" + std::to_string(i));
    names[50] = "part50 extra";  // of two words: it never answers for itself out of turn
    names[60] = "part6";         // part6 is held first by entry 6
    Level level(0);
    for (const std::string &n : names) add_group_name(obj, n.c_str());
    add_group_name(obj, "part51 part52");

    std::vector<std::string> pass;
    for (int i = 0; i < 200; i++) pass.push_back("part" + std::to_string(i));
    pass.insert(pass.begin() + 120, "part7");
    pass.insert(pass.begin() + 90, "part89");
    pass.erase(pass.begin() + 30);
    pass.insert(pass.begin() + 10, "extra");
    pass.insert(pass.begin() + 11, "part52 part51");
    for (int round = 0; round < 2; round++) expect_as_scanned(obj, pass);
    free_obj(obj);
}

// Library callers may change the table themselves: an entry the index proposes that the table no
// longer holds is never the answer, and a table replaced or moved is indexed again.
TEST(group_index, tables_changed_behind_its_back)
{
    struct Case {
        const char *title;
        std::function<void(OBJECT *)> change;
        std::vector<std::string> names;  // looked up right after the change
    };
    std::vector<char *> kept;  // old texts still in memory
    auto replace = [](OBJECT *obj, uint32_t k, const char *text) {
        char *old = obj->group_names[k];  // freed after, so that the new text has its own address
        obj->group_names[k] = text ? strdup(text) : nullptr;
        pdms_free(old);
    };
    const Case cases[] = {
        {"an entry replaced by another text", [&](OBJECT *o) { replace(o, 5, "other"); }, {"g5", "g4", "g6", "g5 x"}},
        {"an entry replaced by the same text", [&](OBJECT *o) { replace(o, 5, "g5"); }, {"g5", "g6", "g5 x"}},
        {"the entry after the last found replaced, its old text kept",
         [&](OBJECT *o) {
             indexed(o, "g40");
             kept.push_back(o->group_names[41]);
             o->group_names[41] = strdup("g42");
         },
         {"g41", "g42", "g43"}},
        {"the entry after the last found rewritten in place to an earlier entry's word",
         [&](OBJECT *o) {
             indexed(o, "g40");
             std::strcpy(o->group_names[41], "g2");
         },
         {"g2", "g41", "g3"}},
        {"an entry set to null", [&](OBJECT *o) { replace(o, 0, nullptr); }, {"g0", "g1", "x", "g0 x"}},
        {"the last entry replaced", [&](OBJECT *o) { replace(o, 79, "fresh g3"); }, {"fresh", "g79", "g3", "g78"}},
        {"entries appended", [&](OBJECT *o) { o->group_names[o->num_group_names++] = strdup("late g2 x"); },
         {"late", "late x", "g2 x", "g2"}},
        {"entries taken away at the end", [&](OBJECT *o) {
             for (uint32_t k = 40; k < o->num_group_names; k++) pdms_free(o->group_names[k]);
             o->num_group_names = 40;
         }, {"g39", "g40", "g79", "x"}},
        {"the whole table put in place",
         [&](OBJECT *o) {
             char **own = static_cast<char **>(pdms_malloc(100 * sizeof(char *)));
             for (int i = 0; i < 60; i++) own[i] = strdup(("h" + std::to_string(i) + " g" + std::to_string(59 - i)).c_str());
             for (uint32_t k = 0; k < o->num_group_names; k++) pdms_free(o->group_names[k]);
             pdms_free(o->group_names);
             o->group_names = own;
             o->num_group_names = 60;
             o->max_group_names = 100;
         },
         {"h3", "g3", "g3 h56", "g70", "x"}},
        {"the table grown by the store", [&](OBJECT *o) { ASSERT_EQ(realloc_group_names(o), 1); },
         {"g7", "g79", "x", "g7 x"}},
        {"every index dropped", [&](OBJECT *) { drop_group_index(nullptr); }, {"g7", "x", "g7 x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        OBJECT *obj = new_object();
        {
            Level level(0);
            for (int i = 0; i < 80; i++) add_group_name(obj, (i % 10 == 9 ? "g" + std::to_string(i) + " x" : "g" + std::to_string(i)).c_str());
            indexed(obj, "g10");
        }
        c.change(obj);
        expect_as_scanned(obj, c.names);
        // once the index has caught up, every name
        std::vector<std::string> all;
        for (uint32_t k = 0; k < obj->num_group_names; k++)
            if (obj->group_names[k]) all.push_back(obj->group_names[k]);
        for (int i = 0; i < 90; i++) all.push_back("g" + std::to_string(i));
        drop_group_index(obj);
        expect_as_scanned(obj, all);
        free_obj(obj);
    }
    for (char *text : kept) pdms_free(text);
}

// Each allocation of the index failing in turn, and all of them: the lookups fall back to the
// scan and give the same answers; an index is made again when memory returns.
TEST(group_index, out_of_memory_at_each_allocation)
{
    const std::vector<std::string> names = mixed_names(300, 11);
    const std::vector<std::string> queries = queries_of({names.begin(), names.begin() + 40});
    // the failures still to come when the names are in
    auto run = [&](uint64_t skip, uint64_t count, uint64_t *left) {
        OBJECT *obj = new_object();
        group_index_fail_allocations(skip, count);
        for (size_t i = 0; i < names.size(); i++) {
            const int expected = scanned(obj, names[i]);
            {
                Level level(0);
                ASSERT_EQ(add_group_name(obj, names[i].c_str()), expected < 0 ? int(obj->num_group_names) : expected);
            }
            if (i % 20 == 0) expect_as_scanned(obj, {queries[i % queries.size()], names[i / 3]});
        }
        *left = group_index_fail_allocations(0, 0);
        expect_as_scanned(obj, queries);
        free_obj(obj);
    };
    uint64_t skip = 0, left = 0;
    for (; skip < 1000 && !left && !HasFatalFailure(); skip++) {
        SCOPED_TRACE(skip);
        run(skip, 1, &left);
    }
    EXPECT_GT(skip, 10u);  // the allocations were all reached
    EXPECT_EQ(left, 1u);
    run(0, UINT64_MAX, &left);
    run(5, UINT64_MAX, &left);
}

// The store's own allocations failing leave the index as right as before.
TEST(group_index, the_store_out_of_memory)
{
    OBJECT *obj = new_object();
    Level level(0);
    for (int i = 0; i < 100; i++) add_group_name(obj, ("g" + std::to_string(i)).c_str());
    pdms_fail_allocations(0, 1);  // the table cannot grow
    EXPECT_EQ(add_group_name(obj, "new"), -1);
    pdms_fail_allocations(1, 1);  // the copy of the name cannot be made
    EXPECT_EQ(add_group_name(obj, "new"), -1);
    pdms_fail_allocations(0, 0);
    expect_as_scanned(obj, {"new", "g99", "g0", "g50", "new g1"});
    EXPECT_EQ(add_group_name(obj, "new"), 100);
    expect_as_scanned(obj, {"new", "g99", "g0", "g50", "new g1"});
    free_obj(obj);
}
