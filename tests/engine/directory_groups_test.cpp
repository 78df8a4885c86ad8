#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/feature_groups.h"
#include "pe/tables.h"

#include "engine/group_test_util.h"

namespace {

const float SENTINEL = GROUP_TEST_SENTINEL;


using Cols = std::vector<std::pair<int, float>>;
Cols nonzero(const std::vector<float>& f, size_t first, size_t last) {
    Cols r;
    for (size_t i = first; i <= last; ++i)
        if (f[i] != 0.0f) r.emplace_back(static_cast<int>(i), f[i]);
    return r;
}

PEParsed valid_pe(uint32_t number_of_rva_and_sizes = 16) {
    PEParsed pe;
    pe.valid = true;
    pe.number_of_rva_and_sizes = number_of_rva_and_sizes;
    return pe;
}

// ---------------------------------------------------------------- directories

Cols directories_of(const PEParsed& pe) {
    return nonzero(run_group(FEATURE_DATADIRECTORIES, 34, [&](float* out) { extract_datadirectories(pe, out); }),
                   2405, 2438);
}

PEParsed with_all_directories(uint32_t count) {
    PEParsed pe = valid_pe(count);
    for (uint32_t k = 0; k < 16; ++k) pe.data_directories[k] = {0x1000u * (k + 1), 0x10u * (k + 1)};
    return pe;
}

TEST(DataDirectoryGroup, StoredCountBoundsTheEntries) {
    EXPECT_EQ(directories_of(with_all_directories(3)),
              (Cols{{2405, 16.0f}, {2406, 4096.0f}, {2407, 32.0f}, {2408, 8192.0f}, {2409, 48.0f}, {2410, 12288.0f}}));

    const Cols all = directories_of(with_all_directories(20));
    ASSERT_EQ(all.size(), 33u);  // 32 directory slots and the relocation flag
    EXPECT_EQ(all[30], (std::pair<int, float>{2435, 256.0f}));
    EXPECT_EQ(all[31], (std::pair<int, float>{2436, 65536.0f}));
    EXPECT_EQ(all[32], (std::pair<int, float>{2437, 1.0f}));

    EXPECT_TRUE(directories_of(with_all_directories(0)).empty());
}

TEST(DataDirectoryGroup, RelocationFlagNeedsMoreThanFiveEntries) {
    PEParsed pe = valid_pe(5);
    pe.data_directories[5] = {0x5000, 0x40};
    EXPECT_TRUE(directories_of(pe).empty());
    pe.number_of_rva_and_sizes = 6;
    EXPECT_EQ(directories_of(pe), (Cols{{2415, 64.0f}, {2416, 20480.0f}, {2437, 1.0f}}));
    pe.data_directories[5].size = 0;  // an address without a size is no relocation table
    EXPECT_EQ(directories_of(pe), (Cols{{2416, 20480.0f}}));
}

TEST(DataDirectoryGroup, LargeValuesRoundToNearestFloat) {
    PEParsed pe = valid_pe(1);
    pe.data_directories[0] = {0x01000001, 0xFFFFFFFF};
    EXPECT_EQ(directories_of(pe), (Cols{{2405, 4294967296.0f}, {2406, 16777216.0f}}));
}

// ---------------------------------------------------------------- Rich header

Cols rich_of(const PEParsed& pe) {
    return nonzero(run_group(FEATURE_RICHHEADER, 33, [&](float* out) { extract_richheader(pe, out); }), 2439, 2471);
}

TEST(RichGroup, PairsAndWorkedBuckets) {
    struct Case {
        const char* name;
        std::vector<uint32_t> values;
        Cols expected;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"one value is no pair", {65536}, {}},
        // "65536" hashes non-negative (bucket 21), "0" negative (bucket 1).
        {"worked values", {65536, 3, 0, 5}, {{2439, 2.0f}, {2441, -5.0f}, {2461, 3.0f}}},
        {"odd value ignored", {65536, 3, 0}, {{2439, 1.0f}, {2461, 3.0f}}},
        {"zero count adds nothing", {65536, 0}, {{2439, 1.0f}}},
        {"same comp.id accumulates", {65536, 3, 65536, 4}, {{2439, 2.0f}, {2461, 7.0f}}},
        {"opposite signs cancel", {0, 5, 0, 0, 65536, 2}, {{2439, 3.0f}, {2441, -5.0f}, {2461, 2.0f}}},
        {"count rounds to float", {65536, 0xFFFFFFFF}, {{2439, 1.0f}, {2461, 4294967296.0f}}},
    };
    for (const Case& c : cases) {
        PEParsed pe = valid_pe();
        pe.rich_values = c.values;
        EXPECT_EQ(rich_of(pe), c.expected) << c.name;
    }
}

