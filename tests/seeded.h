// A fixed sequence of pseudo-random numbers, for test models that are the same in every run.
#ifndef TESTS_SEEDED_H
#define TESTS_SEEDED_H

#include <cstdint>

struct SEEDED {
    uint64_t seed;
    // the next number below below
    uint32_t operator()(uint32_t below)
    {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return uint32_t((seed >> 33) % below);
    }
};

#endif
