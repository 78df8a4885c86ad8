// The feature vector: one row of NUM_FEATURES float32 columns, index i being
// the model's column i. The groups tile it in the order of FEATURE_GROUPS
// without gaps, so each group's first column is the sum of the widths before
// it: the table is the whole layout. The PE analysis sizes its own slices; the
// assembly checks them against it.
#pragma once

#include <cstddef>

constexpr int NUM_FEATURES = 2568;

// The groups in the vector's order; each value is its row in FEATURE_GROUPS.
enum class FeatureGroup {
    General,
    Histogram,
    ByteEntropy,
    Strings,
    Header,
    Section,
    Imports,
    Exports,
    DataDirectories,
    RichHeader,
    Authenticode,
    Warnings,
};

struct FeatureGroupWidth {
    FeatureGroup group;
    const char* name;
    int count;
};

constexpr FeatureGroupWidth FEATURE_GROUPS[] = {
    {FeatureGroup::General, "general", 7},
    {FeatureGroup::Histogram, "histogram", 256},
    {FeatureGroup::ByteEntropy, "byteentropy", 256},
    {FeatureGroup::Strings, "strings", 177},
    {FeatureGroup::Header, "header", 74},
    {FeatureGroup::Section, "section", 224},
    {FeatureGroup::Imports, "imports", 1282},
    {FeatureGroup::Exports, "exports", 129},
    {FeatureGroup::DataDirectories, "datadirectories", 34},
    {FeatureGroup::RichHeader, "richheader", 33},
    {FeatureGroup::Authenticode, "authenticode", 8},
    {FeatureGroup::Warnings, "warnings", 88},
};

constexpr int FEATURE_GROUP_COUNT = sizeof(FEATURE_GROUPS) / sizeof(FEATURE_GROUPS[0]);

constexpr int feature_width(FeatureGroup group) { return FEATURE_GROUPS[static_cast<size_t>(group)].count; }

constexpr int feature_offset(FeatureGroup group) {
    int first = 0;
    for (size_t i = 0; i < static_cast<size_t>(group); ++i) first += FEATURE_GROUPS[i].count;
    return first;
}

constexpr bool feature_groups_in_order() {
    for (size_t i = 0; i < static_cast<size_t>(FEATURE_GROUP_COUNT); ++i)
        if (static_cast<size_t>(FEATURE_GROUPS[i].group) != i) return false;
    return true;
}
static_assert(feature_groups_in_order(), "FEATURE_GROUPS must list the groups in the order of FeatureGroup");
// The offset one past the last group is the sum of all widths.
static_assert(feature_offset(static_cast<FeatureGroup>(FEATURE_GROUP_COUNT)) == NUM_FEATURES,
              "feature groups must tile the vector exactly");

// Each group's first column.
constexpr int FEATURE_GENERAL = feature_offset(FeatureGroup::General);
constexpr int FEATURE_HISTOGRAM = feature_offset(FeatureGroup::Histogram);
constexpr int FEATURE_BYTEENTROPY = feature_offset(FeatureGroup::ByteEntropy);
constexpr int FEATURE_STRINGS = feature_offset(FeatureGroup::Strings);
constexpr int FEATURE_HEADER = feature_offset(FeatureGroup::Header);
constexpr int FEATURE_SECTION = feature_offset(FeatureGroup::Section);
constexpr int FEATURE_IMPORTS = feature_offset(FeatureGroup::Imports);
constexpr int FEATURE_EXPORTS = feature_offset(FeatureGroup::Exports);
constexpr int FEATURE_DATADIRECTORIES = feature_offset(FeatureGroup::DataDirectories);
constexpr int FEATURE_RICHHEADER = feature_offset(FeatureGroup::RichHeader);
constexpr int FEATURE_AUTHENTICODE = feature_offset(FeatureGroup::Authenticode);
constexpr int FEATURE_WARNINGS = feature_offset(FeatureGroup::Warnings);
