/*
 * Tests for parse_pe, which turns a raw byte buffer into a PEParsed record. Each test builds an
 * image with PeBuilder, patches particular header bytes or cuts the buffer, then checks the
 * resulting fields and the exact warning strings. The tests cover validity at each truncation
 * point, both optional-header widths, the section table, names and entropy, raw-range and overlay
 * bounds, and the order in which warnings are emitted. Every PeBuilder is local to its case, so
 * one case's patches never reach the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pe/pe_parsed.h"
#include "pe/primitives.h"
#include "pe_builder.h"

namespace {

// Parses the builder's whole buffer, using its current size, so a resize done by a test is
// honoured.
PEParsed parse(const PeBuilder& b) { return parse_pe(b.data(), b.size()); }

// Returns true for n == 0. The tests use it to tell a header array the parser never filled from
// one it copied.
bool all_zero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// A named empty vector, so EXPECT_EQ prints the unexpected warnings when a case fails.
const std::vector<std::string> NO_WARNINGS;

// ---------------------------------------------------------------------------
// Validity outcomes, at every header boundary.

struct CutCase {
    // Passed to SCOPED_TRACE so a failure names its row.
    const char* name;
    // Selects PE32+ for the builder and picks which magic and image base to expect.
    bool plus;
    int64_t cut;  // bytes kept, relative to e_lfanew (0x80); negative: absolute
    // The expected PEParsed::valid.
    bool valid;
    // True when the 20-byte COFF header is expected to be copied, i.e. to be non-zero.
    bool file_header;
    // True when the two magic bytes are expected to be read (0x10b or 0x20b).
    bool magic;
    // True when the magic was read but the optional header is incomplete. The parser must then
    // warn "Corrupt header..." and leave the optional-header fields zero.
    bool corrupt;
    // The expected number of parsed section headers, never more than the whole headers that
    // survive the cut.
    size_t sections;
};

TEST(ParsePe, TruncationAtEveryHeaderBoundary) {
    // With e_lfanew at 0x80, the signature and COFF header end 24 bytes later, and the magic ends
    // at 26. The PE32 optional header is 224 bytes, ending at 24 + 224 = 248; PE32+ is 240 bytes,
    // ending at 264. Each section header adds 40. So "one byte of magic" keeps 0x80 + 25 bytes:
    // the COFF header is copied, but the image is still invalid.
    const CutCase cases[] = {
        {"empty", false, -1, false, false, false, false, 0},
        {"63 bytes", false, -63, false, false, false, false, 0},
        {"dos header only", false, -64, false, false, false, false, 0},
        {"signature but coff cut", false, 23, false, false, false, false, 0},
        {"coff whole, magic missing", false, 24, false, true, false, false, 0},
        {"one byte of magic", false, 25, false, true, false, false, 0},
        {"magic, optional header cut", false, 26, true, true, true, true, 0},
        {"pe32 optional header one short", false, 247, true, true, true, true, 0},
        {"pe32 optional header whole", false, 248, true, true, true, false, 0},
        {"pe32 section header one short", false, 248 + 39, true, true, true, false, 0},
        {"pe32 one section header", false, 248 + 40, true, true, true, false, 1},
        {"pe32+ magic, optional header cut", true, 26, true, true, true, true, 0},
        {"pe32+ optional header one short", true, 263, true, true, true, true, 0},
        {"pe32+ optional header whole", true, 264, true, true, true, false, 0},
        {"pe32+ section header one short", true, 264 + 39, true, true, true, false, 0},
        {"pe32+ one section header", true, 264 + 40, true, true, true, false, 1},
    };
    for (const CutCase& c : cases) {
        PeBuilder b;
        b.pe32_plus = c.plus;
        b.layout({TestSection{".text"}, TestSection{".data"}});
        // A negative cut is an absolute size: -63 keeps 63 bytes. A non-negative cut is counted
        // from e_lfanew: 23 keeps 0x80 + 23 = 0x97 bytes.
        const uint64_t n = c.cut < 0 ? uint64_t(-c.cut) : 0x80 + uint64_t(c.cut);
        // A cut of 0 already means 0x80 bytes, so -1 stands in as the marker for an empty buffer.
        const uint64_t size = c.cut == -1 ? 0 : n;
        const PEParsed pe = parse_pe(b.data(), size);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pe.valid, c.valid);
        // The 64-byte DOS header is copied only when at least 64 bytes exist; below that it stays
        // all zero.
        EXPECT_EQ(all_zero(pe.dos_header, 64), size < 64);
        EXPECT_EQ(!all_zero(pe.file_header, 20), c.file_header);
        EXPECT_EQ(pe.magic, c.magic ? (c.plus ? 0x20b : 0x10b) : 0);
        EXPECT_EQ(pe.is_pe32_plus, c.magic && c.plus);
        // Even though the magic is set, a cut optional header yields exactly one warning, and none
        // of its fields are taken.
        if (c.corrupt) {
            EXPECT_EQ(pe.warnings, std::vector<std::string>{"Corrupt header..."});
            EXPECT_EQ(pe.image_base, 0u);
            EXPECT_EQ(pe.number_of_rva_and_sizes, 0u);
        } else if (c.valid) {
            // A whole optional header gives the image base the builder lays out for each width.
            EXPECT_EQ(pe.image_base, c.plus ? 0x140000000ull : 0x400000ull);
        }
        EXPECT_EQ(pe.sections.size(), c.sections);
        // No truncated buffer produces an overlay.
        EXPECT_EQ(pe.overlay_offset, 0u);
    }
}

TEST(ParsePe, DosAndPeSignatures) {
    PeBuilder b;
    b.layout({TestSection{".text"}});
    {
        // Each block copies the untouched image, so only one byte differs from a good file.
        PeBuilder z = b;
        // Breaking the second DOS magic byte makes the image invalid, but the DOS header is still
        // copied verbatim.
        z.bytes[1] = 'z';
        const PEParsed pe = parse(z);
        EXPECT_FALSE(pe.valid);
        EXPECT_EQ(std::memcmp(pe.dos_header, z.data(), 64), 0);
        EXPECT_TRUE(all_zero(pe.file_header, 20));
    }
    {
        PeBuilder z = b;
        // Offset 0x82 is the third signature byte at e_lfanew 0x80. The COFF header is then never
        // copied, and no magic is read.
        z.bytes[0x82] = 1;  // "PE\1\0"
        const PEParsed pe = parse(z);
        EXPECT_FALSE(pe.valid);
        EXPECT_TRUE(all_zero(pe.file_header, 20));
        EXPECT_EQ(pe.magic, 0);
    }
    {
        // e_lfanew 0: the signature test reads "MZ.." at offset 0 and fails.
        std::vector<unsigned char> bytes(64, 0);
        bytes[0] = 'M';
        bytes[1] = 'Z';
        const PEParsed pe = parse_pe(bytes.data(), bytes.size());
        EXPECT_FALSE(pe.valid);
        EXPECT_EQ(pe.dos_header[0], 'M');
    }
    {
        PeBuilder z = b;
        // An unknown magic is recorded and the COFF header is kept. The image is still invalid,
        // though, with no warning and no section parsing.
        z.put16(z.optional_offset(), 0x107);
        const PEParsed pe = parse(z);
        EXPECT_FALSE(pe.valid);
        EXPECT_EQ(pe.magic, 0x107);
        EXPECT_EQ(std::memcmp(pe.file_header, z.data() + z.coff_offset(), 20), 0);
        EXPECT_TRUE(pe.warnings.empty());
        EXPECT_TRUE(pe.sections.empty());
    }
}

TEST(ParsePe, ELfanewNearTopOfAddressSpace) {
    // Values where e_lfanew + 24 passes 2^32 must not wrap to a small, in-range offset. For
    // example, 0xFFFFFFE8 + 24 wraps to 0 in 32 bits. The last value, 0xFE9, needs 0xFE9 + 24 =
    // 0x1001 bytes, one more than the 0x1000 made available.
    for (uint32_t e : {0xFFFFFFFFu, 0xFFFFFFFCu, 0xFFFFFFE8u, 0xFFFFFFE7u, 0x80000000u, 0x1000u - 23}) {
        PeBuilder b;
        b.layout({TestSection{".text"}});
        // Pads the buffer so that only the offset arithmetic, not a short file, decides each case.
        b.ensure(0x1000);
        // e_lfanew is the 32-bit field at offset 60 of the DOS header.
        b.put32(60, e);
        const PEParsed pe = parse(b);
        EXPECT_FALSE(pe.valid) << std::hex << e;
        EXPECT_TRUE(all_zero(pe.file_header, 20)) << std::hex << e;
    }
}

// ---------------------------------------------------------------------------
// Optional header fields, one code path for both widths.

TEST(ParsePe, OptionalHeaderFieldsBothWidths) {
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        PeBuilder b;
        b.pe32_plus = plus;
        b.layout({TestSection{".text"}});
        // o is the offset of the magic; every field below is placed relative to it.
        const uint64_t o = b.optional_offset();
        b.put8(o + 2, 11);
        b.put8(o + 3, 22);
        b.put32(o + 4, 0x1111);
        b.put32(o + 8, 0x2222);
        b.put32(o + 12, 0x3333);
        b.put32(o + 16, 0x1004);
        b.put32(o + 20, 0x1000);
        // In PE32+ the 8-byte ImageBase starts at 24, where PE32 keeps BaseOfData. PE32's 4-byte
        // ImageBase follows at 28.
        if (plus) {
            b.put64(o + 24, 0x123456789ABCDEF0ull);
        } else {
            b.put32(o + 24, 0xDDDDDDDD);  // BaseOfData, not kept
            b.put32(o + 28, 0x87654321);
        }
        b.put32(o + 32, 0x2000);
        b.put32(o + 36, 0x400);
        // Six consecutive 16-bit version fields, 100 to 105, at offsets 40 to 51.
        for (unsigned i = 0; i < 6; ++i) b.put16(o + 40 + 2 * i, static_cast<uint16_t>(100 + i));
        b.put32(o + 52, 0xEEEEEEEE);  // Win32VersionValue, not kept
        b.put32(o + 56, 0x55555);
        b.put32(o + 60, 0x600);
        b.put32(o + 64, 0xC0FFEE);
        b.put16(o + 68, 3);
        b.put16(o + 70, 0x8160);
        // The stack and heap reserve and commit fields are 8 bytes wide in PE32+ and 4 bytes in
        // PE32.
        const uint64_t w = plus ? 8 : 4;
        for (unsigned i = 0; i < 4; ++i) {
            // In PE32+ each value sets a high dword, so a 32-bit read would be caught. For
            // example, i = 0 gives 0x100000010 rather than 0x10.
            const uint64_t v = plus ? (0x100000000ull * (i + 1) + 0x10 * (i + 1)) : 0x10u * (i + 1);
            if (plus)
                b.put64(o + 72 + w * i, v);
            else
                b.put32(o + 72 + w * i, static_cast<uint32_t>(v));
        }
        // LoaderFlags follows the four sizes, at 88 for PE32 and 104 for PE32+.
        // NumberOfRvaAndSizes comes right after it.
        b.put32(o + 72 + 4 * w, 0xFFFFFFFF);  // LoaderFlags, not kept
        // Distinct address and size values per directory catch an off-by-one in the directory
        // copy.
        for (uint32_t i = 0; i < 16; ++i) b.set_data_directory(i, 0xA000 + i, 0x10 + i);

        const PEParsed pe = parse(b);
        ASSERT_TRUE(pe.valid);
        EXPECT_EQ(pe.is_pe32_plus, plus);
        EXPECT_EQ(pe.major_linker_version, 11);
        EXPECT_EQ(pe.minor_linker_version, 22);
        EXPECT_EQ(pe.size_of_code, 0x1111u);
        EXPECT_EQ(pe.size_of_initialized_data, 0x2222u);
        EXPECT_EQ(pe.size_of_uninitialized_data, 0x3333u);
        EXPECT_EQ(pe.address_of_entry_point, 0x1004u);
        EXPECT_EQ(pe.base_of_code, 0x1000u);
        EXPECT_EQ(pe.image_base, plus ? 0x123456789ABCDEF0ull : 0x87654321ull);
        EXPECT_EQ(pe.section_alignment, 0x2000u);
        EXPECT_EQ(pe.file_alignment, 0x400u);
        EXPECT_EQ(pe.major_operating_system_version, 100);
        EXPECT_EQ(pe.minor_operating_system_version, 101);
        EXPECT_EQ(pe.major_image_version, 102);
        EXPECT_EQ(pe.minor_image_version, 103);
        EXPECT_EQ(pe.major_subsystem_version, 104);
        EXPECT_EQ(pe.minor_subsystem_version, 105);
        EXPECT_EQ(pe.size_of_image, 0x55555u);
        EXPECT_EQ(pe.size_of_headers, 0x600u);
        EXPECT_EQ(pe.checksum, 0xC0FFEEu);
        EXPECT_EQ(pe.subsystem, 3);
        EXPECT_EQ(pe.dll_characteristics, 0x8160);
        EXPECT_EQ(pe.size_of_stack_reserve, plus ? 0x100000010ull : 0x10u);
        EXPECT_EQ(pe.size_of_stack_commit, plus ? 0x200000020ull : 0x20u);
        EXPECT_EQ(pe.size_of_heap_reserve, plus ? 0x300000030ull : 0x30u);
        EXPECT_EQ(pe.size_of_heap_commit, plus ? 0x400000040ull : 0x40u);
        EXPECT_EQ(pe.number_of_rva_and_sizes, 16u);
        for (uint32_t i = 0; i < 16; ++i) {
            EXPECT_EQ(pe.data_directories[i].virtual_address, 0xA000u + i);
            EXPECT_EQ(pe.data_directories[i].size, 0x10u + i);
        }
    }
}

TEST(ParsePe, NumberOfRvaAndSizesBoundsTheCopy) {
    struct Case { uint32_t count; uint32_t copied; bool warns; };
    // The header count is stored verbatim, but at most 16 directories are copied. Any count above
    // 16, including 0xFFFFFFFF, adds a warning.
    const Case cases[] = {{0, 0, false}, {3, 3, false}, {16, 16, false}, {17, 16, true}, {0xFFFFFFFF, 16, true}};
    for (const Case& c : cases) {
        PeBuilder b;
        b.layout({TestSection{".text"}});
        for (uint32_t i = 0; i < 16; ++i) b.set_data_directory(i, 0x7000 + i, 1);
        // Offset 92 is NumberOfRvaAndSizes in the PE32 layout that the builder uses by default.
        b.put32(b.optional_offset() + 92, c.count);
        const PEParsed pe = parse(b);
        EXPECT_EQ(pe.number_of_rva_and_sizes, c.count);
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(pe.data_directories[i].virtual_address, i < c.copied ? 0x7000u + i : 0u) << c.count << " " << i;
        // The warning is expected to be last, after any section warnings.
        const bool warned = !pe.warnings.empty() &&
                            pe.warnings.back() == "Suspicious NumberOfRvaAndSizes in the Optional Header...";
        EXPECT_EQ(warned, c.warns) << c.count;
    }
}

// ---------------------------------------------------------------------------
// Section table.

TEST(ParsePe, SectionTableFollowsDeclaredOptionalHeaderSize) {
    PeBuilder b;
    b.layout({});
    // Sets NumberOfSections (COFF offset 2) to 1, since the layout itself has none.
    b.put16(b.coff_offset() + 2, 1);
    // SizeOfOptionalHeader (COFF offset 16) claims 0x40 bytes beyond the standard PE32 size. The
    // section table must therefore be found 0x40 further on.
    b.put16(b.coff_offset() + 16, 224 + 0x40);
    const uint64_t h = b.section_table_offset() + 0x40;
    b.put_bytes(h, ".moved");
    // VirtualSize is at header offset 8 and VirtualAddress at 12.
    b.put32(h + 8, 0x100);
    b.put32(h + 12, 0x3000);
    // Makes sure the moved header lies inside the buffer.
    b.ensure(0x400);
    const PEParsed pe = parse(b);
    ASSERT_EQ(pe.sections.size(), 1u);
    EXPECT_EQ(pe.sections[0].name, ".moved");
    EXPECT_EQ(pe.sections[0].virtual_address, 0x3000u);
}

TEST(ParsePe, SectionCountAndCutTable) {
    PeBuilder b;
    b.layout({TestSection{"a"}, TestSection{"b"}, TestSection{"c"}});
    // Declares five sections, though only three headers are written.
    b.put16(b.coff_offset() + 2, 5);
    // Leave room for exactly three whole headers and half of a fourth.
    b.bytes.resize(b.section_header_offset(3) + 20);
    const PEParsed pe = parse(b);
    ASSERT_EQ(pe.sections.size(), 3u);
    EXPECT_EQ(pe.sections[2].name, "c");

    // An image with no sections stays valid and reports no overlay.
    PeBuilder none;
    none.layout({});
    none.ensure(0x400);
    const PEParsed empty = parse(none);
    EXPECT_TRUE(empty.valid);
    EXPECT_TRUE(empty.sections.empty());
    EXPECT_EQ(empty.overlay_offset, 0u);
    EXPECT_EQ(empty.overlay_size, 0u);
}

TEST(ParsePe, SectionNames) {
    struct Case { std::string raw; std::string name; };
    // Names are lowercased and cut at the first NUL; trailing spaces are dropped, leading ones
    // kept. "/4" stays as written, and bytes at or above 0x80 pass unchanged while 'X' still
    // becomes 'x'.
    const Case cases[] = {
        {std::string(".TEXT\0\0\0", 8), ".text"},
        {"UPX0    ", "upx0"},
        {" lead", " lead"},
        {"ABCDEFGH", "abcdefgh"},
        {"/4", "/4"},
        {"        ", ""},
        {std::string("a b \0xyz", 8), "a b"},
        {std::string("\xC4X\x80 ", 4), std::string("\xC4x\x80")},
    };
    for (const Case& c : cases) {
        PeBuilder b;
        b.layout({TestSection{}});
        // Overwrites the 8-byte name field at the start of the header.
        b.put_bytes(b.section_header_offset(0), c.raw);
        const PEParsed pe = parse(b);
        ASSERT_EQ(pe.sections.size(), 1u);
        EXPECT_EQ(pe.sections[0].name, c.name) << c.raw;
    }
}

TEST(ParsePe, SectionFieldsAndEntropy) {
    PeBuilder b;
    // Fields in order: name, VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData,
    // Characteristics.
    TestSection s{".data", 0x1234, 0x5000, 0x100, 0x400, 0xC0000040};
    b.layout({s});
    // Since 7 is odd, i * 7 mod 256 visits each byte value exactly once over 256 bytes. That is a
    // uniform spread whose entropy is exactly 8.0 bits.
    for (size_t i = 0; i < 0x100; ++i) b.bytes[0x400 + i] = static_cast<unsigned char>(i * 7);
    const PEParsed pe = parse(b);
    ASSERT_EQ(pe.sections.size(), 1u);
    const PESection& r = pe.sections[0];
    EXPECT_EQ(r.virtual_size, 0x1234u);
    EXPECT_EQ(r.virtual_address, 0x5000u);
    EXPECT_EQ(r.size_of_raw_data, 0x100u);
    EXPECT_EQ(r.pointer_to_raw_data, 0x400u);
    EXPECT_EQ(r.characteristics, 0xC0000040u);
    // Entropy is computed over the raw range [PointerToRawData, PointerToRawData + SizeOfRawData).
    EXPECT_EQ(r.entropy, calc_entropy(b.data() + 0x400, 0x100));
    EXPECT_EQ(r.entropy, 8.0);
}

// Raw ranges: inside, empty, one past the end, wrapping past 2^32.
TEST(ParsePe, RawRangesAtAndPastTheEnd) {
    struct Case {
        const char* name;
        uint32_t ptr, raw;
        bool entropy;
        bool too_large;  // "...SizeOfRawData is larger than file."
        bool beyond;     // "...PointerToRawData points beyond the end of the file."
    };
    // Every case's file is cut or padded to this size, so each case can be checked against one
    // fixed end offset.
    const uint64_t size = 0x800;
    // Entropy is reported only when the whole raw range fits. "Larger than file" fires when
    // pointer plus size passes the end; "beyond" fires only when the pointer itself exceeds the
    // size. 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32 bits, yet both warnings are still
    // expected.
    const Case cases[] = {
        {"ends at the end", 0x600, 0x200, true, false, false},
        {"one byte past", 0x601, 0x200, false, true, false},
        {"empty at the end", 0x800, 0, false, false, false},
        {"empty past the end", 0x801, 0, false, false, true},
        {"pointer equal to size", 0x800, 0x10, false, true, false},
        {"pointer plus size wraps 32 bits", 0xFFFFFF00, 0x200, false, true, true},
        {"huge size", 0x400, 0xFFFFFFFF, false, true, false},
        {"zero pointer", 0, 0x200, true, false, false},
    };
    for (const Case& c : cases) {
        PeBuilder b;
        b.layout({TestSection{".x", 0x100, 0x1000, c.raw, c.ptr, 0x40000040}});
        b.bytes.resize(size);
        // Gives the tail distinct bytes, so a range that is read has non-zero entropy.
        for (uint64_t i = 0x600; i < size; ++i) b.bytes[i] = static_cast<unsigned char>(i);
        const PEParsed pe = parse(b);
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pe.sections.size(), 1u);
        EXPECT_EQ(pe.sections[0].entropy > 0.0, c.entropy);
        std::vector<std::string> expected;
        if (c.too_large) expected.push_back("...SizeOfRawData is larger than file.");
        if (c.beyond) expected.push_back("...PointerToRawData points beyond the end of the file.");
        EXPECT_EQ(pe.warnings, expected);
    }
}

// ---------------------------------------------------------------------------
// Overlay.

TEST(ParsePe, Overlay) {
    struct Case {
        const char* name;
        std::vector<TestSection> sections;
        uint64_t size;
        uint64_t offset;
    };
    // The overlay starts at the furthest PointerToRawData + SizeOfRawData over all sections, if
    // that is below the file size. For example, 0x400 + 0x200 = 0x600 in a 0x60A file leaves a
    // 10-byte overlay. A zero-size section still counts through its pointer (0x700). A sum that
    // wraps past 2^32 gives no overlay.
    const Case cases[] = {
        {"ten bytes after the raw data", {{".a", 0x100, 0x1000, 0x200, 0x400}}, 0x60A, 0x600},
        {"raw data ends at the end", {{".a", 0x100, 0x1000, 0x200, 0x400}}, 0x600, 0},
        {"raw data ends past the end", {{".a", 0x100, 0x1000, 0x400, 0x400}}, 0x600, 0},
        {"furthest section is not the last",
         {{".a", 0x100, 0x1000, 0x400, 0x400}, {".b", 0x100, 0x2000, 0x100, 0x400}}, 0x900, 0x800},
        {"empty section counts with its pointer",
         {{".a", 0x100, 0x1000, 0x200, 0x400}, {".bss", 0x100, 0x2000, 0, 0x700}}, 0x900, 0x700},
        {"all pointers zero", {{".a", 0x100, 0x1000, 0, 0}}, 0x900, 0},
        {"wrap past 2^32 is no overlay", {{".a", 0x100, 0x1000, 0x200, 0xFFFFFF00}}, 0x900, 0},
    };
    for (const Case& c : cases) {
        PeBuilder b;
        b.layout(c.sections);
        b.bytes.resize(c.size);
        const PEParsed pe = parse(b);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pe.overlay_offset, c.offset);
        // The size is whatever remains from the overlay offset to the end of the file.
        EXPECT_EQ(pe.overlay_size, c.offset ? c.size - c.offset : 0);
    }
}

// ---------------------------------------------------------------------------
// Warnings.

TEST(ParsePe, EntryPointWarnings) {
    struct Case {
        const char* name;
        uint32_t entry;
        uint32_t va, vs;
        bool outside, inside_headers;
    };
    // A section holds [VirtualAddress, VirtualAddress + VirtualSize), so 0x10FF is inside and
    // 0x1100 is not. An entry of zero is never flagged. Below SizeOfHeaders (0x400 here), a second
    // warning is added. 0xFFFFF000 + 0x1000 wraps to 0, yet the entry is still judged outside.
    const Case cases[] = {
        {"entry point zero", 0, 0x1000, 0x100, false, false},
        {"inside a section", 0x1000, 0x1000, 0x100, false, false},
        {"last byte of a section", 0x10FF, 0x1000, 0x100, false, false},
        {"one past a section", 0x1100, 0x1000, 0x100, true, false},
        {"virtual size zero holds nothing", 0x1000, 0x1000, 0, true, false},
        {"inside the headers", 0x200, 0x1000, 0x100, true, true},
        {"just below SizeOfHeaders", 0x3FF, 0x1000, 0x100, true, true},
        {"equal to SizeOfHeaders", 0x400, 0x1000, 0x100, true, false},
        {"section end wraps", 0xFFFFF800, 0xFFFFF000, 0x1000, true, false},
    };
    for (const Case& c : cases) {
        PeBuilder b;
        // The second layout argument sets AddressOfEntryPoint.
        b.layout({TestSection{".text", c.vs, c.va, 0x200, 0x400}}, c.entry);
        const PEParsed pe = parse(b);
        std::vector<std::string> expected;
        if (c.outside) expected.push_back("AddressOfEntryPoint lies outside the sections' boundaries...");
        if (c.inside_headers) expected.push_back("SizeOfHeaders is smaller than AddressOfEntryPoint...");
        // A VirtualAddress above 0x10000000 adds its own per-section warning after the entry-point
        // ones.
        if (c.va > 0x10000000) expected.push_back("...VirtualAddress is beyond 0x10000000");
        EXPECT_EQ(pe.warnings, expected) << c.name;
    }
}

TEST(ParsePe, PerSectionWarningBoundaries) {
    struct Case {
        const char* name;
        TestSection s;
        std::vector<std::string> warnings;
    };
    // Only code + execute + read + write (0xE0000020) is flagged; dropping write, or having write
    // without execute, is not. Null contents need both size and pointer zero. The 256 MiB and
    // 0x10000000 limits are exclusive. Rows whose section does not contain 0x1000 also carry the
    // entry-point warning.
    const Case cases[] = {
        {"code execute read write", {".a", 0x100, 0x1000, 0x200, 0x400, 0xE0000020}, {"Suspicious flags set for section..."}},
        {"code execute read", {".a", 0x100, 0x1000, 0x200, 0x400, 0x60000020}, {}},
        {"write without execute", {".a", 0x100, 0x1000, 0x200, 0x400, 0xC0000040}, {}},
        {"null bytes", {".a", 0, 0x1000, 0, 0, 0x40000040},
         {"AddressOfEntryPoint lies outside the sections' boundaries...", "...Contents are null-bytes."}},
        {"virtual size 256 MiB", {".a", 0x10000000, 0x1000, 0x200, 0x400, 0}, {}},
        {"virtual size above 256 MiB", {".a", 0x10000001, 0x1000, 0x200, 0x400, 0},
         {"...VirtualSize is extremely large > 256MiB"}},
        {"address 0x10000000", {".a", 0x100, 0x10000000, 0x200, 0x400, 0},
         {"AddressOfEntryPoint lies outside the sections' boundaries..."}},
        {"address above 0x10000000", {".a", 0x100, 0x10000001, 0x200, 0x400, 0},
         {"AddressOfEntryPoint lies outside the sections' boundaries...", "...VirtualAddress is beyond 0x10000000"}},
    };
    for (const Case& c : cases) {
        PeBuilder b;
        // The entry point 0x1000 sits inside each section unless its address or size moves it out.
        b.layout({c.s}, 0x1000);
        EXPECT_EQ(parse(b).warnings, c.warnings) << c.name;
    }
}

TEST(ParsePe, TooManySectionsCountsTheHeaderValue) {
    // The limit is strictly more than 96, judged on the declared NumberOfSections, not on the
    // headers parsed.
    for (uint16_t n : {96, 97, 200}) {
        PeBuilder b;
        b.layout({TestSection{".text"}});
        b.put16(b.coff_offset() + 2, n);
        // Cuts the buffer right after the first header, so parsing 200 sections is never needed to
        // trigger the warning.
        b.bytes.resize(b.section_header_offset(1));  // only one header is actually present
        const PEParsed pe = parse(b);
        ASSERT_EQ(pe.sections.size(), 1u);
        const size_t count = static_cast<size_t>(std::count(pe.warnings.begin(), pe.warnings.end(), "Too many sections..."));
        EXPECT_EQ(count, n > 96 ? 1u : 0u) << n;
    }
}

// Every row at once: the image-wide rows first, then per section in table
// order, then the two closing rows.
TEST(ParsePe, WarningOrder) {
    PeBuilder b;
    // Moving e_lfanew to 0x400 leaves room between the DOS header and the PE signature for the
    // Rich header written at 0x80.
    b.e_lfanew = 0x400;
    std::vector<TestSection> sections;
    // Section .a trips every per-section check: suspicious flags, a raw range that wraps,
    // VirtualSize and VirtualAddress above their limits.
    sections.push_back({".a", 0x10000001, 0x10000001, 0x200, 0xFFFFFF00, 0xE0000020});
    // Section .b has flags 0xA0000000, which are flagged, and zero size and pointer, which give
    // null contents.
    sections.push_back({".b", 0, 0x2000, 0, 0, 0xA0000000});
    // 96 quiet sections push the total to 98, past the 96 limit, without adding warnings of their
    // own.
    for (int i = 0; i < 96; ++i) sections.push_back({"pad", 0x10, 0x3000, 0, 0x800, 0x40000000});
    // Entry 0x200 lies in no section and below SizeOfHeaders, giving the two image-wide rows.
    b.layout(sections, 0x200);
    // 20 directories is above 16, which gives the first closing row.
    b.put32(b.optional_offset() + 92, 20);
    // A Rich header whose values all decode to 0.
    const uint32_t key = 0x11223344;
    // The start marker is stored XORed with the key.
    b.put32(0x80, 0x536E6144 ^ key);
    // Five dwords equal to the key, each decoding to 0 under XOR.
    for (uint32_t i = 1; i < 6; ++i) b.put32(0x80 + 4 * i, key);
    // The end marker is stored in clear, followed by the key at 0x9C.
    b.put32(0x98, 0x68636952);
    b.put32(0x9C, key);

    const PEParsed pe = parse(b);
    ASSERT_EQ(pe.sections.size(), 98u);
    std::vector<std::string> expected = {
        "AddressOfEntryPoint lies outside the sections' boundaries...",
        "SizeOfHeaders is smaller than AddressOfEntryPoint...",
        "Too many sections...",
        "Suspicious flags set for section...",
        "...SizeOfRawData is larger than file.",
        "...PointerToRawData points beyond the end of the file.",
        "...VirtualSize is extremely large > 256MiB",
        "...VirtualAddress is beyond 0x10000000",
        "Suspicious flags set for section...",
        "...Contents are null-bytes.",
    };
    // The directory-count row and then the Rich-header row come after all per-section rows.
    expected.push_back("Suspicious NumberOfRvaAndSizes in the Optional Header...");
    expected.push_back("Rich Header is malformed...");
    EXPECT_EQ(pe.rich_values, std::vector<uint32_t>({0, 0}));
    EXPECT_EQ(pe.warnings, expected);
}

TEST(ParsePe, CleanImageHasNoWarnings) {
    for (bool plus : {false, true}) {
        PeBuilder b;
        b.pe32_plus = plus;
        // Both sections use ordinary flags and ranges that fit in the file, so neither width
        // should produce a warning.
        b.layout({TestSection{".text"}, TestSection{".data", 0x1000, 0x2000, 0x200, 0x600, 0xC0000040}});
        const PEParsed pe = parse(b);
        EXPECT_TRUE(pe.valid);
        EXPECT_EQ(pe.warnings, NO_WARNINGS);
        EXPECT_EQ(pe.sections.size(), 2u);
    }
}

// The record keeps nothing that points into the caller's buffer.
TEST(ParsePe, RecordOutlivesTheBuffer) {
    // Default-constructed here, then assigned inside the inner scope that owns the buffer.
    PEParsed pe;
    {
        PeBuilder b;
        b.layout({TestSection{".text"}});
        pe = parse(b);
        // Scribbles over the buffer before it is destroyed, so any field still referring to it
        // would read 0xCC rather than the original bytes.
        std::fill(b.bytes.begin(), b.bytes.end(), 0xCC);
    }
    ASSERT_EQ(pe.sections.size(), 1u);
    EXPECT_EQ(pe.sections[0].name, ".text");
    EXPECT_EQ(pe.dos_header[0], 'M');
}

}  // namespace
