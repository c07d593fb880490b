// Tables kept beside the objects for data their records have no field for, one table per
// object, made on the first entry. Shared by the vertex lists of lines and points
// (elm_verts.cpp) and the vertex colours (vert_colors.cpp).
#ifndef PDMS_SIDE_TABLES_H
#define PDMS_SIDE_TABLES_H

#include "pdms/pdms.h"

#include <new>
#include <unordered_map>

namespace pdms {

template <typename TABLE>
struct SIDE_TABLES {
    // Never destroyed: the tables live as long as their objects, which a program may keep to
    // its end.
    std::unordered_map<const OBJECT *, TABLE> &tables = *new std::unordered_map<const OBJECT *, TABLE>;

    TABLE *find(const OBJECT *obj)
    {
        auto it = tables.find(obj);
        return it == tables.end() ? nullptr : &it->second;
    }

    // obj's table, a new empty one when it has none; null when there is no memory for it.
    TABLE *find_or_make(const OBJECT *obj)
    {
        try {
            return &tables[obj];
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }

    // Frees the arrays of obj's table with free_arrays and forgets the table; with no object,
    // every table, giving back the memory of the map too.
    template <typename FREE>
    void drop(const OBJECT *obj, FREE free_arrays)
    {
        if (obj) {
            if (TABLE *t = find(obj)) {
                free_arrays(*t);
                tables.erase(obj);
            }
            return;
        }
        for (auto &entry : tables) free_arrays(entry.second);
        std::unordered_map<const OBJECT *, TABLE>().swap(tables);
    }
};

}  // namespace pdms

#endif
