// The runs of the face-set order, whose ends are found by doubling and halving steps, are those
// of reading the keys one by one: runs of lengths about the steps' powers of two, of one element,
// long ones, and seeded mixes, in an order that is not the table's, with keys in no order.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "iv/face_set_runs.h"
#include "pdms/pdms.h"
#include "seeded.h"

using namespace pdms;

namespace {

using RUNS = std::vector<std::pair<uint32_t, uint32_t>>;  // [first, last) in the order

// An order of elements whose runs have these lengths, each run of a key of its own (up to 202
// runs), the elements of the table taken from its end backwards.
struct MODEL {
    std::vector<ELEMENT> elems;
    std::vector<uint32_t> order;
    OBJECT obj{};
};

void make(MODEL &m, const std::vector<uint32_t> &lengths)
{
    uint32_t total = 0;
    for (uint32_t n : lengths)
        total += n;
    m.elems.assign(total, ELEMENT{});
    uint32_t at = 0;
    for (size_t r = 0; r < lengths.size(); r++) {
        const int32_t key = int32_t((r * 7919) % 101 + (r % 2) * 1000);  // keys in no order
        for (uint32_t k = 0; k < lengths[r]; k++, at++) {
            m.order.push_back(total - 1 - at);
            m.elems[total - 1 - at].group = key;
        }
    }
    m.obj.elems = m.elems.data();
    m.obj.num_elems = total;
}

RUNS runs_of(const MODEL &m, uint32_t begin, uint32_t end)
{
    RUNS runs;
    const uint32_t *order = m.order.data();
    iv::for_each_run(&m.obj, order + begin, order + end, [](const ELEMENT &e) { return e.group; },
                     [&](const uint32_t *a, const uint32_t *b) {
        runs.emplace_back(uint32_t(a - order), uint32_t(b - order));
    });
    return runs;
}

RUNS read_one_by_one(const MODEL &m, uint32_t begin, uint32_t end)
{
    RUNS runs;
    for (uint32_t i = begin; i < end;) {
        uint32_t j = i + 1;
        while (j < end && m.elems[m.order[j]].group == m.elems[m.order[i]].group)
            j++;
        runs.emplace_back(i, j);
        i = j;
    }
    return runs;
}

TEST(face_set_runs, run_ends_are_those_of_reading_every_key)
{
    std::vector<std::vector<uint32_t>> table = {
        {1}, {2}, {3}, {1, 1, 1, 1}, {1, 2, 1, 3, 1, 4}, {5000}, {1, 5000, 1}, {4096, 4097, 4095},
    };
    // every length about the powers of two, alone, after a single element and before one
    for (uint32_t p = 1; p <= 8192; p *= 2)
        for (uint32_t n : {p - 1, p, p + 1})
            if (n > 0)
                table.insert(table.end(), {{n}, {1, n}, {n, 1}, {n, n, 3}});
    SEEDED random{29};
    for (int mix = 0; mix < 40; mix++) {
        std::vector<uint32_t> lengths;
        for (uint32_t r = 0, count = 1 + random(60); r < count; r++)
            lengths.push_back(1 + random(random(4) == 0 ? 3000 : 20));
        table.push_back(lengths);
    }
    for (const std::vector<uint32_t> &lengths : table) {
        MODEL m;
        make(m, lengths);
        const uint32_t n = uint32_t(m.order.size());
        SCOPED_TRACE(testing::PrintToString(lengths));
        EXPECT_EQ(runs_of(m, 0, n), read_one_by_one(m, 0, n));
        // a part of the order, whose ends cut runs, as the workers' ranges do
        EXPECT_EQ(runs_of(m, n / 3, n - n / 4), read_one_by_one(m, n / 3, n - n / 4));
    }
}

}  // namespace
