// Rich header, import and export readers, on crafted images.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pe/limits.h"
#include "pe/pe_parsed.h"
#include "pe_builder.h"

namespace {

// One image whose single section maps RVA 0x1000 + x to file offset 0x400 + x
// and runs to the end of the file.
struct Image {
    // The section's start RVA and file offset; at() converts between them.
    static constexpr uint32_t VA = 0x1000;
    static constexpr uint32_t PTR = 0x400;
    PeBuilder b;
    // Raw size of the section, kept so that tests can compute the RVA of the file's last bytes as
    // VA + raw - n.
    uint32_t raw;

    // The single section runs from file offset PTR to PTR + raw_size, which is the end of the
    // file.
    explicit Image(bool plus = false, uint32_t raw_size = 0x10000) : raw(raw_size) {
        b.pe32_plus = plus;
        b.layout({TestSection{".data", raw_size, VA, raw_size, PTR, 0xC0000040}});
    }
    // Only valid for RVAs inside the section; an RVA below VA would wrap in the subtraction.
    uint64_t at(uint32_t rva) const { return uint64_t(rva) - VA + PTR; }
    // Writes the terminating NUL too, so the readers see a name of exactly s.
    void str(uint32_t rva, const std::string& s) { b.put_bytes(at(rva), s + std::string(1, '\0')); }
    // A 2-byte hint of 0x55 comes before the name, so a reader that fails to skip the hint would
    // return the wrong text.
    void hint_name(uint32_t rva, const std::string& name) {
        b.put16(at(rva), 0x55);
        str(rva + 2, name);
    }
    // Import descriptors are 20 bytes each; this writes OriginalFirstThunk at +0, Name at +12 and
    // FirstThunk at +16.
    void descriptor(uint32_t table, int i, uint32_t oft, uint32_t name, uint32_t ft) {
        const uint64_t d = at(table) + 20 * uint64_t(i);
        b.put32(d + 0, oft);
        b.put32(d + 12, name);
        b.put32(d + 16, ft);
    }
    // Thunk width follows the image format: 8 bytes in PE32+, 4 in PE32, where the value is
    // truncated to its low 32 bits.
    void thunk(uint32_t array, int i, uint64_t value) {
        if (b.pe32_plus)
            b.put64(at(array) + 8 * uint64_t(i), value);
        else
            b.put32(at(array) + 4 * uint64_t(i), static_cast<uint32_t>(value));
    }
    // Points data directory 0 at a 40-byte export directory and writes Base, NumberOfFunctions,
    // NumberOfNames, AddressOfNames and AddressOfNameOrdinals; AddressOfFunctions at +28 is not
    // written here.
    void export_directory(uint32_t rva, uint32_t base, uint32_t functions, uint32_t names, uint32_t names_rva,
                          uint32_t ordinals_rva) {
        b.set_data_directory(0, rva, 40);
        b.put32(at(rva) + 16, base);
        b.put32(at(rva) + 20, functions);
        b.put32(at(rva) + 24, names);
        b.put32(at(rva) + 32, names_rva);
        b.put32(at(rva) + 36, ordinals_rva);
    }
    PEParsed parse() const { return parse_pe(b.data(), b.size()); }
};

using Names = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Imports.

TEST(ImportReader, DescriptorsAndThunksBothWidths) {
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        Image m(plus);
        m.b.set_data_directory(1, 0x1000, 0x100);
        m.str(0x1800, "KERNEL32.dll");
        m.str(0x1820, "SKIPPED.dll");
        m.str(0x1840, "EMPTY.dll");
        m.str(0x1860, "");
        m.str(0x1880, "NOTHUNKS.dll");
        m.str(0x18A0, "LAST.dll");
        m.str(0x18C0, "AFTER.dll");
        m.hint_name(0x4000, "CreateFileA");
        m.hint_name(0x4100, "ExitProcess");
        // The ordinal flag is the top bit of the thunk, so its position depends on the width.
        const uint64_t ordinal = plus ? (1ull << 63) : (1ull << 31);
        int t = 0;
        m.thunk(0x2000, t++, 0x4000);
        // Dropping bits 16 and up leaves 0x0011, which gives ordinal17.
        m.thunk(0x2000, t++, ordinal | 0x00120011);   // bits 16+ of an ordinal are ignored
        m.thunk(0x2000, t++, (1ull << 32) | 0x4100);  // bits 31..62 never reach the RVA
        // In PE32 bit 31 is the ordinal flag, giving ordinal 0x4000 = 16384; in PE32+ it is not,
        // and the low 31 bits give RVA 0x4000, CreateFileA.
        m.thunk(0x2000, t++, 0x80004000);             // ordinal only in 4-byte thunks
        m.thunk(0x2000, t++, 0x0FFFFF00);             // hint/name not mapped: no item
        m.thunk(0x2000, t++, 0x4000);                 // duplicates stay
        // A zero thunk ends the array, so the entry written after it is never read.
        m.thunk(0x2000, t++, 0);
        m.thunk(0x2000, t++, 0x4100);  // after the end of the array
        m.thunk(0x2900, 0, 0x4100);
        int d = 0;
        // FirstThunk is ignored whenever OriginalFirstThunk is nonzero; nothing at 0x3000 shows up
        // in the list.
        m.descriptor(0x1000, d++, 0x2000, 0x1800, 0x3000);
        m.descriptor(0x1000, d++, 0, 0, 0x3000);           // Name 0: skipped, walk goes on
        // An unmapped OriginalFirstThunk drops the whole descriptor, even though FirstThunk points
        // at a valid array.
        m.descriptor(0x1000, d++, 0x0FFFFF00, 0x1820, 0x2000);  // no retry with FirstThunk
        // Nothing is written at 0x2800, so its first thunk is 0 and the DLL is recorded with no
        // functions.
        m.descriptor(0x1000, d++, 0, 0x1840, 0x2800);      // first thunk 0
        m.descriptor(0x1000, d++, 0x2000, 0x1860, 0x2000); // empty DLL name
        m.descriptor(0x1000, d++, 0, 0x1880, 0);           // no thunk array at all
        m.descriptor(0x1000, d++, 0, 0x18A0, 0x2900);      // FirstThunk when no OriginalFirstThunk
        // Name and FirstThunk both zero end the walk even with OriginalFirstThunk set, so
        // AFTER.dll is never read.
        m.descriptor(0x1000, d++, 0x2000, 0, 0);           // Name and FirstThunk 0: the end
        m.descriptor(0x1000, d++, 0x2000, 0x18C0, 0x2000);

        const PEParsed pe = m.parse();
        // Only KERNEL32, EMPTY and LAST survive: the Name-0, empty-name, unmapped and no-array
        // descriptors leave no record.
        ASSERT_EQ(pe.imports.size(), 3u);
        EXPECT_EQ(pe.imports[0].dll, "KERNEL32.dll");
        const Names kernel32 = {"CreateFileA", "KERNEL32.dll:ordinal17", "ExitProcess",
                                plus ? "CreateFileA" : "KERNEL32.dll:ordinal16384", "CreateFileA"};
        EXPECT_EQ(pe.imports[0].functions, kernel32);
        EXPECT_EQ(pe.imports[1].dll, "EMPTY.dll");
        EXPECT_TRUE(pe.imports[1].functions.empty());
        EXPECT_EQ(pe.imports[2].dll, "LAST.dll");
        EXPECT_EQ(pe.imports[2].functions, Names{"ExitProcess"});
    }
}

