#include "pe_parsed.h"

// Placeholder until the parser lands: every image reads as not valid.
PEParsed parse_pe(const unsigned char*, uint64_t) { return PEParsed(); }

uint32_t rva_to_offset(const PEParsed&, uint32_t, const unsigned char*, uint64_t) { return 0; }

std::string read_cstring(const unsigned char*, uint64_t, uint64_t, uint64_t) { return std::string(); }

static uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
static uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t coff_machine(const PEParsed& pe) { return le16(pe.file_header + 0); }
uint16_t coff_number_of_sections(const PEParsed& pe) { return le16(pe.file_header + 2); }
uint32_t coff_time_date_stamp(const PEParsed& pe) { return le32(pe.file_header + 4); }
uint32_t coff_pointer_to_symbol_table(const PEParsed& pe) { return le32(pe.file_header + 8); }
uint32_t coff_number_of_symbols(const PEParsed& pe) { return le32(pe.file_header + 12); }
uint16_t coff_size_of_optional_header(const PEParsed& pe) { return le16(pe.file_header + 16); }
uint16_t coff_characteristics(const PEParsed& pe) { return le16(pe.file_header + 18); }