// The Rich group does not look at validity; its list is empty unless the
// parser read the headers.
TEST(RichGroup, RunsOnWhateverListItIsGiven) {
    PEParsed pe;
    pe.rich_values = {65536, 3};
    EXPECT_EQ(rich_of(pe), (Cols{{2439, 1.0f}, {2461, 3.0f}}));
}

// ---------------------------------------------------------------- certificate

// A file of `lead` zero bytes, then a WIN_CERTIFICATE header and its body;
// data directory 4 points at the header and covers header and body.
struct CertFile {
    std::vector<unsigned char> bytes;
    PEParsed pe = valid_pe();

    CertFile(const std::vector<unsigned char>& body, uint16_t type = 2, uint64_t lead = 0x100) {
        bytes.assign(lead, 0);
        const uint32_t dw_length = static_cast<uint32_t>(8 + body.size());
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(dw_length >> (8 * i)));
        bytes.push_back(0x00);  // wRevision 0x0200
        bytes.push_back(0x02);
        bytes.push_back(static_cast<unsigned char>(type));
        bytes.push_back(static_cast<unsigned char>(type >> 8));
        bytes.insert(bytes.end(), body.begin(), body.end());
        pe.data_directories[4] = {static_cast<uint32_t>(lead), dw_length};
    }
    void set_dw_length(uint32_t v) {
        const uint32_t off = pe.data_directories[4].virtual_address;
        for (unsigned i = 0; i < 4; ++i) bytes[off + i] = static_cast<unsigned char>(v >> (8 * i));
    }
    Cols features() const { return features_of(bytes.size()); }
    Cols features_of(uint64_t size) const {
        return nonzero(run_group(FEATURE_AUTHENTICODE, 8,
                                 [&](float* out) { extract_authenticode(bytes.data(), size, pe, out); }),
                       2472, 2479);
    }
};

const std::vector<unsigned char> OID = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};

