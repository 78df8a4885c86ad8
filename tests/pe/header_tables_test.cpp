/*
 * Pins the name tables the model reads as feature positions, and the look-ups that turn header
 * values into those names. Each table's size and a MurmurHash3 of its newline-joined entries must
 * match fixed values, so any edit to content or order fails, and spot entries are checked at fixed
 * positions. The machine and subsystem look-ups are swept over all 65536 inputs to confirm every
 * answer is a table entry, with unknown values landing on position 0. The flag look-ups are
 * checked to map bit i, or bit i + 5 for DLL flags, to table entry i.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "pe/primitives.h"
#include "pe/tables.h"

namespace {

// Returns table.size() when the name is absent, so callers catch an unknown answer with a
// less-than check against the size.
size_t position_of(const std::vector<std::string>& table, const std::string& name) {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == name) return i;
    return table.size();
}

// MurmurHash3 (seed 0) of the names joined by newlines: any changed, added,
// dropped or moved entry changes it.
uint32_t fingerprint(const std::vector<std::string>& table) {
    // The separator keeps entries such as "AB","C" and "A","BC" from joining into the same string.
    std::string joined;
    for (size_t i = 0; i < table.size(); ++i) {
        if (i != 0) joined += '\n';
        joined += table[i];
    }
    return murmurhash3_x86_32(joined.data(), static_cast<int32_t>(joined.size()), 0);
}

// The model reads these tables' order as feature positions and values.
TEST(HeaderTables, FingerprintsOfTheModelContract) {
    struct Case {
        const char* name;
        const std::vector<std::string>* table;
        size_t size;
        uint32_t fingerprint;
    };
    const Case cases[] = {
        {"MACHINE_TYPES", &MACHINE_TYPES, 36, 0x4b0758f3u},
        {"SUBSYSTEM_TYPES", &SUBSYSTEM_TYPES, 14, 0xea5795c0u},
        {"IMAGE_CHARACTERISTICS", &IMAGE_CHARACTERISTICS, 16, 0xa4f137feu},
        {"DLL_CHARACTERISTICS", &DLL_CHARACTERISTICS, 11, 0xf5798128u},
    };
    // Size is checked apart from the fingerprint, so a length change is reported plainly even
    // though the fingerprint would also change.
    for (const Case& c : cases) {
        EXPECT_EQ(c.table->size(), c.size) << c.name;
        EXPECT_EQ(fingerprint(*c.table), c.fingerprint) << c.name;
    }
}

TEST(HeaderTables, EntriesAtKnownPositions) {
    struct Case {
        const std::vector<std::string>* table;
        size_t position;
        const char* name;
    };
    const Case cases[] = {
        {&MACHINE_TYPES, 0, "IMAGE_FILE_MACHINE_UNKNOWN"},
        {&MACHINE_TYPES, 1, "IMAGE_FILE_MACHINE_I386"},
        {&MACHINE_TYPES, 20, "IMAGE_FILE_MACHINE_ALPHA64"},
        {&MACHINE_TYPES, 21, "IMAGE_FILE_MACHINE_AXP64"},
        {&MACHINE_TYPES, 32, "IMAGE_FILE_MACHINE_AMD64"},
        {&MACHINE_TYPES, 34, "IMAGE_FILE_MACHINE_ARM64"},
        {&MACHINE_TYPES, 35, "IMAGE_FILE_MACHINE_CEE"},
        {&SUBSYSTEM_TYPES, 0, "IMAGE_SUBSYSTEM_UNKNOWN"},
        {&SUBSYSTEM_TYPES, 4, "IMAGE_SUBSYSTEM_OS2_CUI"},
        {&SUBSYSTEM_TYPES, 13, "IMAGE_SUBSYSTEM_WINDOWS_BOOT_APPLICATION"},
        {&IMAGE_CHARACTERISTICS, 4, "AGGRESIVE_WS_TRIM"},
        {&IMAGE_CHARACTERISTICS, 15, "BYTES_REVERSED_HI"},
        {&DLL_CHARACTERISTICS, 0, "HIGH_ENTROPY_VA"},
        {&DLL_CHARACTERISTICS, 10, "TERMINAL_SERVER_AWARE"},
    };
    for (const Case& c : cases) {
        ASSERT_LT(c.position, c.table->size());
        EXPECT_EQ((*c.table)[c.position], c.name);
    }
}

TEST(MachineTypeStr, ValuesToTablePositions) {
    struct Case {
        unsigned short machine;
        size_t position;
    };
    // 0x0001 and 0xFFFF name no machine and land on position 0, as does 0x1234 below; 0x0284 maps
    // to 20, not to the AXP64 entry at 21.
    const Case cases[] = {
        {0x8664, 32}, {0x014C, 1}, {0xAA64, 34}, {0x0284, 20}, {0xC0EE, 35},
        {0x0000, 0},  {0x0001, 0}, {0xFFFF, 0},  {0x0366, 22},
    };
    for (const Case& c : cases)
        EXPECT_EQ(position_of(MACHINE_TYPES, machine_type_str(c.machine)), c.position) << std::hex << c.machine;
    EXPECT_EQ(machine_type_str(0x1234), "IMAGE_FILE_MACHINE_UNKNOWN");
}

// Every answer of a value look-up is an entry of its name table, and the
// AXP64 entry is never produced.
TEST(ValueLookUps, EveryValueNamesATableEntry) {
    std::set<std::string> machine_names, subsystem_names;
    // A 32-bit counter lets v reach 0xFFFF and stop; an unsigned short counter would wrap to 0 and
    // never end.
    for (uint32_t v = 0; v <= 0xFFFF; ++v) {
        const std::string m = machine_type_str(static_cast<unsigned short>(v));
        const std::string s = subsystem_type_str(static_cast<unsigned short>(v));
        ASSERT_LT(position_of(MACHINE_TYPES, m), MACHINE_TYPES.size()) << m;
        ASSERT_LT(position_of(SUBSYSTEM_TYPES, s), SUBSYSTEM_TYPES.size()) << s;
        machine_names.insert(m);
        subsystem_names.insert(s);
    }
    // 35 distinct answers from a 36-entry table, with AXP64 absent, means every other machine
    // entry is reached by some value.
    EXPECT_EQ(machine_names.size(), 35u);
    EXPECT_EQ(machine_names.count("IMAGE_FILE_MACHINE_AXP64"), 0u);
    EXPECT_EQ(subsystem_names.size(), 14u);
}

TEST(SubsystemTypeStr, ValuesToTablePositions) {
    struct Case {
        unsigned short subsystem;
        size_t position;
    };
    // 4, 6, 15 and 17 have no entry and map to position 0; 5 maps to position 4 and 16 to the last
    // position, 13.
    const Case cases[] = {
        {2, 2}, {5, 4}, {7, 5}, {10, 8}, {16, 13},
        {4, 0}, {6, 0}, {15, 0}, {17, 0}, {0xFFFF, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(position_of(SUBSYSTEM_TYPES, subsystem_type_str(c.subsystem)), c.position) << c.subsystem;
    EXPECT_EQ(subsystem_type_str(4), "IMAGE_SUBSYSTEM_UNKNOWN");
}

TEST(FlagLookUps, SetsOfNames) {
    using Names = std::set<std::string>;
    // 0x2102 has bits 1, 8 and 13 set, giving exactly three names.
    EXPECT_EQ(get_image_characteristics(0x0000), Names{});
    EXPECT_EQ(get_image_characteristics(0x2102), (Names{"32BIT_MACHINE", "DLL", "EXECUTABLE_IMAGE"}));
    EXPECT_EQ(get_image_characteristics(0xFFFF),
              Names(IMAGE_CHARACTERISTICS.begin(), IMAGE_CHARACTERISTICS.end()));
    // Bits 0 to 4 have no DLL entry, since position i stands for bit i + 5, so 0x001F yields no
    // names.
    EXPECT_EQ(get_dll_characteristics(0x001F), Names{});
    EXPECT_EQ(get_dll_characteristics(0x0020 | 0x0040 | 0x0100 | 0x8000),
              (Names{"DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT", "TERMINAL_SERVER_AWARE"}));
    // All sixteen bits set yield the whole 11-entry table.
    EXPECT_EQ(get_dll_characteristics(0xFFFF), Names(DLL_CHARACTERISTICS.begin(), DLL_CHARACTERISTICS.end()));
}

// Table position i is bit i (file characteristics) or bit i + 5 (DLL
// characteristics): the header flags depend on it.
TEST(FlagLookUps, EachBitNamesItsTableEntry) {
    for (size_t i = 0; i < IMAGE_CHARACTERISTICS.size(); ++i)
        EXPECT_EQ(get_image_characteristics(static_cast<unsigned short>(1u << i)),
                  std::set<std::string>{IMAGE_CHARACTERISTICS[i]})
            << i;
    for (size_t i = 0; i < DLL_CHARACTERISTICS.size(); ++i)
        EXPECT_EQ(get_dll_characteristics(static_cast<unsigned short>(1u << (i + 5))),
                  std::set<std::string>{DLL_CHARACTERISTICS[i]})
            << i;
}

}  // namespace