TEST(ImportReader, DirectoryEntryGates) {
    struct Case {
        const char* name;
        uint32_t rva, size, count;
        size_t imports;
    };
    const Case cases[] = {
        {"ordinary", 0x1000, 0x28, 16, 1},
        {"size zero", 0x1000, 0, 16, 0},
        {"rva zero", 0, 0x28, 16, 0},
        {"rva not mapped", 0x900, 0x28, 16, 0},
        {"only one directory entry", 0x1000, 0x28, 1, 0},
        {"two directory entries", 0x1000, 0x28, 2, 1},
        {"descriptor cut by the end of the file", 0x1000 + 0x10000 - 19, 0x28, 16, 0},
    };
    for (const Case& c : cases) {
        Image m;
        m.b.set_data_directory(1, c.rva, c.size);
        // Offset 92 of the PE32 optional header holds NumberOfRvaAndSizes; the import directory is
        // entry 1, so it needs at least two entries.
        m.b.put32(m.b.optional_offset() + 92, c.count);
        m.str(0x1800, "A.dll");
        m.hint_name(0x4000, "f");
        m.thunk(0x2000, 0, 0x4000);
        m.descriptor(0x1000, 0, 0x2000, 0x1800, 0x2000);
        EXPECT_EQ(m.parse().imports.size(), c.imports) << c.name;
    }
}

