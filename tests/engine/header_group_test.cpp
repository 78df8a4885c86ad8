/*
 * Tests extract_header, which writes a 74-column slice from a PEParsed's raw COFF and DOS header
 * bytes and its optional-header fields. The expectations place the slice at model columns 696 to
 * 769. Helpers build a PEParsed by hand: set_coff stores little-endian COFF fields, and
 * valid_image sets only the flag and 'MZ'. run() calls extract_header between guard values, and
 * expect_slice checks every column against a map keyed by model index, with any column not listed
 * required to be 0. The cases cover an invalid record, each field's column, machine and subsystem
 * codes, flag bits, float rounding, a cut-off optional header and a real parse of a PeBuilder
 * image.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "engine/feature_groups.h"
#include "engine/feature_layout.h"
#include "pe/pe_parsed.h"
#include "pe_builder.h"

namespace {

// The slice runs until the section group begins.
constexpr int HEADER_SLICE = FEATURE_SECTION - FEATURE_HEADER;  // 74

// PE header fields are little-endian, so the low byte goes first.
void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Members follow the COFF header's field order, so the brace lists in the tests read machine,
// sections, timestamp, symbol-table pointer, symbol count, optional-header size, characteristics.
// 0x014C is the i386 machine type.
struct Coff {
    uint16_t machine = 0x014C;
    uint16_t number_of_sections = 0;
    uint32_t time_date_stamp = 0;
    uint32_t pointer_to_symbol_table = 0;
    uint32_t number_of_symbols = 0;
    uint16_t size_of_optional_header = 0;
    uint16_t characteristics = 0;
};

// The offsets 0, 2, 4, 8, 12, 16 and 18 are the standard positions in the 20-byte COFF header.
void set_coff(PEParsed& pe, const Coff& c) {
    put16(pe.file_header + 0, c.machine);
    put16(pe.file_header + 2, c.number_of_sections);
    put32(pe.file_header + 4, c.time_date_stamp);
    put32(pe.file_header + 8, c.pointer_to_symbol_table);
    put32(pe.file_header + 12, c.number_of_symbols);
    put16(pe.file_header + 16, c.size_of_optional_header);
    put16(pe.file_header + 18, c.characteristics);
}

// Only e_magic is nonzero in the DOS header, so column 753 reads 0x5A4D = 23117 and the other DOS
// words read 0.
PEParsed valid_image() {
    PEParsed pe;
    pe.valid = true;
    pe.dos_header[0] = 'M';
    pe.dos_header[1] = 'Z';
    return pe;
}

std::vector<float> run(const PEParsed& pe) {
    // Guard values around the slice catch a write outside it.
    std::vector<float> buffer(HEADER_SLICE + 2, 7.0f);
    extract_header(pe, buffer.data() + 1);
    EXPECT_EQ(buffer.front(), 7.0f);
    EXPECT_EQ(buffer.back(), 7.0f);
    return std::vector<float>(buffer.begin() + 1, buffer.end() - 1);
}

// Every value of the slice, indexed by feature number: the listed ones
// exactly, all others 0.0.
void expect_slice(const std::vector<float>& got, const std::map<int, float>& nonzero) {
    for (int i = 0; i < HEADER_SLICE; ++i) {
        const auto it = nonzero.find(FEATURE_HEADER + i);
        // Columns missing from the map must be exactly 0.0, so a stray write anywhere in the slice
        // fails the test.
        EXPECT_EQ(got[static_cast<size_t>(i)], it == nonzero.end() ? 0.0f : it->second) << "F[" << FEATURE_HEADER + i << "]";
    }
}

// Every field is filled before valid is cleared. The all-zero slice therefore shows that the valid
// flag alone decides whether anything is written.
TEST(ExtractHeader, InvalidImageLeavesZeros) {
    PEParsed pe = valid_image();
    set_coff(pe, {0x8664, 3, 1234, 5, 6, 240, 0x0022});
    pe.subsystem = 2;
    pe.size_of_code = 0x1000;
    pe.valid = false;
    expect_slice(run(pe), {});
}

// Each field a distinct value, so that any two swapped positions show.
TEST(ExtractHeader, EveryPositionFromItsField) {
    PEParsed pe;
    pe.valid = true;
    // Byte i holds i + 1, so each DOS word has a distinct value. Bytes 0 to 1 and 60 to 63 are
    // then overwritten with e_magic and e_lfanew.
    for (int i = 0; i < 64; ++i) pe.dos_header[i] = static_cast<unsigned char>(i + 1);
    put16(pe.dos_header, 0x5A4D);
    put32(pe.dos_header + 60, 0x80);
    // The column map below shows the COFF columns out of field order: 696 timestamp, 697 sections,
    // 698 symbol count, 699 optional-header size, 700 symbol-table pointer.
    set_coff(pe, {0x8664, 3, 1001, 1005, 1003, 1004, 0x0022});
    pe.is_pe32_plus = true;
    pe.magic = 0x20b;
    pe.major_image_version = 7;
    pe.minor_image_version = 8;
    pe.major_linker_version = 9;
    pe.minor_linker_version = 10;
    pe.major_operating_system_version = 11;
    pe.minor_operating_system_version = 12;
    pe.major_subsystem_version = 13;
    pe.minor_subsystem_version = 14;
    pe.size_of_code = 15;
    pe.size_of_headers = 16;
    pe.size_of_image = 17;
    pe.size_of_initialized_data = 18;
    pe.size_of_uninitialized_data = 19;
    pe.size_of_stack_reserve = 20;
    pe.size_of_stack_commit = 21;
    pe.size_of_heap_reserve = 22;
    pe.size_of_heap_commit = 23;
    pe.address_of_entry_point = 24;
    pe.base_of_code = 25;
    pe.image_base = 26;
    pe.section_alignment = 27;
    pe.file_alignment = 999;  // not a feature
    pe.checksum = 28;
    pe.number_of_rva_and_sizes = 29;
    pe.subsystem = 2;
    // 0x0020, 0x0040, 0x0100 and 0x8000 are bits 5, 6, 8 and 15, which land in columns 742, 743,
    // 745 and 752. The low bits 0x001F must set nothing.
    pe.dll_characteristics = 0x0020 | 0x0040 | 0x0100 | 0x8000 | 0x001F;

    std::map<int, float> expected = {
        {696, 1001.0f}, {697, 3.0f}, {698, 1003.0f}, {699, 1004.0f}, {700, 1005.0f},
        {701, 32.0f},  // AMD64
        {702, 2.0f},   // Windows GUI
        // EXECUTABLE_IMAGE, LARGE_ADDRESS_AWARE
        {727, 1.0f}, {731, 1.0f},
        // HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT, TERMINAL_SERVER_AWARE
        {742, 1.0f}, {743, 1.0f}, {745, 1.0f}, {752, 1.0f},
        {753, 23117.0f},  // e_magic
        {769, 128.0f},    // e_lfanew
    };
    // Columns 703 to 725 take the 23 optional-header fields in the order assigned above: 7 goes to
    // 703 and 29 goes to 725. file_alignment is left out, and so are magic and is_pe32_plus.
    for (int k = 0; k < 23; ++k) expected[703 + k] = static_cast<float>(7 + k);
    // e_cblp .. e_ovno are the words at 2..26, e_oemid and e_oeminfo at 36
    // and 38; the reserved words between them are not features.
    for (int k = 1; k < 14; ++k) expected[753 + k] = static_cast<float>((2 * k + 1) | ((2 * k + 2) << 8));
    expected[767] = static_cast<float>(37 | (38 << 8));
    expected[768] = static_cast<float>(39 | (40 << 8));
    expect_slice(run(pe), expected);
}

// Column 701 holds a code for the machine value, not the raw number, and column 702 does the same
// for the subsystem. For example, subsystem 10 gives 8, and values with no code, such as 0x1234, 0
// or 0xFFFF, give 0.
TEST(ExtractHeader, MachineAndSubsystemPositions) {
    struct Case {
        uint16_t machine, subsystem;
        float machine_position, subsystem_position;
    };
    const Case cases[] = {
        {0x014C, 3, 1.0f, 3.0f},   {0xAA64, 10, 34.0f, 8.0f}, {0x0284, 7, 20.0f, 5.0f},
        {0x1234, 16, 0.0f, 13.0f}, {0x0000, 4, 0.0f, 0.0f},   {0xFFFF, 0xFFFF, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        PEParsed pe = valid_image();
        set_coff(pe, {c.machine, 0, 0, 0, 0, 0, 0});
        pe.subsystem = c.subsystem;
        const std::vector<float> f = run(pe);
        EXPECT_EQ(f[701 - FEATURE_HEADER], c.machine_position) << std::hex << c.machine;
        EXPECT_EQ(f[702 - FEATURE_HEADER], c.subsystem_position) << c.subsystem;
    }
}

// Characteristics bit b lands in column 726 + b, across 726 to 741. DllCharacteristics bits 5 to
// 15 land in 742 to 752.
TEST(ExtractHeader, EachFlagBitSetsItsPosition) {
    for (int bit = 0; bit < 16; ++bit) {
        PEParsed pe = valid_image();
        set_coff(pe, {0, 0, 0, 0, 0, 0, static_cast<uint16_t>(1u << bit)});
        pe.dll_characteristics = static_cast<uint16_t>(1u << bit);
        std::map<int, float> expected = {{753, 23117.0f}, {726 + bit, 1.0f}};
        if (bit >= 5) expected[742 + bit - 5] = 1.0f;  // the five low DLL bits have no flag
        expect_slice(run(pe), expected);
    }
}

// Integers round once to the nearest float; 64-bit values stay unsigned;
// e_lfanew is signed.
TEST(ExtractHeader, ConversionsToFloat) {
    PEParsed pe = valid_image();
    // 0xFFFFFFFF rounds to 2^32, and 16777217 rounds to 2^24.
    set_coff(pe, {0, 0, 0xFFFFFFFF, 16777217, 0, 0, 0});
    put32(pe.dos_header + 60, 0x80000000);
    pe.image_base = 0xFFFFFFFFFFFFF000ull;
    // 2^60 + 2^36 + 1 lies just above halfway between two floats: rounded
    // once it goes up, through a double it would tie and go down to 2^60.
    pe.size_of_stack_reserve = (1ull << 60) + (1ull << 36) + 1;
    pe.number_of_rva_and_sizes = 32;
    const std::vector<float> f = run(pe);
    EXPECT_EQ(f[696 - FEATURE_HEADER], 4294967296.0f);
    EXPECT_EQ(f[700 - FEATURE_HEADER], 16777216.0f);  // PointerToSymbolTable
    // 0xFFFFFFFFFFFFF000 rounds to 2^64. A signed reading would give a small negative number
    // instead.
    EXPECT_EQ(f[722 - FEATURE_HEADER], 18446744073709551616.0f);
    EXPECT_EQ(f[716 - FEATURE_HEADER], static_cast<float>((1ull << 60) + (1ull << 37)));
    EXPECT_EQ(f[725 - FEATURE_HEADER], 32.0f);
    // e_lfanew 0x80000000 is read as signed, giving -2^31.
    EXPECT_EQ(f[769 - FEATURE_HEADER], -2147483648.0f);
}

// The parser's result for a cut-off optional header: COFF and DOS values,
// nothing of the optional header.
TEST(ExtractHeader, CutOffOptionalHeader) {
    // The optional-header fields stay 0 as the parser leaves them. magic, the PE32+ flag and the
    // warning set no column here, so only COFF and DOS values appear.
    PEParsed pe = valid_image();
    put32(pe.dos_header + 60, 0x80);
    set_coff(pe, {0x8664, 2, 77, 0, 0, 240, 0x0022});
    pe.magic = 0x20b;
    pe.is_pe32_plus = true;
    pe.warnings = {"Corrupt header..."};
    expect_slice(run(pe), {{696, 77.0f},
                           {697, 2.0f},
                           {699, 240.0f},
                           {701, 32.0f},
                           {727, 1.0f},
                           {731, 1.0f},
                           {753, 23117.0f},
                           {769, 128.0f}});
}

// Through the parser on a crafted image.
TEST(ExtractHeader, ParsedCraftedImage) {
    PeBuilder b;
    b.pe32_plus = true;
    b.layout({TestSection{".text"}});
    b.put16(b.coff_offset() + 0, 0xAA64);
    // Offset 70 holds DllCharacteristics in PE32+. 0x8160 sets bits 5, 6, 8 and 15.
    b.put16(b.optional_offset() + 70, 0x8160);  // DllCharacteristics
    const PEParsed pe = parse_pe(b.data(), b.size());
    // Stopping here keeps a failed parse from showing up as a run of zero-column mismatches.
    ASSERT_TRUE(pe.valid) << "parse_pe no longer reads a crafted PE32+ image";
    const std::vector<float> f = run(pe);
    EXPECT_EQ(f[696 - FEATURE_HEADER], static_cast<float>(0x5F000000));
    EXPECT_EQ(f[697 - FEATURE_HEADER], 1.0f);
    EXPECT_EQ(f[699 - FEATURE_HEADER], 240.0f);
    EXPECT_EQ(f[701 - FEATURE_HEADER], 34.0f);
    EXPECT_EQ(f[702 - FEATURE_HEADER], 2.0f);
    EXPECT_EQ(f[705 - FEATURE_HEADER], 14.0f);
    // Following the field order above, 705 is the major linker version, 713 SizeOfImage, 720 the
    // entry point and 722 ImageBase.
    EXPECT_EQ(f[713 - FEATURE_HEADER], 65536.0f);
    EXPECT_EQ(f[720 - FEATURE_HEADER], 4096.0f);
    EXPECT_EQ(f[722 - FEATURE_HEADER], 5368709120.0f);
    EXPECT_EQ(f[727 - FEATURE_HEADER], 1.0f);  // executable image (0x0102)
    EXPECT_EQ(f[734 - FEATURE_HEADER], 1.0f);  // 32-bit machine
    EXPECT_EQ(f[742 - FEATURE_HEADER], 1.0f);
    EXPECT_EQ(f[743 - FEATURE_HEADER], 1.0f);
    EXPECT_EQ(f[745 - FEATURE_HEADER], 1.0f);
    EXPECT_EQ(f[752 - FEATURE_HEADER], 1.0f);
    EXPECT_EQ(f[753 - FEATURE_HEADER], 23117.0f);
    EXPECT_EQ(f[769 - FEATURE_HEADER], 128.0f);
}

}  // namespace
