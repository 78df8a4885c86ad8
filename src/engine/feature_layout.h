// The feature vector: one row of NUM_FEATURES float32 columns, index i being
// the model's column i. The groups tile it in this order without gaps.
#pragma once

#include <cstddef>

constexpr int NUM_FEATURES = 2568;

struct FeatureGroupSpan {
    const char* name;
    int first;
    int count;
};

constexpr FeatureGroupSpan FEATURE_GROUPS[] = {
    {"general", 0, 7},
    {"histogram", 7, 256},
    {"byteentropy", 263, 256},
    {"strings", 519, 177},
    {"header", 696, 74},
    {"section", 770, 224},
    {"imports", 994, 1282},
    {"exports", 2276, 129},
    {"datadirectories", 2405, 34},
    {"richheader", 2439, 33},
    {"authenticode", 2472, 8},
    {"warnings", 2480, 88},
};

constexpr int FEATURE_GROUP_COUNT = sizeof(FEATURE_GROUPS) / sizeof(FEATURE_GROUPS[0]);

constexpr bool feature_groups_tile() {
    int next = 0;
    for (const FeatureGroupSpan& g : FEATURE_GROUPS) {
        if (g.first != next) return false;
        next += g.count;
    }
    return next == NUM_FEATURES;
}
static_assert(feature_groups_tile(), "feature groups must tile the vector exactly");

constexpr int FEATURE_GENERAL = 0;
constexpr int FEATURE_HISTOGRAM = 7;
constexpr int FEATURE_BYTEENTROPY = 263;
constexpr int FEATURE_STRINGS = 519;
constexpr int FEATURE_HEADER = 696;
constexpr int FEATURE_SECTION = 770;
constexpr int FEATURE_IMPORTS = 994;
constexpr int FEATURE_EXPORTS = 2276;
constexpr int FEATURE_DATADIRECTORIES = 2405;
constexpr int FEATURE_RICHHEADER = 2439;
constexpr int FEATURE_AUTHENTICODE = 2472;
constexpr int FEATURE_WARNINGS = 2480;
