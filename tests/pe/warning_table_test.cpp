#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pe/primitives.h"
#include "pe/tables.h"

namespace {

// The texts the parser emits, at the positions the model reads them.
struct Emitted {
    int index;
    const char* text;
};
const Emitted EMITTED[] = {
    {0, "AddressOfEntryPoint lies outside the sections' boundaries..."},
    {3, "Corrupt header..."},
    {61, "Rich Header is malformed..."},
    {66, "SizeOfHeaders is smaller than AddressOfEntryPoint..."},
    {67, "Suspicious flags set for section..."},
    {68, "Suspicious NumberOfRvaAndSizes in the Optional Header..."},
    {74, "Too many sections..."},
    {77, "...Contents are null-bytes."},
    {79, "...PointerToRawData points beyond the end of the file."},
    {81, "...SizeOfRawData is larger than file."},
    {82, "...VirtualSize is extremely large > 256MiB"},
    {83, "...VirtualAddress is beyond 0x10000000"},
};

TEST(WarningTable, Fingerprint) {
    ASSERT_EQ(PEFILE_WARNINGS.size(), 87u);
    EXPECT_EQ(PEFILE_WARNINGS[0], "AddressOfEntryPoint lies outside the sections' boundaries...");
    EXPECT_EQ(PEFILE_WARNINGS[86], "...Assuming corrupt.");
    for (const Emitted& e : EMITTED) EXPECT_EQ(PEFILE_WARNINGS[static_cast<size_t>(e.index)], e.text) << e.index;

    // Every other entry keeps its exact wording too: one hash over the whole
    // table, entries joined by newlines, catches a changed character anywhere.
    std::string joined;
    for (size_t i = 0; i < PEFILE_WARNINGS.size(); ++i) {
        if (i) joined += '\n';
        joined += PEFILE_WARNINGS[i];
    }
    EXPECT_EQ(joined.size(), 4520u);
    EXPECT_EQ(murmurhash3_x86_32(joined.data(), static_cast<int32_t>(joined.size()), 0), 0xae975c49u);
}

TEST(WarningTable, EntriesArePrefixThenSuffixPatterns) {
    ASSERT_EQ(PEFILE_WARNINGS.size(), 87u);
    for (size_t i = 0; i < PEFILE_WARNINGS.size(); ++i) {
        const std::string& p = PEFILE_WARNINGS[i];
        EXPECT_GE(p.size(), 10u) << i;
        EXPECT_LE(p.size(), 150u) << i;
        for (char c : p) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << i;
        EXPECT_NE(p.front(), ' ') << i;
        EXPECT_NE(p.back(), ' ') << i;
        const bool prefix = p.compare(p.size() - 3, 3, "...") == 0;
        const bool suffix = p.compare(0, 3, "...") == 0;
        EXPECT_EQ(prefix, i <= 76) << i;
        EXPECT_EQ(suffix, i >= 77) << i;
    }
}

TEST(WarningPattern, MatchingRuleAtItsBoundaries) {
    struct Case {
        const char* pattern;
        std::string text;
        bool matches;
    };
    const Case cases[] = {
        // Prefix patterns: the text before the dots must begin the warning.
        {"Corrupt header...", "Corrupt header...", true},
        {"Corrupt header...", "Corrupt header", true},
        {"Corrupt header...", "Corrupt header at 0x40", true},
        {"Corrupt header...", "Corrupt heade", false},
        {"Corrupt header...", "corrupt header...", false},
        {"Corrupt header...", " Corrupt header...", false},
        {"Corrupt header...", "", false},
        // Suffix patterns: the text after the dots must end the warning.
        {"...Assuming corrupt.", "...Assuming corrupt.", true},
        {"...Assuming corrupt.", "Assuming corrupt.", true},
        {"...Assuming corrupt.", "12 symbol entries. Assuming corrupt.", true},
        {"...Assuming corrupt.", "Assuming corrupt", false},
        {"...Assuming corrupt.", "Assuming corrupt. ", false},
        {"...Assuming corrupt.", "ssuming corrupt.", false},
        // No final full stop: a warning with one does not match.
        {"...VirtualSize is extremely large > 256MiB", "Section 2: VirtualSize is extremely large > 256MiB", true},
        {"...VirtualSize is extremely large > 256MiB", "VirtualSize is extremely large > 256MiB.", false},
        // Dots at the end are tested first; the suffix reading is not tried.
        {"...x...", "...x then more", true},
        {"...x...", "ends in x", false},
        // Patterns shorter than the dots, or without dots, never match, not
        // even a text equal to them.
        {"..", "..", false},
        {"", "", false},
        {"Corrupt header", "Corrupt header", false},
        // Only dots: an empty stem, which every text begins with.
        {"...", "anything", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(warning_pattern_matches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
}

// Every entry's own text matches that entry first; where an earlier entry
// also matches, the earlier one wins.
TEST(WarningPattern, FirstMatchOfEachEntryText) {
    ASSERT_EQ(PEFILE_WARNINGS.size(), 87u);
    for (int i = 0; i < 87; ++i) {
        const int expected = (i == 12) ? 11 : i;
        EXPECT_EQ(first_matching_warning(PEFILE_WARNINGS[static_cast<size_t>(i)]), expected) << i;
    }
    // 84 and 85 also end like 86 but come first.
    EXPECT_EQ(first_matching_warning("7 ordinal entries. Assuming corrupt."), 85);
    EXPECT_EQ(first_matching_warning("7 symbol entries. Assuming corrupt."), 84);
    EXPECT_EQ(first_matching_warning("7 other entries. Assuming corrupt."), 86);
    EXPECT_EQ(first_matching_warning("Error parsing the Delay import directory at RVA 0x1000"), 11);
    EXPECT_EQ(first_matching_warning("Something else entirely"), -1);
    EXPECT_EQ(first_matching_warning(""), -1);
}

// The texts the parser emits each match their own entry and no other, so the
// order of the table cannot move them.
TEST(WarningPattern, EmittedTextsMatchOnlyTheirOwnEntry) {
    ASSERT_EQ(PEFILE_WARNINGS.size(), 87u);
    for (const Emitted& e : EMITTED) {
        for (int i = 0; i < 87; ++i)
            EXPECT_EQ(warning_pattern_matches(PEFILE_WARNINGS[static_cast<size_t>(i)], e.text), i == e.index) << e.text << " vs " << i;
    }
}

}  // namespace
