// The group names table: inclusion matching, growth, group comparison and element groups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "store_test.h"

using namespace pdms;

namespace {

using store_test::Level;

// The capacity for group names is the argument that matters to these tests: 100 makes the 101st
// distinct name grow the table, 0 leaves the object without a table, and 200 leaves room for a
// test to append an entry by hand.
OBJECT *new_object(uint32_t max_group_names = 100)
{
    OBJ_SIZES sizes{};
    sizes.max_elems = 10;
    sizes.max_group_names = max_group_names;
    return gen_object(nullptr, &sizes);
}

struct Entry { const char *name; int index; };

void enter_all(OBJECT *obj, const std::vector<Entry> &entries)
{
    for (const Entry &e : entries) {
        // A std::string cannot be made from a null pointer, so a null name is shown as null in the
        // trace.
        SCOPED_TRACE(std::string("<") + (e.name ? e.name : "null") + ">");
        EXPECT_EQ(add_group_name(obj, e.name), e.index);
    }
}

}  // namespace

TEST(add_group_name, inclusion_matching)
{
    struct Case { const char *title; std::vector<Entry> entries; std::vector<std::string> table; };
    // A name matches the first entry that holds all of its words. In the second case b a and a a
    // are both covered by entry 0, a b, while a c has a word that entry 0 lacks and so becomes
    // entry 1.
    const Case cases[] = {
        {"repeated name", {{"default", 0}, {"default", 0}}, {"default"}},
        {"words in any order and repeated",
         {{"a b", 0}, {"a", 0}, {"b", 0}, {"b a", 0}, {"a a", 0}, {"a c", 1}},
         {"a b", "a c"}},
        {"a word of a longer entry", {{"left arm", 0}, {"arm", 0}}, {"left arm"}},
        {"the earlier entry wins", {{"arm", 0}, {"left arm", 1}, {"arm", 0}, {"left", 1}}, {"arm", "left arm"}},
        {"case matters", {{"arm", 0}, {"Arm", 1}}, {"arm", "Arm"}},
        {"whole words only", {{"farm", 0}, {"arm", 1}, {"ar", 2}}, {"farm", "arm", "ar"}},
        {"tabs separate and are kept", {{"a\tb", 0}, {"b  a", 0}, {" \ta ", 0}}, {"a\tb"}},
        {"null and empty names", {{"x", 0}, {nullptr, 0}, {"", 0}, {"y", 1}, {nullptr, 0}}, {"x", "y"}},
        {"blanks only with entries", {{"x", 0}, {"y", 1}, {" \t ", 0}}, {"x", "y"}},
        {"blanks only into an empty table", {{"  ", 0}, {"a", 1}, {" ", 0}}, {"  ", "a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        OBJECT *obj = new_object();
        ASSERT_NE(obj, nullptr);
        enter_all(obj, c.entries);
        ASSERT_EQ(obj->num_group_names, c.table.size());
        for (size_t k = 0; k < c.table.size(); k++) EXPECT_EQ(std::string(obj->group_names[k]), c.table[k]);
    }
}

TEST(add_group_name, long_names_are_matched_and_stored_in_full)
{
    std::string name;
    // The ten one-digit words take 6 characters each with their blank, the 90 two-digit ones 7 and
    // the 400 three-digit ones 8, which makes 3890. The last blank belongs to the name and must be
    // stored too.
    for (int i = 0; i < 500; i++) name += std::string("word") + std::to_string(i) + " ";
    OBJECT *obj = new_object();
    EXPECT_EQ(add_group_name(obj, "default"), 0);
    EXPECT_EQ(add_group_name(obj, name.c_str()), 1);
    EXPECT_EQ(std::string(obj->group_names[1]), name);
    EXPECT_EQ(add_group_name(obj, "word499"), 1);
    EXPECT_EQ(add_group_name(obj, "word499 word0"), 1);
    // One word that entry 1 lacks is enough to make a new entry, although the other 500 words all
    // match.
    EXPECT_EQ(add_group_name(obj, (name + "word500").c_str()), 2);
}

TEST(add_group_name, growth_notice)
{
    Level level(1);
    OBJECT *obj = new_object();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 100; i++) ASSERT_EQ(add_group_name(obj, (std::string("g") + std::to_string(i)).c_str()), i);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_group_name(obj, "g100"), 100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "REALLOC: added more group name storage (200 new max)\n");
    EXPECT_EQ(obj->max_group_names, 200u);
    EXPECT_EQ(add_group_name(obj, "g7"), 7);
}

