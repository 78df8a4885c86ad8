// Crafted images with random header words overwritten and random cuts: the
// parse must stay inside the buffer (run under the sanitizers) and its
// record must keep the shape that the readers promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pe/pe_parsed.h"
#include "pe_builder.h"

namespace {

// PE32 or PE32+ image with three sections, an import directory, an export
// directory and a Rich header, all inside the first 0x1000 bytes.
PeBuilder rich_image(bool plus) {
    PeBuilder b;
    b.pe32_plus = plus;
    // Puts the PE headers at 0x100, which leaves 0x80..0xAF free for the Rich words written below.
    b.e_lfanew = 0x100;
    b.layout({TestSection{".text", 0x800, 0x1000, 0x800, 0x400, 0x60000020},
              TestSection{".data", 0x800, 0x2000, 0x800, 0xC00, 0xC0000040},
              TestSection{".rsrc", 0x200, 0x3000, 0x200, 0x1400, 0x40000040}});
    // The word at 0x80 and the three words at 0x84..0x8C are masked with this key. Six masked
    // value words follow at 0x90..0xA4, then a marker at 0xA8 and the key itself at 0xAC. The six
    // value words are the six rich_values the base test checks.
    const uint32_t key = 0x3C5A9E1D;
    b.put32(0x80, 0x536E6144 ^ key);
    for (uint32_t i = 1; i < 4; ++i) b.put32(0x80 + 4 * i, key);
    for (uint32_t i = 0; i < 6; ++i) b.put32(0x90 + 4 * i, (0x00E10000u + i) ^ key);
    b.put32(0xA8, 0x68636952);
    b.put32(0xAC, key);
    // .data: RVA 0x2000 + x at file offset 0xC00 + x.
    auto at = [](uint32_t rva) { return uint64_t(rva) - 0x2000 + 0xC00; };
    // The 0x3C-byte import directory holds three 20-byte descriptors: one at 0x2000, one at
    // 0x2014, and a third at 0x2028 that is left unwritten and ends the list.
    b.set_data_directory(1, 0x2000, 0x3C);
    // Descriptor fields sit at +0 (lookup table), +12 (name RVA) and +16 (address table); the
    // first DLL points both of its tables at 0x2100.
    b.put32(at(0x2000) + 0, 0x2100);
    b.put32(at(0x2000) + 12, 0x2200);
    b.put32(at(0x2000) + 16, 0x2100);
    // The second descriptor has a zero lookup-table RVA and its address table at 0x2140, whose
    // first entry is the 0 thunk; the base test expects no functions for it.
    b.put32(at(0x2014) + 0, 0);
    b.put32(at(0x2014) + 12, 0x2210);
    b.put32(at(0x2014) + 16, 0x2140);
    // Thunk width and ordinal flag follow the format: 4 bytes and bit 31 for PE32, 8 bytes and bit
    // 63 for PE32+.
    const uint64_t w = plus ? 8 : 4;
    const uint64_t ordinal = plus ? (1ull << 63) : (1ull << 31);
    // Two hint/name RVAs around an ordinal thunk for ordinal 5, then a closing 0. The names are
    // written two bytes past 0x2300 and 0x2320, behind the 2-byte hint.
    const uint64_t thunks[] = {0x2300, ordinal | 5, 0x2320, 0};
    for (unsigned i = 0; i < 4; ++i) {
        if (plus)
            b.put64(at(0x2100) + w * i, thunks[i]);
        else
            b.put32(at(0x2100) + w * i, static_cast<uint32_t>(thunks[i]));
        // The array at 0x2140 gets the same thunks in reverse, so it begins with 0. Even with
        // 8-byte thunks the first array ends at 0x2100 + 32 = 0x2120, so the two arrays do not
        // overlap.
        if (plus)
            b.put64(at(0x2140) + w * i, thunks[3 - i]);
        else
            b.put32(at(0x2140) + w * i, static_cast<uint32_t>(thunks[3 - i]));
    }
    b.put_bytes(at(0x2200), std::string("KERNEL32.dll\0", 13));
    b.put_bytes(at(0x2210), std::string("USER32.dll\0", 11));
    b.put_bytes(at(0x2302), std::string("CreateFileA\0", 12));
    b.put_bytes(at(0x2322), std::string("MessageBoxA\0", 12));
    // The 40-byte export directory at 0x2400 has Base 1, four functions and two names, with the
    // names table at 0x2440 and the ordinals table at 0x2450.
    b.set_data_directory(0, 0x2400, 40);
    b.put32(at(0x2400) + 16, 1);
    b.put32(at(0x2400) + 20, 4);
    b.put32(at(0x2400) + 24, 2);
    b.put32(at(0x2400) + 32, 0x2440);
    b.put32(at(0x2400) + 36, 0x2450);
    b.put32(at(0x2440), 0x2460);
    b.put32(at(0x2444), 0x2468);
    // Name ordinals 0 and 3 name function indices 0 and 3. Indices 1 and 2 stay unnamed, and with
    // Base 1 they are expected as ordinal2 and ordinal3.
    b.put16(at(0x2450), 0);
    b.put16(at(0x2452), 3);
    // "first" sits at 0x2460 and "second" at 0x2468, with NULs padding the gap between them.
    b.put_bytes(at(0x2460), std::string("first\0\0\0second\0", 15));
    // The raw data of the last section ends at 0x1600, so the 0x200 bytes up to 0x1800 are the
    // overlay the base test expects.
    b.ensure(0x1800);  // a little overlay
    return b;
}

// Both widths must parse fully: two DLLs, and three KERNEL32 entries in thunk order, with the
// ordinal rendered as the DLL name plus the ordinal. The rest must also come through: four
// exports, six Rich values and the overlay at 0x1600.
TEST(ParsePeRobustness, BaseImagesParseWhole) {
    for (bool plus : {false, true}) {
        const PeBuilder b = rich_image(plus);
        const PEParsed pe = parse_pe(b.data(), b.size());
        ASSERT_TRUE(pe.valid);
        ASSERT_EQ(pe.imports.size(), 2u);
        EXPECT_EQ(pe.imports[0].functions,
                  (std::vector<std::string>{"CreateFileA", "KERNEL32.dll:ordinal5", "MessageBoxA"}));
        EXPECT_EQ(pe.imports[1].functions, (std::vector<std::string>{}));  // its array starts with the 0 thunk
        EXPECT_EQ(pe.exports, (std::vector<std::string>{"first", "second", "ordinal2", "ordinal3"}));
        EXPECT_EQ(pe.rich_values.size(), 6u);
        EXPECT_EQ(pe.overlay_offset, 0x1600u);
    }
}

TEST(ParsePeRobustness, MutatedImagesKeepTheirShape) {
    // Every warning an edited image produces must be one of these exact strings.
    const std::set<std::string> texts = {
        "Corrupt header...",
        "AddressOfEntryPoint lies outside the sections' boundaries...",
        "SizeOfHeaders is smaller than AddressOfEntryPoint...",
        "Too many sections...",
        "Suspicious flags set for section...",
        "...SizeOfRawData is larger than file.",
        "...PointerToRawData points beyond the end of the file.",
        "...Contents are null-bytes.",
        "...VirtualSize is extremely large > 256MiB",
        "...VirtualAddress is beyond 0x10000000",
        "Suspicious NumberOfRvaAndSizes in the Optional Header...",
        "Rich Header is malformed...",
    };
    // Replacement words: small counts, section and directory RVAs from the base image, the
    // 0x10000000 limit, 32-bit sign and wrap limits, and the value written at 0xA8.
    const uint32_t words[] = {0,          1,          2,          0x7F,       0x80,       0x200,
                              0x1000,     0x2000,     0x2100,     0x2440,     0xFFFF,     0x10000,
                              0x10000000, 0x10000001, 0x7FFFFFFF, 0x80000000, 0xFFFFFF00, 0xFFFFFFFC,
                              0xFFFFFFFF, 0x68636952};
    // The seed is fixed, so a failing round repeats, and SCOPED_TRACE names that round.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 4000; ++round) {
        // Even rounds use PE32, odd rounds PE32+.
        std::vector<unsigned char> bytes = rich_image(round % 2 == 1).bytes;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Mostly the headers and the directories, now and then anywhere.
            const uint64_t span = (rng() % 4 == 0) ? bytes.size() - 4 : 0x300;
            // Half of the offsets are rounded down to a multiple of 4, so they overwrite whole
            // 32-bit fields.
            const uint64_t off = (rng() % span) & ~uint64_t(rng() % 2 ? 3 : 0);
            // One value in three is a random word; the rest come from the list above.
            const uint32_t v = (rng() % 3 == 0) ? static_cast<uint32_t>(rng()) : words[rng() % (sizeof words / 4)];
            // Written little-endian: byte k takes bits 8k to 8k+7.
            for (unsigned k = 0; k < 4; ++k) bytes[off + k] = static_cast<unsigned char>(v >> (8 * k));
        }
        // One image in eight is also cut to a random length below its size, which may be zero.
        if (rng() % 8 == 0) bytes.resize(rng() % bytes.size());
        // An exact-size heap copy, so that any read past the end is caught.
        const std::vector<unsigned char> file(bytes.begin(), bytes.end());
        const PEParsed pe = parse_pe(file.data(), file.size());
        SCOPED_TRACE(round);

