// Names of the COFF Machine and Subsystem values and of the file and DLL
// characteristic flags, and the look-ups from a header value to those names.
//
// Each name table and its look-up are written once, as one data array below,
// so the texts a look-up returns are always entries of its name table. The
// order of every array is the order the model was trained on, entries that
// no value ever produces included.
#include <cstdint>
#include <map>
#include <utility>

#include "tables.h"

namespace {

struct MachineName {
    const char* name;
    uint16_t value;
    bool has_value;  // false: the name holds a feature position but no value maps to it
};

// 0x0284 is both ALPHA64 and AXP64 in the format; the look-up answers
// ALPHA64, so AXP64 only keeps its place and every later position is one
// further on (AMD64 is 32).
constexpr MachineName MACHINE_NAMES[] = {
    {"IMAGE_FILE_MACHINE_UNKNOWN", 0x0000, true},
    {"IMAGE_FILE_MACHINE_I386", 0x014C, true},
    {"IMAGE_FILE_MACHINE_R3000", 0x0162, true},
    {"IMAGE_FILE_MACHINE_R4000", 0x0166, true},
    {"IMAGE_FILE_MACHINE_R10000", 0x0168, true},
    {"IMAGE_FILE_MACHINE_WCEMIPSV2", 0x0169, true},
    {"IMAGE_FILE_MACHINE_ALPHA", 0x0184, true},
    {"IMAGE_FILE_MACHINE_SH3", 0x01A2, true},
    {"IMAGE_FILE_MACHINE_SH3DSP", 0x01A3, true},
    {"IMAGE_FILE_MACHINE_SH3E", 0x01A4, true},
    {"IMAGE_FILE_MACHINE_SH4", 0x01A6, true},
    {"IMAGE_FILE_MACHINE_SH5", 0x01A8, true},
    {"IMAGE_FILE_MACHINE_ARM", 0x01C0, true},
    {"IMAGE_FILE_MACHINE_THUMB", 0x01C2, true},
    {"IMAGE_FILE_MACHINE_ARMNT", 0x01C4, true},
    {"IMAGE_FILE_MACHINE_AM33", 0x01D3, true},
    {"IMAGE_FILE_MACHINE_POWERPC", 0x01F0, true},
    {"IMAGE_FILE_MACHINE_POWERPCFP", 0x01F1, true},
    {"IMAGE_FILE_MACHINE_IA64", 0x0200, true},
    {"IMAGE_FILE_MACHINE_MIPS16", 0x0266, true},
    {"IMAGE_FILE_MACHINE_ALPHA64", 0x0284, true},
    {"IMAGE_FILE_MACHINE_AXP64", 0x0284, false},
    {"IMAGE_FILE_MACHINE_MIPSFPU", 0x0366, true},
    {"IMAGE_FILE_MACHINE_MIPSFPU16", 0x0466, true},
    {"IMAGE_FILE_MACHINE_TRICORE", 0x0520, true},
    {"IMAGE_FILE_MACHINE_CEF", 0x0CEF, true},
    {"IMAGE_FILE_MACHINE_EBC", 0x0EBC, true},
    {"IMAGE_FILE_MACHINE_RISCV32", 0x5032, true},
    {"IMAGE_FILE_MACHINE_RISCV64", 0x5064, true},
    {"IMAGE_FILE_MACHINE_RISCV128", 0x5128, true},
    {"IMAGE_FILE_MACHINE_LOONGARCH32", 0x6232, true},
    {"IMAGE_FILE_MACHINE_LOONGARCH64", 0x6264, true},
    {"IMAGE_FILE_MACHINE_AMD64", 0x8664, true},
    {"IMAGE_FILE_MACHINE_M32R", 0x9041, true},
    {"IMAGE_FILE_MACHINE_ARM64", 0xAA64, true},
    {"IMAGE_FILE_MACHINE_CEE", 0xC0EE, true},
};

struct ValueName {
    uint16_t value;
    const char* name;
};

// Ascending by value; the position is not the value (5 is position 4).
constexpr ValueName SUBSYSTEM_NAMES[] = {
    {0, "IMAGE_SUBSYSTEM_UNKNOWN"},
    {1, "IMAGE_SUBSYSTEM_NATIVE"},
    {2, "IMAGE_SUBSYSTEM_WINDOWS_GUI"},
    {3, "IMAGE_SUBSYSTEM_WINDOWS_CUI"},
    {5, "IMAGE_SUBSYSTEM_OS2_CUI"},
    {7, "IMAGE_SUBSYSTEM_POSIX_CUI"},
    {8, "IMAGE_SUBSYSTEM_NATIVE_WINDOWS"},
    {9, "IMAGE_SUBSYSTEM_WINDOWS_CE_GUI"},
    {10, "IMAGE_SUBSYSTEM_EFI_APPLICATION"},
    {11, "IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER"},
    {12, "IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER"},
    {13, "IMAGE_SUBSYSTEM_EFI_ROM"},
    {14, "IMAGE_SUBSYSTEM_XBOX"},
    {16, "IMAGE_SUBSYSTEM_WINDOWS_BOOT_APPLICATION"},
};

// COFF Characteristics bits, in bit order. "AGGRESIVE" is the published
// spelling of the constant.
constexpr ValueName IMAGE_FLAG_NAMES[] = {
    {0x0001, "RELOCS_STRIPPED"},
    {0x0002, "EXECUTABLE_IMAGE"},
    {0x0004, "LINE_NUMS_STRIPPED"},
    {0x0008, "LOCAL_SYMS_STRIPPED"},
    {0x0010, "AGGRESIVE_WS_TRIM"},
    {0x0020, "LARGE_ADDRESS_AWARE"},
    {0x0040, "16BIT_MACHINE"},
    {0x0080, "BYTES_REVERSED_LO"},
    {0x0100, "32BIT_MACHINE"},
    {0x0200, "DEBUG_STRIPPED"},
    {0x0400, "REMOVABLE_RUN_FROM_SWAP"},
    {0x0800, "NET_RUN_FROM_SWAP"},
    {0x1000, "SYSTEM"},
    {0x2000, "DLL"},
    {0x4000, "UP_SYSTEM_ONLY"},
    {0x8000, "BYTES_REVERSED_HI"},
};

// DllCharacteristics bits, in bit order; the five low bits have no name.
constexpr ValueName DLL_FLAG_NAMES[] = {
    {0x0020, "HIGH_ENTROPY_VA"},
    {0x0040, "DYNAMIC_BASE"},
    {0x0080, "FORCE_INTEGRITY"},
    {0x0100, "NX_COMPAT"},
    {0x0200, "NO_ISOLATION"},
    {0x0400, "NO_SEH"},
    {0x0800, "NO_BIND"},
    {0x1000, "APPCONTAINER"},
    {0x2000, "WDM_DRIVER"},
    {0x4000, "GUARD_CF"},
    {0x8000, "TERMINAL_SERVER_AWARE"},
};

static_assert(sizeof(MACHINE_NAMES) / sizeof(MACHINE_NAMES[0]) == 36, "machine table size is fixed");
static_assert(sizeof(SUBSYSTEM_NAMES) / sizeof(SUBSYSTEM_NAMES[0]) == 14, "subsystem table size is fixed");
static_assert(sizeof(IMAGE_FLAG_NAMES) / sizeof(IMAGE_FLAG_NAMES[0]) == 16, "image flag table size is fixed");
static_assert(sizeof(DLL_FLAG_NAMES) / sizeof(DLL_FLAG_NAMES[0]) == 11, "DLL flag table size is fixed");

std::vector<std::string> machine_type_names() {
    std::vector<std::string> names;
    for (const MachineName& m : MACHINE_NAMES) names.emplace_back(m.name);
    return names;
}

template <size_t N>
std::vector<std::string> names_of(const ValueName (&table)[N]) {
    std::vector<std::string> names;
    for (const ValueName& v : table) names.emplace_back(v.name);
    return names;
}

template <size_t N>
std::vector<std::pair<unsigned short, std::string>> flag_pairs(const ValueName (&table)[N]) {
    std::vector<std::pair<unsigned short, std::string>> pairs;
    for (const ValueName& v : table) pairs.emplace_back(v.value, v.name);
    return pairs;
}

std::set<std::string> flags_set(const std::vector<std::pair<unsigned short, std::string>>& flags,
                                unsigned short value) {
    std::set<std::string> names;
    for (const auto& flag : flags)
        if ((value & flag.first) != 0) names.insert(flag.second);
    return names;
}

}  // namespace

