// Running a test, or a program it starts, on some of the processors it may use.
#ifndef TESTS_PROCESSORS_H
#define TESTS_PROCESSORS_H

#include <sched.h>

// Limits this thread, and the threads and programs it starts from then on, to the first n of the
// processors it may use; false, with nothing changed, when it may use fewer. usable, when given,
// receives the set it had, for sched_setaffinity to put back.
inline bool use_first_processors(int n, cpu_set_t *usable = nullptr)
{
    cpu_set_t all, first;
    if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < n)
        return false;
    CPU_ZERO(&first);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; cpu++)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &first);
            taken++;
        }
    if (sched_setaffinity(0, sizeof first, &first) != 0)
        return false;
    if (usable)
        *usable = all;
    return true;
}

#endif