        // A rejected image must carry nothing: no records and no warnings.
        if (!pe.valid) {
            ASSERT_TRUE(pe.sections.empty() && pe.imports.empty() && pe.exports.empty() && pe.rich_values.empty());
            ASSERT_TRUE(pe.warnings.empty());
            continue;
        }
        // The parser may keep fewer section records than the header announces, never more.
        ASSERT_LE(pe.sections.size(), coff_number_of_sections(pe));
        // An overlay is all or nothing: either both fields are zero, or a non-empty tail ends
        // exactly at the end of the file.
        if (pe.overlay_offset != 0 || pe.overlay_size != 0) {
            ASSERT_GT(pe.overlay_offset, 0u);
            ASSERT_GT(pe.overlay_size, 0u);
            ASSERT_EQ(pe.overlay_offset + pe.overlay_size, file.size());
        }
        for (const PESection& s : pe.sections) {
            ASSERT_GE(s.entropy, 0.0);
            ASSERT_LE(s.entropy, 8.0);
            // A section whose raw range is empty or runs past the file gets entropy 0.0. This is
            // the same rule the section-entropy tests check.
            if (s.size_of_raw_data == 0 || uint64_t(s.pointer_to_raw_data) + s.size_of_raw_data > file.size()) {
                ASSERT_EQ(s.entropy, 0.0);
            }
        }
        for (const PEImportEntry& e : pe.imports) {
            ASSERT_FALSE(e.dll.empty());
            ASSERT_LE(e.dll.size(), 256u);
            for (const std::string& f : e.functions) {
                ASSERT_FALSE(f.empty());
                ASSERT_LE(f.size(), 10000u);
            }
        }
        for (const std::string& x : pe.exports) ASSERT_FALSE(x.empty());
        for (const std::string& t : pe.warnings) ASSERT_EQ(texts.count(t), 1u) << t;
        // A corrupt header is reported alone, and no sections, imports or Rich values are kept
        // with it; exports are not checked here.
        if (std::count(pe.warnings.begin(), pe.warnings.end(), "Corrupt header...") != 0) {
            ASSERT_EQ(pe.warnings.size(), 1u);
            ASSERT_TRUE(pe.sections.empty() && pe.imports.empty() && pe.rich_values.empty());
        }
    }
}

}  // namespace