// A hint at the end of the file leaves no room for a name.
TEST(ImportReader, HintNameAtTheEndOfTheFile) {
    struct Case { uint32_t from_end; Names functions; };
    const Case cases[] = {{2, {}}, {1, {}}, {3, {"Z"}}, {4, {"YZ"}}};
    for (const Case& c : cases) {
        Image m(false, 0x8000);
        m.b.set_data_directory(1, 0x1000, 0x28);
        m.str(0x1800, "A.dll");
        // The file ends with "YZ" and no NUL, so a name running into the end of the file stops
        // there.
        m.b.put_bytes(m.b.size() - 2, "YZ");
        // from_end 2 leaves only the hint, 1 cuts the hint itself, and 3 and 4 leave "Z" and "YZ"
        // after a 2-byte hint.
        m.thunk(0x2000, 0, Image::VA + m.raw - c.from_end);
        m.descriptor(0x1000, 0, 0x2000, 0x1800, 0x2000);
        // Confirms that the file ends exactly where the section does, which the offsets above
        // assume.
        ASSERT_EQ(m.b.size(), Image::PTR + m.raw);
        const PEParsed pe = m.parse();
        ASSERT_EQ(pe.imports.size(), 1u) << c.from_end;
        EXPECT_EQ(pe.imports[0].functions, c.functions) << c.from_end;
    }
}

TEST(ImportReader, NameLengthLimits) {
    Image m(false, 0x10000);
    m.b.set_data_directory(1, 0x1000, 0x28);
    m.str(0x1800, std::string(300, 'D'));
    m.hint_name(0x4000, std::string(12000, 'f'));
    m.thunk(0x2000, 0, 0x4000);
    m.descriptor(0x1000, 0, 0x2000, 0x1800, 0x2000);
    const PEParsed pe = m.parse();
    ASSERT_EQ(pe.imports.size(), 1u);
    // A 300-byte DLL name is cut to 256 bytes, and a 12000-byte function name to 10000 below.
    EXPECT_EQ(pe.imports[0].dll, std::string(256, 'D'));
    ASSERT_EQ(pe.imports[0].functions.size(), 1u);
    EXPECT_EQ(pe.imports[0].functions[0], std::string(10000, 'f'));
}

TEST(ImportReader, DescriptorAndThunkCountLimits) {
    Image m(false, 0x40000);
    m.b.set_data_directory(1, 0x1000, 0x28);
    m.str(0x3D000, "A.dll");
    m.str(0x3D010, "LATE.dll");
    m.hint_name(0x3D100, "f");
    m.hint_name(0x3D200, "late");
    for (int i = 0; i < 10000; ++i) m.thunk(0x32000, i, 0x3D100);
    m.thunk(0x32000, 10000, 0x3D200);
    m.descriptor(0x1000, 0, 0x32000, 0x3D000, 0);
    // Nothing is written at 0x3C800, so each of these arrays starts with a zero thunk and yields
    // no functions.
    for (int i = 1; i < 10000; ++i) m.descriptor(0x1000, i, 0x3C800, 0x3D000, 0);  // empty arrays
    // This descriptor, and the late thunk after the first 10000, lie past the count limits and
    // must not appear.
    m.descriptor(0x1000, 10000, 0x32000, 0x3D010, 0);
    const PEParsed pe = m.parse();
    ASSERT_EQ(pe.imports.size(), MAX_IMPORT_DESCRIPTORS);
    EXPECT_EQ(pe.imports.back().dll, "A.dll");
    EXPECT_TRUE(pe.imports.back().functions.empty());
    ASSERT_EQ(pe.imports[0].functions.size(), MAX_THUNKS_PER_DESCRIPTOR);
    EXPECT_EQ(pe.imports[0].functions.back(), "f");
}

