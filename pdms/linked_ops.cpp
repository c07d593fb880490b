// The store's singly linked list of two-word nodes, and tables of such nodes in one block.
#include "pdms/pdms.h"

#include <cstdio>

namespace pdms {

LINKED_LIST *alloc_ll(uint32_t count)
{
    LINKED_LIST *table = static_cast<LINKED_LIST *>(pdms_malloc(size_t(count) * sizeof(LINKED_LIST)));
    if (!table) {
        if (pdms_verbose >= 1) {
            std::fprintf(stderr, "alloc_ll: ERROR: cannot allocate memory for ");
            std::fprintf(stderr, "%u LINKED_LIST entries\n", count);
        }
        return nullptr;
    }
    for (uint32_t i = 0; i < count; i++) table[i].next = nullptr;
    return table;
}

LINKED_LIST *realloc_ll(LINKED_LIST *table, int32_t count)
{
    if (pdms_verbose >= 3)
        std::fprintf(stderr, "REALLOC_LL: reallocating LINKED_LIST table for %d entries\n", count);
    LINKED_LIST *grown = nullptr;
    if (count >= 0)
        grown = table ? static_cast<LINKED_LIST *>(pdms_realloc(table, size_t(count) * sizeof(LINKED_LIST)))
                      : alloc_ll(uint32_t(count));
    if (!grown) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC_LL: error reallocating for linked list table\n");
        return nullptr;
    }
    return grown;
}

// One node holding the two values, its next null; null when memory is short.
static LINKED_LIST *new_node(intptr_t value1, intptr_t value2)
{
    LINKED_LIST *node = alloc_ll(1);
    if (!node) return nullptr;
    node->value1 = value1;
    node->value2 = value2;
    return node;
}

LINKED_LIST *insert_ll(LINKED_LIST *list, intptr_t value1, intptr_t value2)
{
    LINKED_LIST *node = new_node(value1, value2);
    if (!node) return nullptr;
    node->next = list;
    return node;
}

LINKED_LIST *append_ll(LINKED_LIST *list, intptr_t value1, intptr_t value2)
{
    LINKED_LIST *node = new_node(value1, value2);
    if (!node) return nullptr;
    if (list) {
        LINKED_LIST *last = list;
        while (last->next) last = last->next;
        last->next = node;
    }
    return node;
}

// Front to back in one pass; the nodes are separate blocks, so the order is free.
void free_ll(LINKED_LIST *list)
{
    while (list) {
        LINKED_LIST *next = list->next;
        pdms_free(list);
        list = next;
    }
}

}  // namespace pdms
