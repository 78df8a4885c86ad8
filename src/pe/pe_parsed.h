// The parsed PE image and the parser's entry points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PEDataDirectory {
    uint32_t virtual_address = 0;  // in entry 4 (certificate table): a file offset
    uint32_t size = 0;
};

struct PESection {
    std::string name;  // trailing spaces removed, lower-cased
    uint32_t virtual_size = 0;
    uint32_t virtual_address = 0;
    uint32_t size_of_raw_data = 0;
    uint32_t pointer_to_raw_data = 0;
    uint32_t characteristics = 0;
    double entropy = 0.0;
};

struct PEImportEntry {
    std::string dll;                     // as stored, at most 256 bytes, never empty
    std::vector<std::string> functions;  // thunk order; "DLL:ordinalN" for ordinals
};

constexpr int PE_NUM_DATA_DIRECTORIES = 16;

struct PEParsed {
    bool valid = false;
    unsigned char dos_header[64] = {0};
    unsigned char file_header[20] = {0};
    bool is_pe32_plus = false;
    uint16_t magic = 0;
    uint8_t major_linker_version = 0;
    uint8_t minor_linker_version = 0;
    uint32_t size_of_code = 0;
    uint32_t size_of_initialized_data = 0;
    uint32_t size_of_uninitialized_data = 0;
    uint32_t address_of_entry_point = 0;
    uint32_t base_of_code = 0;
    uint64_t image_base = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint16_t major_operating_system_version = 0;
    uint16_t minor_operating_system_version = 0;
    uint16_t major_image_version = 0;
    uint16_t minor_image_version = 0;
    uint16_t major_subsystem_version = 0;
    uint16_t minor_subsystem_version = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint32_t checksum = 0;
    uint16_t subsystem = 0;
    uint16_t dll_characteristics = 0;
    uint64_t size_of_stack_reserve = 0;
    uint64_t size_of_stack_commit = 0;
    uint64_t size_of_heap_reserve = 0;
    uint64_t size_of_heap_commit = 0;
    uint32_t number_of_rva_and_sizes = 0;
    PEDataDirectory data_directories[PE_NUM_DATA_DIRECTORIES];
    std::vector<PESection> sections;
    std::vector<PEImportEntry> imports;
    std::vector<std::string> exports;
    std::vector<uint32_t> rich_values;
    uint64_t overlay_offset = 0;
    uint64_t overlay_size = 0;
    std::vector<std::string> warnings;
    // Set when the parse left the sections' entropies at 0.0 for the
    // feature pass to take from its own count of the file's bytes.
    bool section_entropies_pending = false;
};

// COFF file header fields, read from the verbatim copy in PEParsed.
uint16_t coff_machine(const PEParsed& pe);
uint16_t coff_number_of_sections(const PEParsed& pe);
uint32_t coff_time_date_stamp(const PEParsed& pe);
uint32_t coff_pointer_to_symbol_table(const PEParsed& pe);
uint32_t coff_number_of_symbols(const PEParsed& pe);
uint16_t coff_size_of_optional_header(const PEParsed& pe);
uint16_t coff_characteristics(const PEParsed& pe);

// Whether parse_pe computes each section's entropy, or leaves that to the
// feature pass, which counts every byte of the file anyway.
enum class SectionEntropies { Compute, Pending };

// Parses a whole file image. Never reads outside [data, data + size), never
// throws for any content, keeps no pointer into the buffer.
PEParsed parse_pe(const unsigned char* data, uint64_t size,
                  SectionEntropies entropies = SectionEntropies::Compute);

// File offset of an RVA through the first section that maps it inside the
// file; 0 when none does.
uint32_t rva_to_offset(const PEParsed& pe, uint32_t rva, const unsigned char* data, uint64_t size);

// NUL-terminated byte string at offset, at most max_len bytes, never reading
// at or past size.
std::string read_cstring(const unsigned char* data, uint64_t size, uint64_t offset, uint64_t max_len);