// Descriptors that share a thunk array, whole or from another start, each get
// the items of their own walk, with their own DLL name in ordinal items.
TEST(ImportReader, SharedAndOverlappingThunkArrays) {
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        Image m(plus);
        m.b.set_data_directory(1, 0x1000, 0x28);
        m.str(0x1800, "ONE.dll");
        m.str(0x1810, "TWO.dll");
        m.hint_name(0x4000, "Named");
        const uint64_t ordinal = plus ? (1ull << 63) : (1ull << 31);
        m.thunk(0x2000, 0, 0x4000);
        m.thunk(0x2000, 1, ordinal | 7);
        // 0x7FFF0000 is not mapped, so this thunk yields no item, but the walk continues past it.
        m.thunk(0x2000, 2, 0x7FFF0000);  // no item
        m.thunk(0x2000, 3, 0x4000);
        const uint32_t width = plus ? 8 : 4;
        m.descriptor(0x1000, 0, 0x2000, 0x1800, 0);
        m.descriptor(0x1000, 1, 0x2000, 0x1810, 0);
        // OriginalFirstThunk 0 makes this descriptor walk FirstThunk, which starts at the second
        // thunk.
        m.descriptor(0x1000, 2, 0, 0x1810, 0x2000 + width);  // starts at the second thunk
        m.descriptor(0x1000, 3, 0x2000, 0x1800, 0);
        // Starts at the unmapped third thunk, so only the fourth thunk yields a name.
        m.descriptor(0x1000, 4, 0x2000 + 2 * width, 0x1800, 0);
        const PEParsed pe = m.parse();
        ASSERT_EQ(pe.imports.size(), 5u);
        EXPECT_EQ(pe.imports[0].functions, (Names{"Named", "ONE.dll:ordinal7", "Named"}));
        EXPECT_EQ(pe.imports[1].functions, (Names{"Named", "TWO.dll:ordinal7", "Named"}));
        EXPECT_EQ(pe.imports[2].functions, (Names{"TWO.dll:ordinal7", "Named"}));
        EXPECT_EQ(pe.imports[3].functions, (Names{"Named", "ONE.dll:ordinal7", "Named"}));
        EXPECT_EQ(pe.imports[4].functions, (Names{"Named"}));
    }
}

// Descriptors sharing one thunk array, whose thunks share one name, describe
// 10^8 names; the image's name allowance stops the walk, exports included.
TEST(ImportReader, SharedThunkArraysStopAtTheImageBound) {
    struct Case { std::string name; uint64_t items; };
    const Case cases[] = {
        {std::string(100, 'n'), MAX_IMAGE_NAME_BYTES / 100},  // bytes run out first
        {"n", MAX_IMAGE_NAME_ITEMS},                          // count runs out first
    };
    for (const Case& c : cases) {
        Image m(false, 0x40000);
        m.b.set_data_directory(1, 0x1000, 0x28);
        m.str(0x3D000, "A.dll");
        m.hint_name(0x3D100, c.name);
        for (int i = 0; i < 10000; ++i) m.thunk(0x32000, i, 0x3D100);
        for (int i = 0; i < 10000; ++i) m.descriptor(0x1000, i, 0x32000, 0x3D000, 0);
        m.str(0x3E000, "exported");
        // One export name, whose entry must not appear once the imports have used up the
        // allowance.
        m.b.put32(m.at(0x3E100), 0x3E000);
        m.export_directory(0x3E200, 1, 1, 1, 0x3E100, 0x3E300);

        const PEParsed pe = m.parse();
        uint64_t total = 0;
        for (const PEImportEntry& e : pe.imports) {
            for (const std::string& f : e.functions) ASSERT_EQ(f, c.name);
            total += e.functions.size();
        }
        EXPECT_EQ(total, c.items);
        // The walk stops inside the descriptor where the allowance ends, and later descriptors are
        // not recorded; for example, 25,000 items would give 3 records, the last holding 5,000.
        EXPECT_EQ(pe.imports.size(), (c.items + 9999) / 10000);
        for (size_t i = 0; i + 1 < pe.imports.size(); ++i) EXPECT_EQ(pe.imports[i].functions.size(), 10000u);
        EXPECT_TRUE(pe.exports.empty());
    }
}

