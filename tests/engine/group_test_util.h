// Runs one feature group inside a whole vector, for the group tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/feature_layout.h"

constexpr float GROUP_TEST_SENTINEL = -777.0f;

// Runs one group on a whole vector filled with a sentinel, checks that
// nothing outside [first, first + count) was written, and returns the vector
// so that cases can name columns by their model index.
template <class Fn>
std::vector<float> run_group(int first, int count, Fn fn) {
    std::vector<float> f(NUM_FEATURES, GROUP_TEST_SENTINEL);
    fn(f.data() + first);
    for (int i = 0; i < NUM_FEATURES; ++i) {
        if (i < first || i >= first + count) {
            EXPECT_EQ(f[static_cast<size_t>(i)], GROUP_TEST_SENTINEL) << "column " << i << " outside the slice";
        }
    }
    return f;
}
