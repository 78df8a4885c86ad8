// The general, byte-histogram and byte-entropy groups share one counting
// pass over the file. Their values must be those of the groups computed
// separately and literally: whole-file entropy over 256 counts, a histogram
// of 1.0 added per byte in doubles, byte entropy window by window. Checked
// bit for bit on crafted buffers around every block border and on real PE
// files when the machine has them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/feature_groups.h"
#include "engine_test_util.h"
#include "pe/byteentropy_reference.h"
#include "pe/features.h"
#include "pe/limits.h"
#include "pe/range_counts.h"
#include "pe_builder.h"

namespace {

namespace ref {

double whole_file_entropy(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return 0.0;
    double counts[256] = {};
    for (unsigned char b : bytes) counts[b] += 1.0;
    double h = 0.0;
    for (int b = 0; b < 256; ++b) {
        if (counts[b] == 0.0) continue;
        const double p = counts[b] / static_cast<double>(bytes.size());
        h = h - p * std::log2(p);
    }
    return h;
}

std::vector<float> histogram(const std::vector<unsigned char>& bytes) {
    double counts[256] = {};
    for (unsigned char b : bytes) counts[b] += 1.0;
    std::vector<float> out(256);
    for (size_t b = 0; b < 256; ++b) out[b] = static_cast<float>(counts[b] / static_cast<double>(bytes.size()));
    return out;
}

}  // namespace ref

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

void expect_counted_groups_match(const std::vector<unsigned char>& bytes, const std::string& what) {
    std::vector<float> f(NUM_FEATURES, -1.0f);
    assemble_features(bytes.data(), bytes.size(), PEParsed(), f.data());

    EXPECT_EQ(bits(f[1]), bits(static_cast<float>(ref::whole_file_entropy(bytes)))) << what << " entropy";
    const std::vector<float> hist = ref::histogram(bytes);
    const std::vector<float> entropy = reference::byteentropy(bytes);
    for (size_t b = 0; b < 256; ++b) {
        ASSERT_EQ(bits(f[FEATURE_HISTOGRAM + b]), bits(hist[b])) << what << " histogram " << b;
        ASSERT_EQ(bits(f[FEATURE_BYTEENTROPY + b]), bits(entropy[b])) << what << " byte entropy " << b;
    }

    // The stand-alone groups, which count for themselves, give the same.
    std::vector<float> alone(7 + 256 + 256, -1.0f);
    extract_general(bytes.data(), bytes.size(), PEParsed(), alone.data());
    extract_histogram(bytes.data(), bytes.size(), alone.data() + FEATURE_HISTOGRAM);
    extract_byteentropy(bytes.data(), bytes.size(), alone.data() + FEATURE_BYTEENTROPY);
    for (size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(bits(alone[i]), bits(f[i])) << what << " index " << i;
}

std::vector<unsigned char> noise(size_t size, uint32_t seed) {
    std::vector<unsigned char> bytes(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // Skewed towards low values, so windows land in many entropy rows.
        const unsigned v = x >> 24;
        bytes[i] = static_cast<unsigned char>((i / 700) % 3 == 0 ? v : v % (1u + (i / 300) % 40));
    }
    if (size >= 2) {
        bytes[0] = 'M';
        bytes[1] = 'Z';
    }
    return bytes;
}

TEST(OnePassCounts, BlockBordersAndSizes) {
    const size_t sizes[] = {64,   100,  1023, 1024, 1025, 2047, 2048, 2049, 3071,
                            3072, 3073, 4096, 5000, 8191, 65536, 65537, 300001};
    for (size_t size : sizes) {
        expect_counted_groups_match(noise(size, static_cast<uint32_t>(size)), "noise of " + std::to_string(size));
        expect_counted_groups_match(mz_file(size), "zeros of " + std::to_string(size));
    }
    // One value for a whole half-block: counts up to 1024 in a block.
    std::vector<unsigned char> runs(10 * 1024 + 5, 0xFF);
    runs[0] = 'M';
    runs[1] = 'Z';
    expect_counted_groups_match(runs, "run of 0xFF");
}

TEST(OnePassCounts, RealPeFiles) {
    const std::string dir = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
    std::error_code ec;
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (checked == 40) break;
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 64 || bytes.size() > (8u << 20)) continue;
        expect_counted_groups_match(bytes, entry.path().filename().string());
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no wine PE files under " << dir;
}

// Ranges counted along the pass: every range's counts and entropy are those
// of counting it alone, wherever it starts and ends relative to the 1 KiB
// borders, in short files (no borders) and long ones, and when the same
// ranges are counted again.
TEST(OnePassCounts, RangeCountsMatchCountingEachRangeAlone) {
    for (uint64_t size : {100u, 2047u, 2048u, 2049u, 5000u, 65537u, 300001u}) {
        const std::vector<unsigned char> bytes = noise(static_cast<size_t>(size), static_cast<uint32_t>(size) + 1);
        const std::vector<ByteRange> wanted = {
            {0, size},        {0, 1},        {size - 1, 1},     {1023, 2},           {1024, 1024},
            {1024, 1},        {1000, 3000},  {500, size - 500}, {size - 1500, 1500}, {2048, size - 2048},
            {3072, 1024 * 50}, {4000, 5000}, {1, size - 2},
        };
        std::vector<ByteRange> ranges;
        for (const ByteRange& r : wanted)
            if (r.length != 0 && r.offset < size && r.length <= size - r.offset) ranges.push_back(r);
        RangeCounts counted(ranges);
        std::vector<float> out(BYTEENTROPY_SLICE);
        ByteCounts file_counts;
        for (int pass = 0; pass < 2; ++pass) {
            extract_byteentropy_counting(bytes.data(), size, out.data(), file_counts, &counted);
            for (size_t i = 0; i < ranges.size(); ++i) {
                const std::string what = std::to_string(size) + " byte file, range " +
                                         std::to_string(ranges[i].offset) + "+" + std::to_string(ranges[i].length);
                ByteCounts alone;
                count_bytes(bytes.data() + ranges[i].offset, ranges[i].length, alone);
                for (int b = 0; b < 256; ++b) ASSERT_EQ(counted.counts(i)[b], alone[b]) << what << " value " << b;
                ASSERT_EQ(counted.entropy(i), calc_entropy(bytes.data() + ranges[i].offset, ranges[i].length))
                    << what;
            }
        }
    }
}

// A crafted image whose sections' raw data lies where the case puts it, the
// rest of the file noise.
std::vector<unsigned char> image_with_sections(const std::vector<TestSection>& sections, uint64_t size) {
    PeBuilder b;
    b.layout(sections);
    const size_t headers = b.bytes.size();
    std::vector<unsigned char> bytes = noise(static_cast<size_t>(std::max<uint64_t>(size, headers)), 77);
    std::copy(b.bytes.begin(), b.bytes.begin() + static_cast<ptrdiff_t>(b.section_header_offset(sections.size())),
              bytes.begin());
    return bytes;
}

TestSection raw(uint32_t pointer, uint32_t size) {
    TestSection s;
    s.name = ".s" + std::to_string(pointer % 1000);
    s.pointer_to_raw_data = pointer;
    s.size_of_raw_data = size;
    return s;
}

std::vector<TestSection> distinct_sections(size_t count) {
    std::vector<TestSection> sections;
    for (size_t i = 0; i < count; ++i)
        sections.push_back(raw(static_cast<uint32_t>(0x1000 + 0x233 * i), static_cast<uint32_t>(0x400 + 0x101 * i)));
    return sections;
}

// The scan leaves the section entropies to the feature pass: the features
// are bit for bit those of a parse that computed them, and the section group
// gives what it gives on its own (overlay entropy included).
TEST(OnePassCounts, SectionEntropiesFromThePassMatchTheParsersOwn) {
    struct Case {
        std::string name;
        std::vector<TestSection> sections;
        uint64_t size;
    };
    const Case cases[] = {
        {"unaligned sections and an overlay", {raw(0x400, 0x1234), raw(0x1700, 0x801), raw(0x1F01, 0x3000)}, 0x9000},
        {"sections in a file too short for blocks", {raw(0x200, 0x100), raw(0x300, 0x2DC)}, 1500},
        {"shared, overlapping, empty and outside ranges",
         {raw(0x400, 0x800), raw(0x400, 0x800), raw(0x500, 0x4000), raw(0x600, 0), raw(0x7000, 0x2000),
          raw(0xFFFFFFFF, 0xFFFFFFFF)},
         0x8000},
        {"last section ends at the file's end off a border", {raw(0x400, 0x3333)}, 0x3733},
        {"whole file as one section", {raw(0, 0x5000)}, 0x5000},
        {"one range short of the limit, with an overlay", distinct_sections(MAX_COUNTED_RANGES - 1), 0x40000},
        {"at the limit, with an overlay", distinct_sections(MAX_COUNTED_RANGES), 0x40000},
        {"past the limit, with an overlay", distinct_sections(MAX_COUNTED_RANGES + 1), 0x40000},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> bytes = image_with_sections(c.sections, c.size);
        const PEParsed computed = parse_pe(bytes.data(), bytes.size());
        const PEParsed pending = parse_pe(bytes.data(), bytes.size(), SectionEntropies::Pending);
        ASSERT_TRUE(computed.valid) << c.name;
        ASSERT_EQ(computed.sections.size(), c.sections.size()) << c.name;
        ASSERT_TRUE(pending.section_entropies_pending) << c.name;
        for (const PESection& s : pending.sections) ASSERT_EQ(s.entropy, 0.0) << c.name;

        std::vector<float> from_parser(NUM_FEATURES), from_pass(NUM_FEATURES), alone(SECTION_SLICE);
        assemble_features(bytes.data(), bytes.size(), computed, from_parser.data());
        assemble_features(bytes.data(), bytes.size(), pending, from_pass.data());
        extract_section(bytes.data(), bytes.size(), computed, alone.data());
        for (size_t i = 0; i < NUM_FEATURES; ++i)
            ASSERT_EQ(bits(from_pass[i]), bits(from_parser[i])) << c.name << " feature " << i;
        for (size_t i = 0; i < SECTION_SLICE; ++i)
            ASSERT_EQ(bits(from_pass[FEATURE_SECTION + i]), bits(alone[i])) << c.name << " section feature " << i;
        // Entropies do reach the features: the largest is no longer zero.
        EXPECT_GT(from_pass[FEATURE_SECTION + 5], 0.0f) << c.name;
    }
}

}  // namespace