// Thunks that yield no name take no allowance: the walk runs its full
// 10,000 x 10,000 and every descriptor is still recorded.
TEST(ImportReader, SharedThunkArraysWithoutNames) {
    // Nothing here is mapped as a hint/name, so all 10^8 thunks are walked without using the
    // allowance.
    for (bool plus : {false, true}) {
        Image m(plus, 0x60000);
        m.b.set_data_directory(1, 0x1000, 0x28);
        m.str(0x50000, "A.dll");
        for (int i = 0; i < 10000; ++i) m.thunk(0x32000, i, 0x7FFF0000);  // hint/name not mapped
        for (int i = 0; i < 10000; ++i) m.descriptor(0x1000, i, 0x32000, 0x50000, 0);
        const PEParsed pe = m.parse();
        ASSERT_EQ(pe.imports.size(), 10000u);
        for (const PEImportEntry& e : pe.imports) ASSERT_TRUE(e.functions.empty());
    }
}

// ---------------------------------------------------------------------------
// Exports.

TEST(ExportReader, NamesThenUnnamedOrdinals) {
    Image m;
    m.str(0x3000, "alpha");
    m.str(0x3010, "beta");
    m.str(0x3020, "");
    // The unmapped and empty names yield nothing, while duplicate names are kept in order.
    const uint32_t names[] = {0x3000, 0x0FFFFF00 /* not mapped */, 0x3020 /* empty */, 0x3010, 0x3000};
    for (unsigned i = 0; i < 5; ++i) m.b.put32(m.at(0x2000) + 4 * i, names[i]);
    const uint16_t ordinals[] = {0, 2, 2, 2, 0};
    for (unsigned i = 0; i < 5; ++i) m.b.put16(m.at(0x2100) + 2 * i, ordinals[i]);
    // Base 10 with 6 functions: names cover indices 0 and 2, so the unnamed indices 1, 3, 4 and 5
    // become ordinal11, 13, 14 and 15.
    m.export_directory(0x1000, 10, 6, 5, 0x2000, 0x2100);
    EXPECT_EQ(m.parse().exports, (Names{"alpha", "beta", "alpha", "ordinal11", "ordinal13", "ordinal14", "ordinal15"}));
}

// The function table is never read: a forwarded export (its address points at
// "DLL.Name" inside the directory) and an export whose address is 0 are
// listed like any other.
TEST(ExportReader, FunctionAddressesPlayNoPart) {
    Image m;
    m.str(0x3000, "Forwarded");
    m.str(0x3010, "NTDLL.RtlForwarded");
    m.b.put32(m.at(0x2000), 0x3000);
    m.b.put16(m.at(0x2100), 0);
    m.b.put32(m.at(0x2200) + 0, 0x3010);  // index 0: forwarder string
    m.b.put32(m.at(0x2200) + 4, 0);       // index 1: no code at all
    m.export_directory(0x1000, 1, 2, 1, 0x2000, 0x2100);
    // Index 0 points at a forwarder string and index 1 at 0; the readers list both by name or
    // ordinal all the same.
    m.b.put32(m.at(0x1000) + 28, 0x2200);  // AddressOfFunctions
    // Widening the directory to end at 0x3100 places the forwarder string at 0x3010 inside it.
    m.b.set_data_directory(0, 0x1000, 0x3100 - 0x1000);
    EXPECT_EQ(m.parse().exports, (Names{"Forwarded", "ordinal2"}));
}