TEST(add_group_name, an_object_without_a_table_gets_one)
{
    Level level(1);
    OBJECT *obj = new_object(0);
    ASSERT_EQ(obj->group_names, nullptr);
    testing::internal::CaptureStderr();
    // The first name allocates 100 slots and reports it in the same words as a growth.
    EXPECT_EQ(add_group_name(obj, "default"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "REALLOC: added more group name storage (100 new max)\n");
    EXPECT_EQ(obj->max_group_names, 100u);
    EXPECT_STREQ(obj->group_names[0], "default");
}

TEST(add_group_name, nothing_is_stored_without_memory)
{
    Level level(1);
    OBJECT *obj = new_object();
    // With the table full, the next new name needs two allocations: first the larger table, then
    // the copy of the name. The two failures below hit one each.
    for (int i = 0; i < 100; i++) ASSERT_EQ(add_group_name(obj, (std::string("g") + std::to_string(i)).c_str()), i);
    char **table = obj->group_names;

    // the table cannot grow
    pdms_fail_allocations(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_group_name(obj, "new"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REALLOC: could not reallocate 1600 bytes for 200 group names at 8 bytes each");
    // A failed growth must leave count, capacity and block alone, so that names already stored are
    // still found.
    EXPECT_EQ(obj->num_group_names, 100u);
    EXPECT_EQ(obj->max_group_names, 100u);
    EXPECT_EQ(obj->group_names, table);
    EXPECT_EQ(add_group_name(obj, "g99"), 99);

    // the table grows, the copy of the name cannot be made
    pdms_fail_allocations(1, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_group_name(obj, "new"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REALLOC: added more group name storage (200 new max)\n"
              "ERROR: out of memory ... trying to add group name <new>\n");
    EXPECT_EQ(obj->num_group_names, 100u);

    pdms_fail_allocations(0, 0);
    // The index is still 100, so neither failed attempt used up an entry; the second one had left
    // the table with 200 slots.
    EXPECT_EQ(add_group_name(obj, "new"), 100);
}

// The lookup must give exactly what comparing the name with every entry in turn gives. At trace
// level every entry is compared; at level 0 large tables are looked up through an index.
TEST(add_group_name, large_tables_give_the_first_match)
{
    // Few short words make it likely that a name is included in an earlier one, and the u words
    // with their 400 numbers bring enough new names to take the table past its first 100 slots.
    const char *vocabulary[] = {"a", "b", "c", "d", "e", "f", "arm", "leg", "left", "right", "x1", "x2"};
    std::mt19937 random(7);
    std::vector<std::string> names;
    for (int i = 0; i < 3000; i++) {
        std::string name;
        int words = 1 + int(random() % 4);
        for (int w = 0; w < words; w++) {
            if (w) name += random() % 3 ? " " : "\t ";
            if (random() % 4 == 0) {
                name += 'u';
                name += std::to_string(random() % 400);
            } else
                name += vocabulary[random() % std::size(vocabulary)];
        }
        names.push_back(name);
    }
    OBJECT *indexed = new_object(), *scanned = new_object();
    // Both tables get the same names in the same order, and the first difference ends the test,
    // since after it the two tables would no longer be comparable.
    for (const std::string &name : names) {
        pdms_verbose = 0;
        int a = add_group_name(indexed, name.c_str());
        pdms_verbose = 3;
        // Whatever level 3 writes to stderr is captured and dropped.
        testing::internal::CaptureStderr();
        int b = add_group_name(scanned, name.c_str());
        testing::internal::GetCapturedStderr();
        pdms_verbose = 0;
        ASSERT_EQ(a, b) << name;
    }
    ASSERT_EQ(indexed->num_group_names, scanned->num_group_names);
    EXPECT_GT(indexed->num_group_names, 100u);
    for (uint32_t k = 0; k < indexed->num_group_names; k++)
        ASSERT_STREQ(indexed->group_names[k], scanned->group_names[k]);
}

TEST(add_group_name, entries_appended_by_other_means_are_found)
{
    OBJECT *obj = new_object(200);
    for (int i = 0; i < 60; i++) ASSERT_EQ(add_group_name(obj, (std::string("g") + std::to_string(i)).c_str()), i);
    EXPECT_EQ(add_group_name(obj, "g5"), 5);
    // The entry goes in behind add_group_name's back, with only the count to show for it. The
    // later lookup of g7 fits entries 7 and 60, and the earlier one must win.
    obj->group_names[obj->num_group_names++] = strdup("outside g7");
    EXPECT_EQ(add_group_name(obj, "outside"), 60);
    EXPECT_EQ(add_group_name(obj, "g7"), 7);

    // a whole table put in place by the caller, who releases the old one
    for (uint32_t k = 0; k < obj->num_group_names; k++) pdms_free(obj->group_names[k]);
    pdms_free(obj->group_names);
    char **own = static_cast<char **>(pdms_malloc(200 * sizeof(char *)));
    for (int i = 0; i < 50; i++) own[i] = strdup((std::string("h") + std::to_string(i)).c_str());
    obj->group_names = own;
    // The count falls from 61 to 50 while the capacity stays 200, which the new block matches.
    // Afterwards g5 is unknown again and takes the next index, 50.
    obj->num_group_names = 50;
    EXPECT_EQ(add_group_name(obj, "h42"), 42);
    EXPECT_EQ(add_group_name(obj, "g5"), 50);
}

TEST(compare_groups, table)
{
    OBJECT *obj = new_object();
    const char *names[] = {"a", "c", "a b", "c b", "arm", "left farm", "x y z"};
    // No name here is included in a single earlier one, so each gets its own index. With a b
    // entered before a, the lookup of a would have returned the index of a b.
    for (int k = 0; k < 7; k++) ASSERT_EQ(add_group_name(obj, names[k]), k);
    // The shared word starts at character 102 of one name and 122 of the other, so a comparison of
    // only the first 80 characters would miss it.
    std::string long_a = std::string(100, 'p') + " shared", long_b = std::string(120, 'q') + " shared";
    int la = add_group_name(obj, long_a.c_str()), lb = add_group_name(obj, long_b.c_str());

    struct Case { int32_t a, b; int expected; };
    // The table holds nine names, indices 0 to 8, so 42 and 99 lie past its end: equal indices
    // give 0 all the same, unequal ones give -1.
    const Case cases[] = {
        {0, 0, 0}, {42, 42, 0},  // equal indices are not looked up
        {2, 3, 1},               // a b / c b share b
        {0, 1, -1},              // a / c
        {0, 2, 1},               // a / a b
        {4, 5, 1},               // arm is found in the tail of farm
        {1, 6, -1},
        {la, lb, 1},             // beyond 80 characters
        {0, 99, -1}, {-1, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        EXPECT_EQ(compare_groups(obj, c.a, c.b), c.expected);
    }

    Level level(3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(compare_groups(obj, 0, 99), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "compare_groups: WARNING: a group index referred to a group name beyond current number stored\n");
}

TEST(elm_add_group, joins_the_old_and_the_new_name)
{
    OBJECT *obj = new_object();
    ASSERT_EQ(add_group_name(obj, "default"), 0);
    ELEMENT e{};
    e.type = ELM_LINE;
    e.group = 0;
    ASSERT_EQ(add_element(obj, &e), 1);
    ASSERT_EQ(add_element(obj, &e), 1);

    // Element 0 moves from default to the new entry default wing; element 1 still refers to entry
    // 0 until its own call.
    EXPECT_EQ(elm_add_group(obj, 0, "wing"), 1);
    EXPECT_STREQ(obj->group_names[1], "default wing");
    EXPECT_EQ(obj->elems[0].group, 1);
    EXPECT_EQ(elm_add_group(obj, 1, "wing"), 1);  // the entry is reused
    EXPECT_EQ(obj->num_group_names, 2u);
    EXPECT_EQ(elmcmpgroups(obj, &obj->elems[0], &obj->elems[1]), 0);

    std::string tail(200, 't');
    EXPECT_EQ(elm_add_group(obj, 0, tail.c_str()), 2);
    EXPECT_EQ(std::string(obj->group_names[2]), "default wing " + tail);

    Level level(3);
    testing::internal::CaptureStderr();
    // Index 2 is one past the last element. The call is refused before a name is stored, so the
    // count of names stays 3.
    EXPECT_EQ(elm_add_group(obj, 2, "x"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: elm_add_group: element index 2 greater than element table size 2\n");
    EXPECT_EQ(obj->num_group_names, 3u);
}

TEST(elm_add_group, a_failed_add_keeps_the_group)
{
    Level level(0);
    OBJECT *obj = new_object();
    ASSERT_EQ(add_group_name(obj, "default"), 0);
    ELEMENT e{};
    e.type = ELM_POINT;
    ASSERT_EQ(add_element(obj, &e), 1);
    pdms_fail_allocations(1, 1);  // the joined name is made, its copy into the table fails
    EXPECT_EQ(elm_add_group(obj, 0, "wing"), -1);
    EXPECT_EQ(obj->elems[0].group, 0);
    EXPECT_EQ(obj->num_group_names, 1u);
}
