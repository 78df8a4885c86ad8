// RVA look-ups, C-string reads and section entropies: the fast paths must
// give exactly what the plain definitions give.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pe/byte_reader.h"
#include "pe/pe_parsed.h"
#include "pe/primitives.h"
#include "pe/rva_map.h"
#include "pe/section_entropy.h"
#include "pe_builder.h"

namespace {

// Sets only the four fields the look-ups use; every other field keeps PESection's default.
PESection section(uint32_t va, uint32_t vs, uint32_t raw, uint32_t ptr) {
    PESection s;
    s.virtual_address = va;
    s.virtual_size = vs;
    s.size_of_raw_data = raw;
    s.pointer_to_raw_data = ptr;
    return s;
}

// A PEParsed that holds nothing but the section table.
PEParsed with_sections(std::vector<PESection> sections) {
    PEParsed pe;
    pe.sections = std::move(sections);
    return pe;
}

// An offset of 0 means not mapped. A section covers RVAs from va up to va + max(virtual, raw) and
// maps an RVA to ptr + (rva - va). The result is kept only if it is below the file size, e.g.
// 0x600 + (0x13FF - 0x1000) = 0x9FF.
TEST(RvaToOffset, Cases) {
    struct Case {
        const char* name;
        std::vector<PESection> sections;
        uint64_t size;
        uint32_t rva;
        uint32_t offset;
    };
    // Wrap cases: 0xFFFFF000 + 0x1000 wraps to 0 in 32 bits, an empty range. 0xFFFFFF00 + 0x110
    // wraps to 0x10, inside a 0x10000-byte file, while 0xFFFFFF00 + 0xFF stays outside it. A first
    // match at offset 0 ends the search, even though 0 also means not found.
    const Case cases[] = {
        {"last byte of the larger size", {section(0x1000, 0x200, 0x400, 0x600)}, 0x1000, 0x13FF, 0x9FF},
        {"one past the larger size", {section(0x1000, 0x200, 0x400, 0x600)}, 0x1000, 0x1400, 0},
        {"below the section", {section(0x1000, 0x200, 0x400, 0x600)}, 0x1000, 0xFFF, 0},
        {"offset at the file size", {section(0x1000, 0x200, 0x400, 0x600)}, 0x9FF, 0x13FF, 0},
        {"first section's offset outside the file, later one used",
         {section(0x1000, 0x1000, 0, 0x10000), section(0x1000, 0x1000, 0x200, 0x400)}, 0x2000, 0x1010, 0x410},
        {"first section wins when both map", {section(0x1000, 0x1000, 0x200, 0x400), section(0x1000, 0x1000, 0x200, 0x800)},
         0x2000, 0x1010, 0x410},
        {"offset 0 is returned, not passed over", {section(0x1000, 0x100, 0, 0), section(0x1000, 0x100, 0, 0x400)},
         0x2000, 0x1000, 0},
        {"virtual end wraps: holds nothing", {section(0xFFFFF000, 0x1000, 0, 0x400)}, 0x10000, 0xFFFFF010, 0},
        {"virtual end just below 2^32", {section(0xFFFFF000, 0xFFF, 0, 0x400)}, 0x10000, 0xFFFFFFFE, 0x13FE},
        {"offset wraps past 2^32 into the file", {section(0x1000, 0x1000, 0, 0xFFFFFF00)}, 0x10000, 0x1110, 0x10},
        {"offset before the wrap is outside", {section(0x1000, 0x1000, 0, 0xFFFFFF00)}, 0x10000, 0x10FF, 0},
        {"no sections", {}, 0x10000, 0x1000, 0},
    };
    for (const Case& c : cases) {
        const PEParsed pe = with_sections(c.sections);
        // The plain walk and both RvaMap modes, force false and force true, must agree on each
        // case.
        EXPECT_EQ(rva_to_offset(pe, c.rva, nullptr, c.size), c.offset) << c.name;
        for (bool force : {false, true}) {
            const RvaMap map(pe.sections, c.size, force);
            EXPECT_EQ(map.lookup(c.rva), c.offset) << c.name << (force ? " (index)" : "");
        }
    }
}

// The segment index against the section walk, over random tables built from
// values that sit on every boundary that matters (0, the file size, 2^32).
TEST(RvaToOffset, IndexAgreesWithSectionWalk) {
    std::mt19937 rng(12345);
    const uint32_t interesting[] = {0, 1, 0x100, 0x1000, 0x1800, 0x2000, 0x7FFF, 0x8000, 0xFFFF,
                                    0x10000, 0x7FFFFFFF, 0xFFFFF000, 0xFFFFFF00, 0xFFFFFFFF};
    // One pick in three is a boundary value; the rest are spread below the given modulo.
    auto pick = [&](uint32_t modulo) -> uint32_t {
        if (rng() % 3 == 0) return interesting[rng() % (sizeof interesting / sizeof interesting[0])];
        return static_cast<uint32_t>(rng() % modulo);
    };
    for (int round = 0; round < 400; ++round) {
        // Every seventh round uses a 2^33-byte file, larger than any 32-bit offset, so only the
        // section ranges decide.
        const uint64_t size = (round % 7 == 0) ? (1ull << 33) : 1 + rng() % 0x20000;
        std::vector<PESection> sections;
        const int count = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < count; ++i) sections.push_back(section(pick(0x20000), pick(0x8000), pick(0x8000), pick(0x20000)));
        const PEParsed pe = with_sections(sections);
        const RvaMap map(pe.sections, size, true);
        std::vector<uint32_t> probes;
        // Probes sit on each section's first byte, its last virtual and raw bytes, and one past
        // each. A size of 0 makes the minus-one probe wrap to va - 1, and va - 1 itself is pushed
        // once per step.
        for (const PESection& s : sections)
            for (uint32_t d : {0u, 1u, s.virtual_size - 1, s.virtual_size, s.size_of_raw_data - 1, s.size_of_raw_data})
                probes.push_back(s.virtual_address + d), probes.push_back(s.virtual_address - 1);
        // Plus 200 random probes, mostly below 0x30000.
        for (int i = 0; i < 200; ++i) probes.push_back(pick(0x30000));
        for (uint32_t rva : probes) ASSERT_EQ(map.lookup(rva), rva_to_offset(pe, rva, nullptr, size)) << round << " " << rva;
    }
}