TEST(ExportReader, CountsAtTheirLimits) {
    struct Case {
        const char* name;
        uint32_t base, functions, names;
        size_t count;
        std::string first, last;
    };
    // 100,000 functions, or 100,000 names, drops the whole export list; a base of 0xFFFFFFFF wraps
    // so that index 1 gives ordinal0.
    const Case cases[] = {
        {"three unnamed", 1, 3, 0, 3, "ordinal1", "ordinal3"},
        {"99,999 unnamed", 1, 99999, 0, 99999, "ordinal1", "ordinal99999"},
        {"100,000 unnamed", 1, 100000, 0, 0, "", ""},
        {"base wraps", 0xFFFFFFFF, 2, 0, 2, "ordinal4294967295", "ordinal0"},
        {"more names than functions", 1, 1, 2, 2, "n", "n"},
        {"100,000 names", 1, 100001, 100000, 0, "", ""},
    };
    for (const Case& c : cases) {
        Image m(false, 0x80000);
        m.str(0x3000, "n");
        // Every name entry points at "n"; the ordinal table at 0x70000 is left unwritten.
        for (uint32_t i = 0; i < std::min(c.names, 100000u); ++i) m.b.put32(m.at(0x4000) + 4 * i, 0x3000);
        m.export_directory(0x1000, c.base, c.functions, c.names, 0x4000, 0x70000);
        const PEParsed pe = m.parse();
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pe.exports.size(), c.count);
        if (c.count) {
            EXPECT_EQ(pe.exports.front(), c.first);
            EXPECT_EQ(pe.exports.back(), c.last);
        }
    }
}

// Both tables go on past NumberOfNames with entries that would show if read:
// a name, and the ordinal of an index that is otherwise listed unnamed.
TEST(ExportReader, TablesEndAtNumberOfNames) {
    struct Case {
        const char* name;
        uint32_t functions;
        Names exports;
    };
    const Case cases[] = {
        {"as many functions as names", 2, {"in", "in"}},
        {"more functions than names", 5, {"in", "in", "ordinal3", "ordinal4", "ordinal5"}},
    };
    for (const Case& c : cases) {
        Image m;
        m.str(0x3000, "in");
        m.str(0x3010, "past");
        const uint32_t names[] = {0x3000, 0x3000, 0x3010, 0x3010, 0x3010};
        const uint16_t ordinals[] = {0, 1, 2, 3, 4};
        for (uint32_t i = 0; i < 5; ++i) {
            m.b.put32(m.at(0x2000) + 4 * i, names[i]);
            m.b.put16(m.at(0x2100) + 2 * i, ordinals[i]);
        }
        // NumberOfNames is 2, so the name "past" and the ordinals 2, 3 and 4 stored after it are
        // never read; with 5 functions, indices 2 to 4 come out as ordinal3 to ordinal5.
        m.export_directory(0x1000, 1, c.functions, 2, 0x2000, 0x2100);
        EXPECT_EQ(m.parse().exports, c.exports) << c.name;
    }
}

// Indices are matched to name ordinals by their low 16 bits.
TEST(ExportReader, IndexAbove65535MatchesLow16Bits) {
    Image m;
    m.str(0x3000, "named");
    m.b.put32(m.at(0x2000), 0x3000);
    m.b.put16(m.at(0x2100), 3);
    // Base 0 and 65540 functions: index 3 and index 65539 (low 16 bits 3) both match the name,
    // leaving 65538 unnamed indices, the last one being 65538.
    m.export_directory(0x1000, 0, 65540, 1, 0x2000, 0x2100);
    const PEParsed pe = m.parse();
    ASSERT_EQ(pe.exports.size(), 1u + 65540u - 2u);
    EXPECT_EQ(pe.exports[0], "named");
    EXPECT_EQ(std::count(pe.exports.begin(), pe.exports.end(), "ordinal3"), 0);
    EXPECT_EQ(std::count(pe.exports.begin(), pe.exports.end(), "ordinal65539"), 0);
    EXPECT_EQ(pe.exports.back(), "ordinal65538");
}

