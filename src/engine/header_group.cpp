// Header group, F[696] to F[769]: COFF values, machine and subsystem as
// table positions, optional-header values, characteristic flags and the DOS
// header words.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "feature_groups.h"
#include "pe/byte_reader.h"
#include "pe/tables.h"

namespace {

constexpr int HEADER_SLICE = feature_width(FeatureGroup::Header);

// Position of name in table, 0 when absent (the same as the UNKNOWN entry).
float table_position(const std::vector<std::string>& table, const std::string& name) {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == name) return static_cast<float>(i);
    return 0.0f;
}

// One flag per table entry, in table order, from the running position p.
void write_flags(const std::vector<std::string>& table, const std::set<std::string>& names, float* out, int& p) {
    for (const std::string& entry : table) {
        out[p] = names.count(entry) != 0 ? 1.0f : 0.0f;
        ++p;
    }
}

// Offsets of the DOS header words that become features; e_res (28..35) and
// e_res2 (40..59) are left out.
constexpr uint64_t DOS_WORD_OFFSETS[] = {
    0,   // e_magic
    2,   // e_cblp
    4,   // e_cp
    6,   // e_crlc
    8,   // e_cparhdr
    10,  // e_minalloc
    12,  // e_maxalloc
    14,  // e_ss
    16,  // e_sp
    18,  // e_csum
    20,  // e_ip
    22,  // e_cs
    24,  // e_lfarlc
    26,  // e_ovno
    36,  // e_oemid
    38,  // e_oeminfo
};
constexpr uint64_t DOS_E_LFANEW = 60;

}  // namespace

void extract_header(const PEParsed& pe, float* out) {
    std::fill(out, out + HEADER_SLICE, 0.0f);
    if (!pe.valid) return;

    // Integer to float conversions round once, to nearest; 64-bit values are
    // converted as unsigned so that a huge ImageBase stays positive.
    out[0] = static_cast<float>(coff_time_date_stamp(pe));
    out[1] = static_cast<float>(coff_number_of_sections(pe));
    out[2] = static_cast<float>(coff_number_of_symbols(pe));
    out[3] = static_cast<float>(coff_size_of_optional_header(pe));
    out[4] = static_cast<float>(coff_pointer_to_symbol_table(pe));
    out[5] = table_position(MACHINE_TYPES, machine_type_str(coff_machine(pe)));
    out[6] = table_position(SUBSYSTEM_TYPES, subsystem_type_str(pe.subsystem));

    out[7] = static_cast<float>(pe.major_image_version);
    out[8] = static_cast<float>(pe.minor_image_version);
    out[9] = static_cast<float>(pe.major_linker_version);
    out[10] = static_cast<float>(pe.minor_linker_version);
    out[11] = static_cast<float>(pe.major_operating_system_version);
    out[12] = static_cast<float>(pe.minor_operating_system_version);
    out[13] = static_cast<float>(pe.major_subsystem_version);
    out[14] = static_cast<float>(pe.minor_subsystem_version);
    out[15] = static_cast<float>(pe.size_of_code);
    out[16] = static_cast<float>(pe.size_of_headers);
    out[17] = static_cast<float>(pe.size_of_image);
    out[18] = static_cast<float>(pe.size_of_initialized_data);
    out[19] = static_cast<float>(pe.size_of_uninitialized_data);
    out[20] = static_cast<float>(pe.size_of_stack_reserve);
    out[21] = static_cast<float>(pe.size_of_stack_commit);
    out[22] = static_cast<float>(pe.size_of_heap_reserve);
    out[23] = static_cast<float>(pe.size_of_heap_commit);
    out[24] = static_cast<float>(pe.address_of_entry_point);
    out[25] = static_cast<float>(pe.base_of_code);
    out[26] = static_cast<float>(pe.image_base);
    out[27] = static_cast<float>(pe.section_alignment);
    out[28] = static_cast<float>(pe.checksum);
    out[29] = static_cast<float>(pe.number_of_rva_and_sizes);

    int p = 30;
    write_flags(IMAGE_CHARACTERISTICS, get_image_characteristics(coff_characteristics(pe)), out, p);
    write_flags(DLL_CHARACTERISTICS, get_dll_characteristics(pe.dll_characteristics), out, p);

    const ByteView dos(pe.dos_header, sizeof pe.dos_header);
    for (uint64_t offset : DOS_WORD_OFFSETS) {
        uint16_t word = 0;
        dos.read_u16(offset, word);
        out[p++] = static_cast<float>(word);
    }
    uint32_t lfanew_bits = 0;
    dos.read_u32(DOS_E_LFANEW, lfanew_bits);
    int32_t lfanew = 0;
    std::memcpy(&lfanew, &lfanew_bits, sizeof lfanew);
    out[p] = static_cast<float>(lfanew);
}
