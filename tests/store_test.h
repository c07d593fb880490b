// What every test of the store shares.
#ifndef TESTS_STORE_TEST_H
#define TESTS_STORE_TEST_H

#include <gtest/gtest.h>

#include "pdms/pdms.h"

namespace store_test {

// Everything the store made is released once the tests have run, so the leak checker sees none.
class ReleaseStore : public testing::Environment {
    void TearDown() override { pdms::free_pdms(); }
};
inline const testing::Environment *const release_store =
    testing::AddGlobalTestEnvironment(new ReleaseStore);

// The store's verbosity for one test; allocation failures are switched off again with it.
struct Level {
    explicit Level(int level) { pdms::pdms_verbose = level; }
    ~Level()
    {
        pdms::pdms_verbose = 0;
        pdms::pdms_fail_allocations(0, 0);
    }
};

}  // namespace store_test

#endif
