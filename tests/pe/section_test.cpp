/*
 * Tests extract_section, which turns a parsed image into the fixed-size SECTION_SLICE vector, and
 * the section_char_flags name list whose names it hashes. Most images are PEParsed records built
 * by hand through section and image, so each feature can be driven on its own; two tests go
 * through parse_pe on a PeBuilder image. From the positions checked, the slice holds counts and
 * ratio maxima at the start, then three 50-bucket signed hashes of section names from 11, 61 and
 * 111, weighted by raw size, virtual size and entropy. Name:flag pairs follow from 161, the entry
 * section's name in ten buckets from 211, and the overlay size, ratio and entropy at 221 to 223.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pe/features.h"
#include "pe/pe_parsed.h"
#include "pe/primitives.h"
#include "pe_builder.h"

namespace {

// Section characteristic bits used in the cases; the alignment field, bits 20..23, is written
// inline as a value.
constexpr uint32_t CODE = 0x00000020;
constexpr uint32_t IDATA = 0x00000040;
constexpr uint32_t EXEC = 0x20000000;
constexpr uint32_t READ = 0x40000000;
constexpr uint32_t WRITE = 0x80000000;

// Defaults: readable initialized data with 0x200 raw bytes at 0x400 and entropy 0.0. The entropy
// is taken as given and is not computed from any bytes.
PESection section(const std::string& name, uint32_t virtual_address, uint32_t virtual_size,
                  uint32_t characteristics = IDATA | READ, uint32_t raw_size = 0x200, uint32_t raw_pointer = 0x400,
                  double entropy = 0.0) {
    PESection s;
    s.name = name;
    s.virtual_address = virtual_address;
    s.virtual_size = virtual_size;
    s.characteristics = characteristics;
    s.size_of_raw_data = raw_size;
    s.pointer_to_raw_data = raw_pointer;
    s.entropy = entropy;
    return s;
}

// A valid record with no overlay; the entry point selects the entry section.
PEParsed image(std::vector<PESection> sections, uint32_t entry_point = 0x1000) {
    PEParsed pe;
    pe.valid = true;
    pe.address_of_entry_point = entry_point;
    pe.sections = std::move(sections);
    return pe;
}

// Prefilled with 123.0, so any position extract_section fails to write shows up as non-zero.
std::vector<float> run(const PEParsed& pe, const std::vector<unsigned char>& bytes) {
    std::vector<float> out(SECTION_SLICE, 123.0f);
    extract_section(bytes.data(), bytes.size(), pe, out.data());
    return out;
}

// Every position of the slice: the listed ones exactly, all others 0.0.
void expect_slice(const std::vector<float>& got, const std::map<int, float>& nonzero) {
    ASSERT_EQ(got.size(), static_cast<size_t>(SECTION_SLICE));
    for (int i = 0; i < SECTION_SLICE; ++i) {
        const auto it = nonzero.find(i);
        EXPECT_EQ(got[static_cast<size_t>(i)], it == nonzero.end() ? 0.0f : it->second) << "position " << i;
    }
}

// A 32-bit linear congruential sequence that takes the top byte of each state, so a given seed
// repeats the same bytes.
std::vector<unsigned char> pseudo_random_bytes(size_t n, uint32_t seed) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<unsigned char>(seed >> 24);
    }
    return v;
}

TEST(SectionCharFlags, NamesInTableOrder) {
    using Names = std::vector<std::string>;
    struct Case {
        uint32_t characteristics;
        Names names;
    };
    // Names come out in table order, one per set flag bit, plus at most one ALIGN name read from
    // the field value.
    const Case cases[] = {
        {0, {}},
        {CODE | EXEC | READ | 0x00500000, {"CNT_CODE", "ALIGN_16BYTES", "MEM_EXECUTE", "MEM_READ"}},
        // An alignment field of 0xF matches no entry and adds no other name.
        {IDATA | READ | WRITE | 0x00F00000, {"CNT_INITIALIZED_DATA", "MEM_READ", "MEM_WRITE"}},
        // A field value, not a bit test: not ALIGN_1BYTES and ALIGN_8BYTES.
        {0x00500000, {"ALIGN_16BYTES"}},
        {0x00E00000, {"ALIGN_8192BYTES"}},
        {0x00300000, {"ALIGN_4BYTES"}},
        {0xFFFFFFFF,
         {"TYPE_NO_PAD", "CNT_CODE", "CNT_INITIALIZED_DATA", "CNT_UNINITIALIZED_DATA", "LNK_OTHER", "LNK_INFO",
          "LNK_REMOVE", "LNK_COMDAT", "NO_DEFER_SPEC_EXC", "GPREL", "LNK_NRELOC_OVFL", "MEM_DISCARDABLE",
          "MEM_NOT_CACHED", "MEM_NOT_PAGED", "MEM_SHARED", "MEM_EXECUTE", "MEM_READ", "MEM_WRITE"}},
    };
    for (const Case& c : cases) EXPECT_EQ(section_char_flags(c.characteristics), c.names) << std::hex << c.characteristics;
}

TEST(SectionCharFlags, AlignmentFieldValueK) {
    // Field value k (1..14) is an alignment of 2^(k-1) bytes.
    for (uint32_t k = 1; k <= 14; ++k) {
        // k = 5 gives 1 << 4 = 16, so ALIGN_16BYTES; k = 14 gives 8192.
        const std::string expected = "ALIGN_" + std::to_string(1u << (k - 1)) + "BYTES";
        EXPECT_EQ(section_char_flags(k << 20), std::vector<std::string>{expected}) << k;
    }
}

// Neither an invalid record, even one with sections and an overlay, nor a valid record without
// sections sets any position.
TEST(ExtractSection, InvalidOrSectionlessImageGivesZeros) {
    const std::vector<unsigned char> bytes(1024, 0x41);
    PEParsed invalid = image({section(".text", 0x1000, 0x1000, CODE | EXEC | READ)});
    invalid.valid = false;
    invalid.overlay_offset = 512;
    invalid.overlay_size = 512;
    expect_slice(run(invalid, bytes), {});
    PEParsed empty = image({});
    empty.overlay_offset = 512;
    empty.overlay_size = 512;
    expect_slice(run(empty, bytes), {});  // position 211 stays 0.0 too
}

// One .text section of 512 raw bytes at 512 in a 1024-byte file, 256 bytes
// of virtual size, holding the entry point; no overlay.
TEST(ExtractSection, TextSectionWorkedExample) {
    std::vector<unsigned char> bytes = pseudo_random_bytes(1024, 7);
    // Masking the section bytes to 6 bits caps their entropy at 6.
    for (size_t i = 512; i < 1024; ++i) bytes[i] = static_cast<unsigned char>(bytes[i] & 0x3F);
    const double e = calc_entropy(bytes.data() + 512, 512);
    const PEParsed pe = image({section(".text", 0x1000, 256, CODE | EXEC | READ, 512, 512, e)}, 0x1010);
    const float ef = static_cast<float>(e);
    // Ratios: 512 raw / 1024 file = 0.5, and 512 raw / 256 virtual = 2.0. .text hashes negative to
    // bucket 41, so raw size, virtual size and entropy land negated at 11 + 41, 61 + 41 and 111 +
    // 41.
    expect_slice(run(pe, bytes), {
                                     {0, 1.0f},    // sections
                                     {3, 1.0f},    // readable and executable
                                     {5, ef},      // max entropy
                                     {7, 0.5f},    // max raw / file size
                                     {9, 2.0f},    // max raw / virtual size
                                     {52, -512.0f},   // .text: negative hash, 41 mod 50
                                     {102, -256.0f},
                                     {152, -ef},
                                     {171, 1.0f},   // .text:CNT_CODE, bucket 10
                                     {199, -1.0f},  // .text:MEM_EXECUTE, bucket 38
                                     {166, -1.0f},  // .text:MEM_READ, bucket 5
                                     {212, -1.0f},  // entry name .text, 1 mod 10
                                 });
}

// Four sections: one with raw size 0, two unnamed, one readable and executable (the last lacks
// READ) and two writable. Maxima: 0x10000 / 0x1000 = 16 and 0x300 / 0x200 = 1.5.
TEST(ExtractSection, CountsAndRatios) {
    const std::vector<unsigned char> bytes(0x1000, 0);
    const PEParsed pe = image({
        section("", 0x1000, 0x200, CODE | EXEC | READ | WRITE, 0x300),
        section(".bss", 0x2000, 0, WRITE | READ, 0),
        section(".rsrc", 0x3000, 0, IDATA | READ, 0x10000),  // raw beyond the file, no virtual size
        section("", 0x4000, 0x100, EXEC, 0x100),             // execute without read
    });
    const std::vector<float> f = run(pe, bytes);
    EXPECT_EQ(f[0], 4.0f);
    EXPECT_EQ(f[1], 1.0f);   // zero raw size
    EXPECT_EQ(f[2], 2.0f);   // empty names
    EXPECT_EQ(f[3], 1.0f);   // readable and executable
    EXPECT_EQ(f[4], 2.0f);   // writable
    EXPECT_EQ(f[7], 16.0f);  // 0x10000 / 0x1000
    EXPECT_EQ(f[9], 1.5f);   // 0x300 / 0x200; virtual size 0 counts as 0.0
    EXPECT_EQ(f[6], 0.0f);
    EXPECT_EQ(f[8], 0.0f);
    EXPECT_EQ(f[10], 0.0f);
}

TEST(ExtractSection, EntrySectionName) {
    struct Case {
        const char* what;
        std::vector<PESection> sections;
        uint32_t entry_point;
        std::string entry_name;
    };
    // The entry section is the first whose [va, va + virtual size) holds the entry point, with no
    // wrap. If none does, or that section has no name, the first executable section's name is
    // used, even if empty; with no executable section the name is the empty string.
    const Case cases[] = {
        {"entry point in the second section",
         {section(".text", 0x1000, 0x1000, CODE | EXEC | READ), section("upx1", 0x2000, 0x1000)}, 0x2FFF, "upx1"},
        {"first of two overlapping sections",
         {section("upx0", 0x1000, 0x2000), section("upx1", 0x2000, 0x1000)}, 0x2800, "upx0"},
        {"in no section: first executable section",
         {section(".rsrc", 0x1000, 0x1000), section("upx0", 0x2000, 0x1000, EXEC), section("init", 0x3000, 0x100, EXEC)},
         0x9000, "upx0"},
        {"in a section without a name: first executable section",
         {section("", 0x1000, 0x1000), section("code", 0x2000, 0x1000, CODE | EXEC)}, 0x1000, "code"},
        {"first executable section has no name either",
         {section("", 0x1000, 0x1000, EXEC), section("code", 0x2000, 0x1000, EXEC)}, 0x1000, ""},
        {"no section holds it and none is executable", {section(".rsrc", 0x1000, 0x1000)}, 0x5000, ""},
        {"end of the virtual range is outside",
         {section(".rsrc", 0x1000, 0x100), section(".text", 0x2000, 0x100, EXEC)}, 0x1100, ".text"},
        {"raw size does not extend the range",
         {section(".rsrc", 0x1000, 0x100, IDATA, 0x1000), section(".text", 0x2000, 0x100, EXEC)}, 0x1800, ".text"},
        {"entry point 0 in a section at 0", {section("init", 0, 0x100)}, 0, "init"},
        {"entry point 0 and virtual size 0",
         {section("init", 0, 0), section(".text", 0x1000, 0x100, EXEC)}, 0, ".text"},
        {"range wrapping past 2^32 holds nothing",
         {section(".bss", 0xFFFFF000, 0x2000), section(".text", 0x1000, 0x100, EXEC)}, 0xFFFFF800, ".text"},
        {"range wrapping past 2^32, low side",
         {section(".bss", 0xFFFFF000, 0x2000), section(".text", 0x1000, 0x100, EXEC)}, 0x800, ".text"},
    };
    const std::vector<unsigned char> bytes(0x1000, 0);
    for (const Case& c : cases) {
        const std::vector<float> f = run(image(c.sections, c.entry_point), bytes);
        // The expected ten positions come from hashing the name directly, so an empty name still
        // adds +1 to bucket 0.
        const std::vector<float> expected = FeatureHasher{10, true}.transform_strings({c.entry_name});
        const std::vector<float> got(f.begin() + 211, f.begin() + 221);
        EXPECT_EQ(got, expected) << c.what;
    }
}

// A name whose hash is exactly 0x80000000 (-2^31) subtracts in bucket 48.
TEST(ExtractSection, MostNegativeHashGoesToBucket48) {
    // The assert checks the hash first. Then 2^31 mod 50 = 48, and the negative sign negates raw
    // size 100, virtual size 200 and entropy 1.5.
    const std::string name("\x55\x07\x6f\x83", 4);
    ASSERT_EQ(signed_hash(name), INT32_MIN);
    const std::vector<unsigned char> bytes(0x1000, 0);
    const std::vector<float> f = run(image({section(name, 0x1000, 200, IDATA, 100, 0x400, 1.5)}), bytes);
    EXPECT_EQ(f[11 + 48], -100.0f);
    EXPECT_EQ(f[61 + 48], -200.0f);
    EXPECT_EQ(f[111 + 48], -1.5f);
}

// Two .text sections share every bucket: raw 512 + 1024, virtual 0x100 + 0x300 = 1024, and each
// flag pair counted twice.
TEST(ExtractSection, SameNameAddsIntoTheSameBuckets) {
    const std::vector<unsigned char> bytes(0x1000, 0);
    const PEParsed pe = image({section(".text", 0x1000, 0x100, CODE | EXEC | READ, 512),
                               section(".text", 0x2000, 0x300, CODE | EXEC | READ, 1024)});
    const std::vector<float> f = run(pe, bytes);
    EXPECT_EQ(f[52], -1536.0f);
    EXPECT_EQ(f[102], -1024.0f);
    EXPECT_EQ(f[171], 2.0f);
    EXPECT_EQ(f[199], -2.0f);
    EXPECT_EQ(f[166], -2.0f);
}

// The pair buckets add in single precision: -2^24 - 1 - 1 stays -2^24,
// where a double sum would give -16777218.
TEST(ExtractSection, PairBucketsAddInSinglePrecision) {
    const std::vector<unsigned char> bytes(0x1000, 0);
    const PEParsed pe = image({section(".text", 0x1000, 0x100, IDATA, 16777216), section(".text", 0x2000, 0x100, IDATA, 1),
                               section(".text", 0x3000, 0x100, IDATA, 1)});
    EXPECT_EQ(run(pe, bytes)[52], -16777216.0f);
    // 0xFFFFFFFF has no exact float form; it rounds to 2^32 = 4294967296.
    const PEParsed big = image({section(".text", 0x1000, 0xFFFFFFFF, IDATA, 0xFFFFFFFF)});
    EXPECT_EQ(run(big, bytes)[52], -4294967296.0f);
    EXPECT_EQ(run(big, bytes)[102], -4294967296.0f);
}

// Overlay bytes from a crafted image: one section at 0x400..0x5FF, then 1 KiB
// of noisy overlay.
struct OverlayImage {
    std::vector<unsigned char> bytes;
    PEParsed pe;
    // Entropy of the 0x400 overlay bytes, computed from the noise alone.
    double overlay_entropy = 0.0;
};

// The builder's bytes take 0x600, as the 0xA00 total checked in OverlayValues shows, and the noise
// is appended after them. The record is built by hand, with the overlay at 0x600.
OverlayImage overlay_image() {
    PeBuilder b;
    b.layout({TestSection{".text"}});
    const std::vector<unsigned char> noise = pseudo_random_bytes(0x400, 99);
    b.bytes.insert(b.bytes.end(), noise.begin(), noise.end());
    OverlayImage img;
    img.bytes = b.bytes;
    img.pe = image({section(".text", 0x1000, 0x1000, CODE | EXEC | READ, 0x200, 0x400,
                            calc_entropy(img.bytes.data() + 0x400, 0x200))});
    img.pe.overlay_offset = 0x600;
    img.pe.overlay_size = 0x400;
    img.overlay_entropy = calc_entropy(noise.data(), noise.size());
    return img;
}

TEST(ExtractSection, OverlayValues) {
    const OverlayImage img = overlay_image();
    ASSERT_EQ(img.bytes.size(), 0xA00u);
    const std::vector<float> f = run(img.pe, img.bytes);
    // 1024 overlay bytes over a 2560-byte file, rounded to float once.
    const float ratio = static_cast<float>(1024.0 / 2560.0);
    EXPECT_EQ(f[221], 1024.0f);
    EXPECT_EQ(f[222], ratio);
    EXPECT_EQ(f[223], static_cast<float>(img.overlay_entropy));
    // The overlay outweighs the zero-filled section in both maxima.
    EXPECT_EQ(f[5], static_cast<float>(img.overlay_entropy));
    EXPECT_EQ(f[7], ratio);
    EXPECT_EQ(f[6], 0.0f);
    EXPECT_EQ(f[8], 0.0f);
}

TEST(ExtractSection, NoOverlayLeavesOverlayPositionsZero) {
    OverlayImage img = overlay_image();
    img.pe.overlay_offset = 0;
    img.pe.overlay_size = 0;
    const std::vector<float> f = run(img.pe, img.bytes);
    EXPECT_EQ(f[221], 0.0f);
    EXPECT_EQ(f[222], 0.0f);
    EXPECT_EQ(f[223], 0.0f);
    // With no overlay, the raw-size maximum falls back to the section: 0x200 / 2560 = 0.2.
    EXPECT_EQ(f[7], static_cast<float>(0x200 / 2560.0));
}

// An overlay range that does not lie inside the file is never read; its
// size is still reported.
TEST(ExtractSection, OverlayOutsideTheFileIsNotRead) {
    struct Case {
        uint64_t offset, size;
    };
    // Ranges that cross the end, start at the end, or whose offset + size wraps in 64 bits.
    const Case cases[] = {
        {0xA00 - 10, 20},
        {0xA00, 1},
        {0xFFFFFFFFFFFFFFF0ull, 0x20},  // offset + size wraps in 64 bits
        {0x10, 0xFFFFFFFFFFFFFFF8ull},
    };
    for (const Case& c : cases) {
        OverlayImage img = overlay_image();
        img.pe.overlay_offset = c.offset;
        img.pe.overlay_size = c.size;
        const std::vector<float> f = run(img.pe, img.bytes);
        EXPECT_EQ(f[221], static_cast<float>(c.size));
        EXPECT_EQ(f[222], 0.0f);
        EXPECT_EQ(f[223], 0.0f);
    }
}

// The most sections a header can announce, all alike: one pass, exact sums.
TEST(ExtractSection, MaximumSectionCount) {
    const std::vector<unsigned char> bytes(1024, 0);
    // Every sum is exact in float: 512 * 65535 = 33,553,920 needs only 16 significant bits and
    // stays below 2^25.
    std::vector<PESection> sections(65535, section(".text", 0x1000, 0x1000, CODE | EXEC | READ, 512, 512, 3.0));
    const std::vector<float> f = run(image(std::move(sections)), bytes);
    EXPECT_EQ(f[0], 65535.0f);
    EXPECT_EQ(f[3], 65535.0f);
    EXPECT_EQ(f[7], 0.5f);
    EXPECT_EQ(f[52], -512.0f * 65535.0f);
    EXPECT_EQ(f[152], -3.0f * 65535.0f);
    EXPECT_EQ(f[171], 65535.0f);
    EXPECT_EQ(f[199], -65535.0f);
    // The entry name is a single string, so bucket 1 holds -1 however many sections match.
    EXPECT_EQ(f[212], -1.0f);
}

// Through the parser on a crafted image.
TEST(ExtractSection, ParsedCraftedImageWithOverlay) {
    // The parser's own record for the same bytes: raw size 512 and virtual size 4096 land in the
    // negated .text buckets, and the overlay values come from the parser.
    const OverlayImage img = overlay_image();
    const PEParsed pe = parse_pe(img.bytes.data(), img.bytes.size());
    ASSERT_TRUE(pe.valid) << "parse_pe no longer reads an image with an overlay";
    const std::vector<float> f = run(pe, img.bytes);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[3], 1.0f);
    EXPECT_EQ(f[52], -512.0f);
    EXPECT_EQ(f[102], -4096.0f);
    EXPECT_EQ(f[212], -1.0f);
    EXPECT_EQ(f[221], 1024.0f);
    EXPECT_EQ(f[223], static_cast<float>(img.overlay_entropy));
}

}  // namespace
