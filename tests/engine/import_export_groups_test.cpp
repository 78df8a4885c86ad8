#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/feature_groups.h"

#include "engine/group_test_util.h"

namespace {

const float SENTINEL = GROUP_TEST_SENTINEL;


std::vector<float> imports_of(const PEParsed& pe) {
    return run_group(FEATURE_IMPORTS, 1282, [&](float* out) { extract_imports(pe, out); });
}
std::vector<float> exports_of(const PEParsed& pe) {
    return run_group(FEATURE_EXPORTS, 129, [&](float* out) { extract_exports(pe, out); });
}

// Columns of [first, last] that are not zero, with their values.
std::vector<std::pair<int, float>> nonzero(const std::vector<float>& f, size_t first, size_t last) {
    std::vector<std::pair<int, float>> r;
    for (size_t i = first; i <= last; ++i)
        if (f[i] != 0.0f) r.emplace_back(static_cast<int>(i), f[i]);
    return r;
}
using Cols = std::vector<std::pair<int, float>>;

PEParsed valid_pe() {
    PEParsed pe;
    pe.valid = true;
    return pe;
}

TEST(ImportExportGroups, InvalidOrEmptyImageLeavesZeros) {
    PEParsed invalid;  // lists filled, but the image did not parse
    invalid.imports.push_back({"KERNEL32.dll", {"Sleep"}});
    invalid.exports.push_back("DllMain");
    PEParsed empty = valid_pe();
    for (const PEParsed* pe : {&invalid, &empty}) {
        EXPECT_TRUE(nonzero(imports_of(*pe), 994, 2275).empty());
        EXPECT_TRUE(nonzero(exports_of(*pe), 2276, 2404).empty());
    }
}

// Hash buckets worked out by hand from MurmurHash3 (seed 0): library names and
// items count up whatever the sign of their hash, exports add or subtract.
TEST(ImportExportGroups, WorkedBuckets) {
    PEParsed pe = valid_pe();
    pe.imports.push_back({"kernel32.dll", {"Sleep", "sleep"}});
    pe.exports.push_back("DllMain");

    EXPECT_EQ(nonzero(imports_of(pe), 994, 2275),
              (Cols{{994, 2.0f}, {995, 1.0f}, {1113, 1.0f}, {2173, 1.0f}, {2237, 1.0f}}));
    EXPECT_EQ(nonzero(exports_of(pe), 2276, 2404), (Cols{{2276, 128.0f}, {2324, -1.0f}}));
}

TEST(ImportExportGroups, LibraryWithoutFunctions) {
    PEParsed pe = valid_pe();
    pe.imports.push_back({"KERNEL32.DLL", {}});
    EXPECT_EQ(nonzero(imports_of(pe), 994, 2275), (Cols{{995, 1.0f}, {1113, 1.0f}}));
}

TEST(ImportExportGroups, LibrariesCompareAfterLowerCasingItemsAreNotDeduplicated) {
    PEParsed pe = valid_pe();
    pe.imports.push_back({"KERNEL32.dll", {"Sleep"}});
    pe.imports.push_back({"kernel32.dll", {"Sleep"}});
    EXPECT_EQ(nonzero(imports_of(pe), 994, 2275), (Cols{{994, 2.0f}, {995, 1.0f}, {1113, 1.0f}, {2237, 2.0f}}));
}

// An ordinal item carries the library name as stored, so the same ordinal
// through differently spelled descriptors gives two different items.
TEST(ImportExportGroups, OrdinalItemsKeepTheStoredLibraryName) {
    PEParsed pe = valid_pe();
    pe.imports.push_back({"KERNEL32.dll", {"KERNEL32.dll:ordinal17"}});
    pe.imports.push_back({"kernel32.dll", {"kernel32.dll:ordinal17"}});
    EXPECT_EQ(nonzero(imports_of(pe), 994, 2275), (Cols{{994, 2.0f}, {995, 1.0f}, {1113, 1.0f}, {1955, 1.0f}, {2068, 1.0f}}));
}

TEST(ImportExportGroups, DistinctLibrariesSharingABucket) {
    PEParsed pe = valid_pe();
    // user32.dll has a negative hash and still counts up; lib349.dll shares
    // the bucket of kernel32.dll.
    pe.imports.push_back({"kernel32.dll", {}});
    pe.imports.push_back({"lib349.dll", {}});
    pe.imports.push_back({"USER32.dll", {}});
    pe.imports.push_back({"user32.DLL", {}});
    EXPECT_EQ(nonzero(imports_of(pe), 994, 2275), (Cols{{995, 3.0f}, {1026, 1.0f}, {1113, 2.0f}}));
}

TEST(ImportExportGroups, ExportMarkerIsTheBucketCount) {
    PEParsed one = valid_pe();
    one.exports = {"Export211"};
    PEParsed many = valid_pe();
    for (int i = 0; i < 5000; ++i) many.exports.push_back("Export" + std::to_string(i));
    EXPECT_EQ(exports_of(one)[2276], 128.0f);
    EXPECT_EQ(exports_of(many)[2276], 128.0f);
}

TEST(ImportExportGroups, ExportsOfOppositeSignCancel) {
    PEParsed pe = valid_pe();
    // DllMain (negative) and Export71 (positive) share bucket 47; Export211
    // (negative) falls there too. Export names keep their case.
    pe.exports = {"DllMain", "Export71"};
    EXPECT_EQ(nonzero(exports_of(pe), 2276, 2404), (Cols{{2276, 128.0f}}));
    pe.exports = {"DllMain", "Export211", "DllMain"};
    EXPECT_EQ(nonzero(exports_of(pe), 2276, 2404), (Cols{{2276, 128.0f}, {2324, -3.0f}}));
}

// The parser's bounds allow about a million names; the group is one pass over
// them and its counts stay exact.
TEST(ImportExportGroups, MillionItemsCountExactly) {
    PEParsed pe = valid_pe();
    for (int d = 0; d < 16; ++d) pe.imports.push_back({"KERNEL32.dll", std::vector<std::string>(65536, "Sleep")});
    const std::vector<float> f = imports_of(pe);
    EXPECT_EQ(f[994], 1048576.0f);
    EXPECT_EQ(f[995], 1.0f);
    EXPECT_EQ(f[2237], 1048576.0f);
}

// Entries that repeat the entry before them (descriptors sharing a thunk
// array) count exactly as if each were counted on its own: the item buckets
// are the sums of the entries' own buckets.
TEST(ImportExportGroups, RepeatedEntriesCountLikeEntriesOnTheirOwn) {
    const std::vector<std::string> names = {"Sleep", "ExitProcess", "GetProcAddress"};
    const std::vector<PEImportEntry> entries = {
        {"KERNEL32.dll", names},
        {"KERNEL32.dll", names},                      // same again
        {"kernel32.DLL", names},                      // same after lower-casing
        {"KERNEL32.dll", {"Sleep", "ExitProcess"}},   // same library, fewer names
        {"KERNEL32.dll", {"Sleep", "ExitProcesS"}},   // one name differs in case
        {"user32.dll", {"Sleep", "ExitProcesS"}},     // same names, other library
        {"KERNEL32.dll", names},                      // back to the first
        {"KERNEL32.dll", {}},
        {"KERNEL32.dll", {}},
    };
    PEParsed pe = valid_pe();
    pe.imports = entries;
    const std::vector<float> together = imports_of(pe);

    std::vector<float> summed(together.size(), 0.0f);
    for (const PEImportEntry& e : entries) {
        PEParsed alone = valid_pe();
        alone.imports = {e};
        const std::vector<float> f = imports_of(alone);
        for (size_t i = 994 + 2 + 256; i < 994 + 1282; ++i) summed[i] += f[i];
    }
    EXPECT_EQ(together[994], 18.0f);
    for (size_t i = 994 + 2 + 256; i < 994 + 1282; ++i) ASSERT_EQ(together[i], summed[i]) << "column " << i;
}

}  // namespace
