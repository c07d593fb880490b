// The page requests of a table that grew (memory.cpp), shared by the table growths of gen_obj.cpp
// and elm_ops.cpp.
#ifndef PDMS_PREFAULT_H
#define PDMS_PREFAULT_H

#include <cstddef>

namespace pdms {

// The bytes a table's block holds (0 for none), taken before the table grows.
size_t table_room(const void *table);

// The table that was old (null: none), whose block held old_room bytes, is table now, its first
// kept bytes carried over and room for bytes in all, filled next. Asks for the pages of the new
// room, and with a prefault handler for those of the room after it that the block already holds,
// up to a lead, so that the handler works ahead of the filling rather than beside it.
void prefault_grown_table(const void *old, size_t old_room, void *table, size_t kept, size_t bytes);

// Whether a prefault handler is installed.
bool prefault_handled();

// While one that holds lives, the pages of grown tables are not asked for: the threads that fill
// a table next fault its pages in side by side, where this thread would ask for them all in turn.
class PREFAULT_HOLD {
public:
    explicit PREFAULT_HOLD(bool holds);
    ~PREFAULT_HOLD();
    PREFAULT_HOLD(const PREFAULT_HOLD &) = delete;
    PREFAULT_HOLD &operator=(const PREFAULT_HOLD &) = delete;

private:
    bool holds;
};

}  // namespace pdms

#endif