std::vector<unsigned char> sequence(uint16_t length) {
    return {0x30, 0x82, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

std::vector<unsigned char> concat(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

const std::vector<unsigned char> PAD(16, 0);
const Cols SIGNED_ONLY = {{2472, 1.0f}};
const Cols SIGNED_NO_COUNTERSIGNATURE = {{2472, 1.0f}, {2475, 1.0f}};

TEST(AuthenticodeGroup, NothingExaminedWithoutAnEntryInsideTheFile) {
    const CertFile base(concat({sequence(300), PAD}));
    struct Case {
        const char* name;
        bool valid;
        uint32_t rva_and_sizes;
        PEDataDirectory directory;
    };
    const uint32_t off = base.pe.data_directories[4].virtual_address;
    const uint32_t len = base.pe.data_directories[4].size;
    const Case cases[] = {
        {"image not valid", false, 16, {off, len}},
        {"only four directories", true, 4, {off, len}},
        {"offset 0", true, 16, {0, len}},
        {"size 0", true, 16, {off, 0}},
        {"one byte past the end", true, 16, {off, len + 1}},
        {"offset near 2^32", true, 16, {0xFFFFFFF0u, 0x20}},
        {"both fields at their maximum", true, 16, {0xFFFFFFFFu, 0xFFFFFFFFu}},
    };
    for (const Case& c : cases) {
        CertFile f = base;
        f.pe.valid = c.valid;
        f.pe.number_of_rva_and_sizes = c.rva_and_sizes;
        f.pe.data_directories[4] = c.directory;
        EXPECT_TRUE(f.features().empty()) << c.name;
    }
    // The same entry ending exactly at the end of the file is examined.
    EXPECT_EQ(base.features(), (Cols{{2472, 1.0f}, {2475, 1.0f}, {2477, 1.0f}}));
}

TEST(AuthenticodeGroup, MalformedEntryInsideTheFile) {
    // Four bytes at the end of the file: in the file, but no room for the header.
    CertFile short_entry({}, 2);
    short_entry.bytes.resize(short_entry.bytes.size() - 4);
    short_entry.pe.data_directories[4] = {static_cast<uint32_t>(short_entry.bytes.size() - 4), 4};
    EXPECT_EQ(short_entry.features(), (Cols{{2476, 1.0f}}));

    for (uint16_t type : {0, 1, 3, 0x0102, 0x0200}) {
        const CertFile wrong_type(concat({sequence(300), OID, PAD}), type);
        EXPECT_EQ(wrong_type.features(), (Cols{{2476, 1.0f}})) << type;
    }
}

TEST(AuthenticodeGroup, SequenceHeadersCounted) {
    struct Case {
        const char* name;
        std::vector<unsigned char> body;
        float count;
    };
    const Case cases[] = {
        {"none", PAD, 0},
        {"three", concat({sequence(1000), PAD, sequence(500), PAD, sequence(300), PAD}), 3},
        {"lengths 200 and 10000 do not count", concat({sequence(200), sequence(10000), PAD}), 0},
        {"lengths 201 and 9999 count", concat({sequence(201), sequence(9999), PAD}), 2},
        {"one-byte length form does not count", concat({{0x30, 0x81, 0xFF, 0x00}, PAD}), 0},
        // A counted header does not make the scan skip its contents.
        {"nested headers all count", concat({sequence(0x0130), sequence(0x0130), sequence(0x0130), PAD}), 3},
        // j + 4 < L: a header whose last byte is the region's last byte is not read.
        {"header on the last four bytes", concat({PAD, sequence(300)}), 0},
        {"header one byte before the end", concat({PAD, sequence(300), {0}}), 1},
    };
    for (const Case& c : cases) {
        const CertFile f(c.body);
        Cols expected = {{2472, c.count > 0 ? c.count : 1.0f}, {2475, 1.0f}};
        if (c.count > 0) expected.push_back({2477, c.count});
        EXPECT_EQ(f.features(), expected) << c.name;
    }
}

TEST(AuthenticodeGroup, CountersignatureIdentifier) {
    struct Case {
        const char* name;
        std::vector<unsigned char> body;
        bool found;
    };
    const Case cases[] = {
        {"present", concat({PAD, OID, PAD}), true},
        {"at the start of the region", concat({OID, {0}}), true},
        // i + 9 < L: ending on the region's last byte it is not seen.
        {"ending on the last byte", concat({PAD, OID}), false},
        {"one byte before the end", concat({PAD, OID, {0}}), true},
        {"cut short", concat({PAD, std::vector<unsigned char>(OID.begin(), OID.end() - 1), PAD}), false},
        {"region of 9 bytes", std::vector<unsigned char>(OID), false},
        {"empty region", {}, false},
    };
    for (const Case& c : cases) {
        const CertFile f(c.body);
        EXPECT_EQ(f.features(), c.found ? SIGNED_ONLY : SIGNED_NO_COUNTERSIGNATURE) << c.name;
    }
}

TEST(AuthenticodeGroup, RegionBoundedByDwLengthAndTheFileNotTheDirectorySize) {
    // Directory and dwLength cover the first 16 body bytes; the header and the
    // identifier after them lie outside the entry.
    const std::vector<unsigned char> body = concat({PAD, sequence(300), OID, PAD});
    CertFile f(body);
    f.pe.data_directories[4].size = 8 + 16;
    f.set_dw_length(8 + 16);
    EXPECT_EQ(f.features(), SIGNED_NO_COUNTERSIGNATURE);

    // A larger dwLength reaches past the directory's size.
    f.set_dw_length(static_cast<uint32_t>(8 + body.size()));
    EXPECT_EQ(f.features(), (Cols{{2472, 1.0f}, {2477, 1.0f}}));

    // dwLength far past the end of the file: the file's end bounds the region.
    f.set_dw_length(0x7FFFFFFF);
    EXPECT_EQ(f.features(), (Cols{{2472, 1.0f}, {2477, 1.0f}}));

    // dwLength below the header size wraps and scans to the end of the file.
    for (uint32_t dw : {0u, 7u}) {
        f.set_dw_length(dw);
        EXPECT_EQ(f.features(), (Cols{{2472, 1.0f}, {2477, 1.0f}})) << dw;
    }
    // dwLength 8 leaves an empty region.
    f.set_dw_length(8);
    EXPECT_EQ(f.features(), SIGNED_NO_COUNTERSIGNATURE);
}

// The size passed in is the file's end, whatever lies in the buffer after it.
TEST(AuthenticodeGroup, ReadsNothingPastTheGivenSize) {
    const CertFile f(concat({PAD, sequence(300), OID, PAD}));
    const uint64_t entry_end = f.bytes.size();
    const uint32_t off = f.pe.data_directories[4].virtual_address;
    CertFile shorter = f;
    shorter.pe.data_directories[4].size = 8 + 16;
    shorter.set_dw_length(0);  // scan to the end of the file
    EXPECT_EQ(shorter.features_of(off + 8 + 16), SIGNED_NO_COUNTERSIGNATURE);
    EXPECT_EQ(shorter.features_of(entry_end), (Cols{{2472, 1.0f}, {2477, 1.0f}}));
}

// The slots that are 0 for every file stay 0 when every other slot is set.
TEST(AuthenticodeGroup, ConstantSlotsStayZero) {
    const CertFile f(concat({sequence(400), sequence(500), PAD}));
    const std::vector<float> all = run_group(FEATURE_AUTHENTICODE, 8, [&](float* out) {
        extract_authenticode(f.bytes.data(), f.bytes.size(), f.pe, out);
    });
    EXPECT_EQ(all[2472], 2.0f);
    EXPECT_EQ(all[2475], 1.0f);
    EXPECT_EQ(all[2477], 2.0f);
    for (size_t i : {2473u, 2474u, 2476u, 2478u, 2479u}) EXPECT_EQ(all[i], 0.0f) << i;
}

// Every offset, size and dwLength around the end of a small file: the group
// stays inside the buffer (run under a sanitizer to see it), the malformed
// flag excludes the others, and the constant slots stay 0.
TEST(AuthenticodeGroup, SweepAroundTheEndOfTheFile) {
    const std::vector<unsigned char> body = concat({sequence(300), OID, {0}});
    for (uint32_t dw : {0u, 8u, 12u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        CertFile f(body, 2, 0x20);
        f.set_dw_length(dw);
        const uint64_t n = f.bytes.size();
        for (uint64_t off = 0; off <= n + 1; ++off) {
            for (uint64_t len : {uint64_t(0), uint64_t(1), uint64_t(4), uint64_t(8), n - off, n - off + 1,
                                 uint64_t(0xFFFFFFFF)}) {
                f.pe.data_directories[4] = {static_cast<uint32_t>(off), static_cast<uint32_t>(len)};
                // An exactly sized heap copy, so a read past its end is a real overrun.
                const std::vector<unsigned char> exact(f.bytes.begin(), f.bytes.end());
                std::vector<float> out(8, SENTINEL);
                extract_authenticode(exact.data(), exact.size(), f.pe, out.data());
                for (size_t i : {1u, 2u, 6u, 7u}) EXPECT_EQ(out[i], 0.0f);
                if (out[4] != 0.0f) {
                    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 1, 0, 0, 0})) << off << " " << len;
                }
                const PEDataDirectory& d = f.pe.data_directories[4];
                const bool inside = d.virtual_address != 0 && d.size != 0 && uint64_t(d.virtual_address) + d.size <= n;
                if (!inside) {
                    EXPECT_EQ(out, std::vector<float>(8, 0.0f)) << off << " " << len;
                } else {
                    // An entry in the file is either examined or flagged malformed.
                    EXPECT_NE(out[0] != 0.0f, out[4] != 0.0f) << off << " " << len;
                }
            }
        }
    }
}

// ---------------------------------------------------------------- warnings

Cols warnings_of(const PEParsed& pe) {
    return nonzero(run_group(FEATURE_WARNINGS, 88, [&](float* out) { extract_warnings(pe, out); }), 2480, 2567);
}

TEST(WarningGroup, EachEmittedTextSetsItsOwnFlag) {
    const int emitted[] = {0, 3, 61, 66, 67, 68, 74, 77, 79, 81, 82, 83};
    PEParsed all = valid_pe();
    Cols expected_all;
    for (int index : emitted) {
        PEParsed pe = valid_pe();
        pe.warnings = {PEFILE_WARNINGS[static_cast<size_t>(index)]};
        EXPECT_EQ(warnings_of(pe), (Cols{{2480 + index, 1.0f}, {2567, 1.0f}})) << index;
        all.warnings.push_back(PEFILE_WARNINGS[static_cast<size_t>(index)]);
        expected_all.push_back({2480 + index, 1.0f});
    }
    expected_all.push_back({2567, 12.0f});
    EXPECT_EQ(warnings_of(all), expected_all);
}

TEST(WarningGroup, FirstMatchingEntryRecordedOncePerEntry) {
    struct Case {
        const char* name;
        std::vector<std::string> warnings;
        Cols expected;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"repeated for several sections",
         {"Suspicious flags set for section...", "...Contents are null-bytes.", "Suspicious flags set for section...",
          "...Contents are null-bytes.", "Suspicious flags set for section..."},
         {{2547, 1.0f}, {2557, 1.0f}, {2567, 2.0f}}},
        // Entry 11 is tried before entry 12 and takes every text of entry 12.
        {"entry 12 records entry 11", {"Error parsing the Delay import directory at RVA..."}, {{2491, 1.0f}, {2567, 1.0f}}},
        {"entry 85 before entry 86", {"...ordinal entries. Assuming corrupt."}, {{2565, 1.0f}, {2567, 1.0f}}},
        {"prefix match", {"Corrupt header: optional header cut short"}, {{2483, 1.0f}, {2567, 1.0f}}},
        {"suffix match", {"Section 3: SizeOfRawData is larger than file."}, {{2561, 1.0f}, {2567, 1.0f}}},
        {"unknown text", {"Not a warning of the table", ""}, {}},
    };
    for (const Case& c : cases) {
        PEParsed pe = valid_pe();
        pe.warnings = c.warnings;
        EXPECT_EQ(warnings_of(pe), c.expected) << c.name;
    }
}

// ---------------------------------------------------------------- validity

TEST(DirectoryGroups, InvalidImageLeavesTheValidOnlySlicesZero) {
    CertFile f(concat({sequence(300), PAD}));
    f.pe.valid = false;
    for (int k = 0; k < 16; ++k)
        if (k != 4) f.pe.data_directories[k] = {0x1000, 0x100};
    f.pe.warnings = {"Corrupt header..."};
    EXPECT_TRUE(directories_of(f.pe).empty());
    EXPECT_TRUE(f.features().empty());
    EXPECT_TRUE(warnings_of(f.pe).empty());
}

}  // namespace
