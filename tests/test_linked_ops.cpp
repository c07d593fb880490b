// Linked lists and node tables.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "pdms/pdms.h"
#include "store_test.h"

using namespace pdms;

namespace {

using store_test::Level;

using Values = std::vector<std::pair<intptr_t, intptr_t>>;

// Tests singly linked lists built node by node and tables of nodes allocated as one block, both
// made of LINKED_LIST. Lists grow at the front with insert_ll or at the end with append_ll and are
// released with free_ll, which follows the links. Tables come from alloc_ll or realloc_ll, are
// indexed like arrays and go back through pdms_free. This helper flattens a list into value pairs,
// so a test can compare order and contents at once; a null list gives no pairs. The last test
// makes each operation run out of memory.
Values values_of(const LINKED_LIST *list)
{
    Values values;
    for (; list; list = list->next) values.emplace_back(list->value1, list->value2);
    return values;
}

}  // namespace

TEST(linked_ops, insert_makes_each_node_the_first)
{
    LINKED_LIST *list = insert_ll(nullptr, 1, 10);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(values_of(list), (Values{{1, 10}}));
    for (intptr_t v : {2, 3}) {
        // The returned node is the new head, so the caller must keep it: the old pointer would no
        // longer reach the whole list.
        LINKED_LIST *first = insert_ll(list, v, v * 10);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->next, list);
        list = first;
    }
    EXPECT_EQ(values_of(list), (Values{{3, 30}, {2, 20}, {1, 10}}));
    free_ll(list);
}

TEST(linked_ops, append_returns_the_new_last_node)
{
    LINKED_LIST *list = append_ll(nullptr, 1, 10);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    std::vector<LINKED_LIST *> nodes = {list};
    for (intptr_t v : {2, 3}) {
        // The result is the last node, not the head, so list stays the pointer to walk and to
        // free.
        LINKED_LIST *last = append_ll(list, v, v * 10);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->next, nullptr);
        // The node that was last before must now link to the new one; values alone would not show
        // that the nodes stayed in place.
        EXPECT_EQ(nodes.back()->next, last);
        nodes.push_back(last);
    }
    EXPECT_EQ(values_of(list), (Values{{1, 10}, {2, 20}, {3, 30}}));

    // a data word holds a reference as well as an integer
    static double key = 2.5;
    // intptr_t is wide enough for an object pointer. key is static, so free_ll must release the
    // node without touching what its value points to.
    LINKED_LIST *ref = append_ll(list, 4, reinterpret_cast<intptr_t>(&key));
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(*reinterpret_cast<const double *>(ref->value2), 2.5);
    free_ll(list);
}

// Run under the address sanitizer: every node is released, none twice.
TEST(linked_ops, free_ll_releases_every_node)
{
    // An empty list is allowed, then come lists of one and of three nodes.
    free_ll(nullptr);
    free_ll(insert_ll(nullptr, 1, 1));
    LINKED_LIST *list = nullptr;
    for (intptr_t v : {1, 2, 3}) list = insert_ll(list, v, 0);
    ASSERT_EQ(values_of(list).size(), 3u);
    free_ll(list);
}

TEST(linked_ops, node_tables)
{
    LINKED_LIST *table = alloc_ll(4);
    ASSERT_NE(table, nullptr);
    for (intptr_t i = 0; i < 4; i++) {
        EXPECT_EQ(table[i].next, nullptr);
        table[i].value1 = i;
        table[i].value2 = -i;
    }
    // Growing may move the block, so the old pointer is replaced by the result. The first 4
    // entries must keep their values, for example 3 and -3 in the last one.
    table = realloc_ll(table, 1000);
    ASSERT_NE(table, nullptr);
    for (intptr_t i = 0; i < 4; i++) EXPECT_EQ(std::make_pair(table[i].value1, table[i].value2), std::make_pair(i, -i));
    // The table is a single allocation, so one pdms_free releases it.
    pdms_free(table);

    // without a table, realloc_ll makes one like alloc_ll
    table = realloc_ll(nullptr, 3);
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 3; i++) EXPECT_EQ(table[i].next, nullptr);
    pdms_free(table);
}

// Each operation meets an allocation that fails; it writes its messages at their levels,
// returns null and leaves the caller's list or table as it was.
TEST(linked_ops, out_of_memory)
{
    LINKED_LIST *list = append_ll(nullptr, 1, 10);
    // The result can be dropped because list still points to the head.
    append_ll(list, 2, 20);
    LINKED_LIST *table = alloc_ll(2);
    ASSERT_NE(table, nullptr);
    table[0].value1 = 42;

    struct Case {
        const char *name;
        int level;
        // The call is stored and made later, once the failure is set and stderr is being captured.
        std::function<LINKED_LIST *()> call;
        const char *message;
    };
    // The entry counts 5 to 9 differ so that a message can be traced to its case. Without a table,
    // realloc_ll goes through alloc_ll, so both write a message. Level 3 adds the line written
    // before the attempt, and level 0 silences everything.
    const Case cases[] = {
        {"alloc_ll", 1, [] { return alloc_ll(5); },
         "alloc_ll: ERROR: cannot allocate memory for 5 LINKED_LIST entries\n"},
        {"alloc_ll_quiet", 0, [] { return alloc_ll(5); }, ""},
        {"realloc_ll_new", 1, [] { return realloc_ll(nullptr, 6); },
         "alloc_ll: ERROR: cannot allocate memory for 6 LINKED_LIST entries\n"
         "REALLOC_LL: error reallocating for linked list table\n"},
        {"realloc_ll_grow", 1, [&] { return realloc_ll(table, 7); },
         "REALLOC_LL: error reallocating for linked list table\n"},
        {"realloc_ll_traced", 3, [&] { return realloc_ll(table, 8); },
         "REALLOC_LL: reallocating LINKED_LIST table for 8 entries\n"
         "REALLOC_LL: error reallocating for linked list table\n"},
        {"realloc_ll_quiet", 0, [&] { return realloc_ll(table, 9); }, ""},
        {"insert_ll", 1, [&] { return insert_ll(list, 3, 30); },
         "alloc_ll: ERROR: cannot allocate memory for 1 LINKED_LIST entries\n"},
        {"append_ll", 1, [&] { return append_ll(list, 3, 30); },
         "alloc_ll: ERROR: cannot allocate memory for 1 LINKED_LIST entries\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Level level(c.level);
        // Only one allocation fails for each setting, so it is set again for every case.
        pdms_fail_allocations(0, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    // The lambdas share list and table by reference, so after eight failed calls both must still
    // hold their first contents, and each is released just once.
    EXPECT_EQ(values_of(list), (Values{{1, 10}, {2, 20}}));
    EXPECT_EQ(table[0].value1, 42);
    free_ll(list);
    pdms_free(table);
}