TEST(ReadCstring, Bounds) {
    // 311 bytes: a NUL at offset 3, then 300 x's and a tail with no terminator.
    std::string bytes = std::string("abc\0def", 7) + std::string(300, 'x') + "tail";
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const uint64_t size = bytes.size();
    struct Case { uint64_t offset, max_len; std::string expected; };
    // A string ends at a NUL, at max_len bytes, or at the buffer end, whichever comes first.
    // Offsets at or past the end give an empty string, including ~0, where offset + length would
    // overflow. A max_len of ~0 must not overflow either.
    const Case cases[] = {
        {0, 256, "abc"},
        {3, 256, ""},
        {4, 2, "de"},
        {7, 256, std::string(256, 'x')},
        {size - 3, 256, "ail"},
        {size, 256, ""},
        {size + 1, 256, ""},
        {~0ull, 256, ""},
        {5, 0, ""},
        {size - 4, ~0ull, "tail"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_cstring(data, size, c.offset, c.max_len), c.expected) << c.offset;
}

// ---------------------------------------------------------------------------
// Section entropy.

std::vector<unsigned char> random_bytes(size_t n, uint32_t seed) {
    // Fixed seed, so the same bytes come out on every run.
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    // Skewed so that the counts, and so the entropies, differ between ranges.
    for (unsigned char& c : v) c = static_cast<unsigned char>((rng() % 256) & (rng() % 256));
    return v;
}

// The reference is the entropy of the raw range when it is non-empty and ends within the file,
// else 0.0. The sum is taken in 64 bits, so ptr + raw cannot wrap.
void expect_plain_entropies(const std::vector<unsigned char>& file, const std::vector<PESection>& sections) {
    for (size_t i = 0; i < sections.size(); ++i) {
        const PESection& s = sections[i];
        double expected = 0.0;
        if (s.size_of_raw_data != 0 && uint64_t(s.pointer_to_raw_data) + s.size_of_raw_data <= file.size())
            expected = calc_entropy(file.data() + s.pointer_to_raw_data, s.size_of_raw_data);
        ASSERT_EQ(s.entropy, expected) << "section " << i;  // bit for bit
    }
}

TEST(SectionEntropy, SharedAndOverlappingRangesMatchCalcEntropy) {
    // Fixed seeds for both the file and the ranges.
    const std::vector<unsigned char> file = random_bytes(300000, 7);
    std::mt19937 rng(99);
    // Few ranges: counted directly. Many long distinct ranges: prefix counts.
    for (int count : {5, 3000}) {
        std::vector<PESection> sections;
        for (int i = 0; i < count; ++i) {
            // The start lies inside the file, and the raw size is picked so the range ends at or
            // before the end.
            const uint32_t ptr = static_cast<uint32_t>(rng() % file.size());
            uint32_t raw = static_cast<uint32_t>(rng() % (file.size() - ptr + 1));
            if (i % 10 == 0) raw = static_cast<uint32_t>(rng() % 9000);             // within one block
            // i = 0 hits all three overrides in turn and ends with raw 0.
            if (i % 17 == 0) raw = static_cast<uint32_t>(file.size() - ptr + 1);   // one past the end
            if (i % 23 == 0) raw = 0;
            sections.push_back(section(0x1000, 0x1000, raw, ptr));
        }
        // Both fields are 0xFFFFFFFF: their sum exceeds 32 bits and lies outside the file.
        sections.push_back(section(0, 0, 0xFFFFFFFF, 0xFFFFFFFF));
        // One range over the whole file.
        sections.push_back(section(0, 0, static_cast<uint32_t>(file.size()), 0));
        // Writes the entropy field of each section in place.
        compute_section_entropies(ByteView(file.data(), file.size()), sections);
        expect_plain_entropies(file, sections);
    }
}

// 65,535 headers that each cover nearly the whole file: a distinct range per
// header, 65,535 times the file in total. Checked for the exact values only;
// done plainly this would count some 10^11 bytes.
TEST(SectionEntropy, MaximalSectionTableOverTheWholeFile) {
    // 65,535 is the largest count that the 16-bit NumberOfSections field, at COFF offset 2, can
    // hold.
    const uint32_t count = 65535;
    PeBuilder b;
    b.layout({});
    b.put16(b.coff_offset() + 2, static_cast<uint16_t>(count));
    const uint64_t table = b.section_table_offset();
    // 4 MiB: the 40-byte headers take 40 * 65535 = 2,621,400 bytes, and the noise fills the rest.
    const uint64_t size = 4u << 20;
    b.ensure(size);
    const std::vector<unsigned char> noise = random_bytes(static_cast<size_t>(size - table - 40 * count), 3);
    std::copy(noise.begin(), noise.end(), b.bytes.begin() + static_cast<ptrdiff_t>(table + 40 * count));
    // Header fields: +8 VirtualSize, +12 VirtualAddress, +16 SizeOfRawData, +20 PointerToRawData.
    // Header i reads from offset i to the end of the file, so each range is distinct and ends
    // exactly at the file size.
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t h = table + 40 * uint64_t(i);
        b.put32(h + 8, 0x1000);
        b.put32(h + 12, 0x1000);
        b.put32(h + 16, static_cast<uint32_t>(size - i));
        b.put32(h + 20, i);
    }
    const PEParsed pe = parse_pe(b.data(), b.size());
    ASSERT_EQ(pe.sections.size(), count);
    // Sampled headers, on both sides of 4096 and at both ends of the table.
    for (uint32_t i : {0u, 1u, 4095u, 4096u, 4097u, 40000u, count - 1}) {
        const PESection& s = pe.sections[i];
        ASSERT_EQ(s.entropy, calc_entropy(b.data() + s.pointer_to_raw_data, s.size_of_raw_data)) << i;
    }
    // Every range reaches the end of the file, so nothing is left over for an overlay.
    EXPECT_EQ(pe.overlay_offset, 0u);
}

}  // namespace