TEST(ExportReader, TablesOutsideTheFile) {
    struct Case {
        const char* name;
        uint32_t dir_rva, dir_size, names_rva, ordinals_rva;
        Names exports;
    };
    const uint32_t end = Image::VA + 0x10000;  // first RVA past the section
    const Case cases[] = {
        {"directory size zero", 0x1000, 0, 0x2000, 0x2100, {}},
        {"directory not mapped", 0x900, 40, 0x2000, 0x2100, {}},
        {"directory cut by the end", end - 39, 40, 0x2000, 0x2100, {}},
        {"names not mapped, ordinals read", 0x1000, 40, 0x900, 0x2100, {"ordinal1", "ordinal3"}},
        {"ordinals not mapped: every index unnamed", 0x1000, 40, 0x2000, 0x900,
         {"x", "x", "ordinal0", "ordinal1", "ordinal2", "ordinal3"}},
        {"names table cut by the end", 0x1000, 40, end - 4, 0x2100, {"x", "ordinal1", "ordinal3"}},
        {"names table starting 3 bytes from the end", 0x1000, 40, end - 3, 0x2100, {"ordinal1", "ordinal3"}},
    };
    for (const Case& c : cases) {
        Image m;
        m.str(0x3000, "x");
        m.b.put32(m.at(0x2000), 0x3000);
        m.b.put32(m.at(0x2004), 0x3000);
        // Used by the cases whose names table starts 4 or 3 bytes from the end of the section.
        m.b.put32(m.at(end - 4), 0x3000);
        m.b.put16(m.at(0x2100), 0);
        m.b.put16(m.at(0x2102), 2);
        // The full directory is written only where its 40 bytes fit; the cut case still gets
        // NumberOfFunctions at +20, which lies inside the section.
        if (c.dir_rva >= Image::VA && c.dir_rva + 40 <= end) m.export_directory(c.dir_rva, 0, 4, 2, c.names_rva, c.ordinals_rva);
        else if (c.dir_rva >= Image::VA) m.b.put32(m.at(c.dir_rva) + 20, 4);
        // Set after export_directory, which points directory 0 at a 40-byte size, so that each
        // case's own RVA and size take effect.
        m.b.set_data_directory(0, c.dir_rva, c.dir_size);
        EXPECT_EQ(m.parse().exports, c.exports) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Rich header.

constexpr uint32_t RICH = 0x68636952;
// Start marker, stored in the file XORed with the key like every value.
constexpr uint32_t DANS = 0x536E6144;
// Key written after the end marker; the reader XORs it back out of the start marker and the
// values.
constexpr uint32_t KEY = 0xA5C3E1F7;

TEST(RichReader, MarkerPositions) {
    struct Case {
        const char* name;
        uint32_t dans;  // 0: no start marker
        uint32_t rich;
        size_t values;
        uint64_t size;
        uint32_t e_lfanew;
    };
    // Values run from 16 bytes past the start marker up to the end marker: 0x90 to 0xC0 gives 12;
    // the key must fit after the end marker inside the window, which 1016 allows and 1020 does
    // not.
    const Case cases[] = {
        {"values between the markers", 0x80, 0xC0, 12, 0x1000, 0x800},
        {"end marker at 128", 0, 0x80, 0, 0x1000, 0x800},
        {"no start marker", 0, 0xC0, 0, 0x1000, 0x800},
        {"start marker right before the values end", 0xB0, 0xC0, 0, 0x1000, 0x800},
        {"start marker with one value", 0xAC, 0xC0, 1, 0x1000, 0x800},
        {"end marker at 1016", 0x80, 1016, (1016 - 0x90) / 4, 0x1000, 0x800},
        {"end marker at 1020 is outside the window", 0x80, 1020, 0, 0x1000, 0x800},
        // In a file shorter than 1024 bytes the window ends at the file's end,
        // and the PE headers inside it are decoded like any other word.
        {"marker 8 bytes before a short file's end", 0x80, 0x2F8, (0x2F8 - 0x90) / 4, 0x300, 0x100},
        {"marker 4 bytes before a short file's end", 0x80, 0x2FC, 0, 0x300, 0x100},
    };
    for (const Case& c : cases) {
        PeBuilder b;
        b.e_lfanew = c.e_lfanew;
        b.layout({});
        b.bytes.resize(c.size);
        // Fills every word before the end marker with a keyed pattern, skipping the 248 bytes of
        // PE32 headers at e_lfanew that the builder wrote.
        for (uint32_t off = 0x80; off < c.rich; off += 4)
            if (off < c.e_lfanew || off >= c.e_lfanew + 248) b.put32(off, (off * 0x01010101u) ^ KEY);
        if (c.dans) b.put32(c.dans, DANS ^ KEY);
        b.put32(c.rich, RICH);
        // The key is written only if it fits in the file; otherwise no values may be read.
        if (c.rich + 8 <= c.size) b.put32(c.rich + 4, KEY);
        ASSERT_EQ(b.size(), c.size);
        const PEParsed pe = parse_pe(b.data(), b.size());
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pe.valid);
        ASSERT_EQ(pe.rich_values.size(), c.values);
        for (size_t i = 0; i < c.values; ++i) {
            // The expected value is whatever word sits at that offset, header bytes included,
            // decoded with the key.
            const uint64_t off = c.dans + 16 + 4 * i;
            const uint32_t stored = uint32_t(b.bytes[off]) | uint32_t(b.bytes[off + 1]) << 8 |
                                    uint32_t(b.bytes[off + 2]) << 16 | uint32_t(b.bytes[off + 3]) << 24;
            EXPECT_EQ(pe.rich_values[i], stored ^ KEY);
        }
    }
}

TEST(RichReader, FirstEndMarkerWinsAndFirstStartMarker) {
    PeBuilder b;
    b.e_lfanew = 0x400;
    b.layout({});
    b.put32(0x80, DANS ^ KEY);
    b.put32(0x90, 0x00010002 ^ KEY);
    b.put32(0x94, 0x00000005 ^ KEY);
    b.put32(0x98, RICH);
    b.put32(0x9C, KEY);
    // A later start and end marker with another key change nothing.
    b.put32(0xA0, DANS ^ 0x1111);
    b.put32(0xC0, RICH);
    b.put32(0xC4, 0x1111);
    const PEParsed pe = parse_pe(b.data(), b.size());
    EXPECT_EQ(pe.rich_values, (std::vector<uint32_t>{0x00010002, 5}));
    EXPECT_TRUE(std::find(pe.warnings.begin(), pe.warnings.end(), "Rich Header is malformed...") ==
                pe.warnings.end());
}

TEST(RichReader, AllZeroValuesWarnOnce) {
    struct Case { std::vector<uint32_t> values; bool warns; };
    // A non-empty list whose values are all zero warns exactly once; an empty list does not warn.
    const Case cases[] = {{{0, 0, 0, 0}, true}, {{0, 0, 7, 0}, false}, {{0}, true}, {{}, false}};
    for (const Case& c : cases) {
        PeBuilder b;
        b.e_lfanew = 0x400;
        b.layout({});
        b.put32(0x80, DANS ^ KEY);
        uint32_t off = 0x90;
        // The comma operator writes the encoded value and then moves on to the next word.
        for (uint32_t v : c.values) b.put32(off, v ^ KEY), off += 4;
        b.put32(off, RICH);
        b.put32(off + 4, KEY);
        const PEParsed pe = parse_pe(b.data(), b.size());
        EXPECT_EQ(pe.rich_values, c.values);
        EXPECT_EQ(std::count(pe.warnings.begin(), pe.warnings.end(), "Rich Header is malformed..."), c.warns ? 1 : 0);
    }
}

}  // namespace