// Built by static initialisation in this order.
const std::vector<std::string> MACHINE_TYPES = machine_type_names();
const std::vector<std::string> SUBSYSTEM_TYPES = names_of(SUBSYSTEM_NAMES);
const std::vector<std::string> IMAGE_CHARACTERISTICS = names_of(IMAGE_FLAG_NAMES);
const std::vector<std::string> DLL_CHARACTERISTICS = names_of(DLL_FLAG_NAMES);

std::string machine_type_str(unsigned short machine) {
    static const std::map<unsigned short, std::string> machine_map = [] {
        std::map<unsigned short, std::string> m;
        for (const MachineName& entry : MACHINE_NAMES)
            if (entry.has_value) m.emplace(entry.value, entry.name);
        return m;
    }();
    const auto it = machine_map.find(machine);
    return it != machine_map.end() ? it->second : std::string("IMAGE_FILE_MACHINE_UNKNOWN");
}

std::string subsystem_type_str(unsigned short subsystem) {
    static const std::map<unsigned short, std::string> subsystem_map = [] {
        std::map<unsigned short, std::string> m;
        for (const ValueName& entry : SUBSYSTEM_NAMES) m.emplace(entry.value, entry.name);
        return m;
    }();
    const auto it = subsystem_map.find(subsystem);
    return it != subsystem_map.end() ? it->second : std::string("IMAGE_SUBSYSTEM_UNKNOWN");
}

std::set<std::string> get_image_characteristics(unsigned short characteristics) {
    static const std::vector<std::pair<unsigned short, std::string>> flags = flag_pairs(IMAGE_FLAG_NAMES);
    return flags_set(flags, characteristics);
}

std::set<std::string> get_dll_characteristics(unsigned short characteristics) {
    static const std::vector<std::pair<unsigned short, std::string>> flags = flag_pairs(DLL_FLAG_NAMES);
    return flags_set(flags, characteristics);
}
