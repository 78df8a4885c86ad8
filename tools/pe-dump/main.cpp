// pe-dump: prints the parse of each named file as one JSON object per line.
//
// Strings are the file's bytes; bytes 0x80..0xFF are written as \u0080..\u00FF
// so that any byte string survives, and a reader decodes them as Latin-1.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pe/pe_parsed.h"

namespace {

std::string json_string(const std::string& s) {
    std::string out = "\"";
    // Holds one escape: six characters plus the terminating NUL.
    char buf[8];
    for (char ch : s) {
        // The cast makes bytes from 0x80 compare as 128..255; as a signed char they would be
        // negative and print as sign-extended hex.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Decimal digits with no quotes, so each unsigned field appears as a bare JSON number.
std::string num(uint64_t v) { return std::to_string(v); }

// Joins the values into a JSON array with no spaces; an empty vector gives [].
std::string num_list(const std::vector<uint32_t>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + num(v[i]);
    return out + "]";
}

std::string str_list(const std::vector<std::string>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + json_string(v[i]);
    return out + "]";
}

// Builds one single-line JSON object with the path first and then every field in a fixed order,
// each appended by the field lambda with its leading comma; nothing is left out when pe.valid is
// false, so a reader checks valid itself.
std::string dump(const std::string& path, const std::vector<unsigned char>& bytes) {
    const PEParsed pe = parse_pe(bytes.data(), bytes.size());
    std::string o = "{\"path\":" + json_string(path);
    auto field = [&o](const char* name, const std::string& value) { o += std::string(",\"") + name + "\":" + value; };
    field("size", num(bytes.size()));
    field("valid", pe.valid ? "true" : "false");
    field("magic", num(pe.magic));
    field("is_pe32_plus", pe.is_pe32_plus ? "true" : "false");
    uint32_t e_lfanew = 0;
    // e_lfanew is assembled here from DOS header bytes 60..63, little-endian: bytes 80 00 00 00
    // give 128.
    for (int i = 0; i < 4; ++i) e_lfanew |= uint32_t(pe.dos_header[60 + i]) << (8 * i);
    field("e_lfanew", num(e_lfanew));
    field("machine", num(coff_machine(pe)));
    field("number_of_sections", num(coff_number_of_sections(pe)));
    field("time_date_stamp", num(coff_time_date_stamp(pe)));
    field("pointer_to_symbol_table", num(coff_pointer_to_symbol_table(pe)));
    field("number_of_symbols", num(coff_number_of_symbols(pe)));
    field("size_of_optional_header", num(coff_size_of_optional_header(pe)));
    field("characteristics", num(coff_characteristics(pe)));
    field("major_linker_version", num(pe.major_linker_version));
    field("minor_linker_version", num(pe.minor_linker_version));
    field("size_of_code", num(pe.size_of_code));
    field("size_of_initialized_data", num(pe.size_of_initialized_data));
    field("size_of_uninitialized_data", num(pe.size_of_uninitialized_data));
    field("address_of_entry_point", num(pe.address_of_entry_point));
    field("base_of_code", num(pe.base_of_code));
    field("image_base", num(pe.image_base));
    field("section_alignment", num(pe.section_alignment));
    field("file_alignment", num(pe.file_alignment));
    field("major_operating_system_version", num(pe.major_operating_system_version));
    field("minor_operating_system_version", num(pe.minor_operating_system_version));
    field("major_image_version", num(pe.major_image_version));
    field("minor_image_version", num(pe.minor_image_version));
    field("major_subsystem_version", num(pe.major_subsystem_version));
    field("minor_subsystem_version", num(pe.minor_subsystem_version));
    field("size_of_image", num(pe.size_of_image));
    field("size_of_headers", num(pe.size_of_headers));
    field("checksum", num(pe.checksum));
    field("subsystem", num(pe.subsystem));
    field("dll_characteristics", num(pe.dll_characteristics));
    field("size_of_stack_reserve", num(pe.size_of_stack_reserve));
    field("size_of_stack_commit", num(pe.size_of_stack_commit));
    field("size_of_heap_reserve", num(pe.size_of_heap_reserve));
    field("size_of_heap_commit", num(pe.size_of_heap_commit));
    field("number_of_rva_and_sizes", num(pe.number_of_rva_and_sizes));
    // Each of the PE_NUM_DATA_DIRECTORIES entries is printed as a [virtual_address,size] pair, all
    // of them whatever number_of_rva_and_sizes says.
    std::string dirs = "[";
    for (int i = 0; i < PE_NUM_DATA_DIRECTORIES; ++i)
        dirs += std::string(i ? "," : "") + "[" + num(pe.data_directories[i].virtual_address) + "," +
                num(pe.data_directories[i].size) + "]";
    field("data_directories", dirs + "]");
    std::string secs = "[";
    char entropy[40];
    for (size_t i = 0; i < pe.sections.size(); ++i) {
        const PESection& s = pe.sections[i];
        // %.17g prints enough digits that the double reads back as the same value.
        std::snprintf(entropy, sizeof entropy, "%.17g", s.entropy);
        secs += std::string(i ? "," : "") + "{\"name\":" + json_string(s.name) +
                ",\"virtual_size\":" + num(s.virtual_size) + ",\"virtual_address\":" + num(s.virtual_address) +
                ",\"size_of_raw_data\":" + num(s.size_of_raw_data) +
                ",\"pointer_to_raw_data\":" + num(s.pointer_to_raw_data) +
                ",\"characteristics\":" + num(s.characteristics) + ",\"entropy\":" + entropy + "}";
    }
    field("sections", secs + "]");
    // Imports become objects holding the DLL name and its function names, in the order pe.imports
    // holds them.
    std::string imps = "[";
    for (size_t i = 0; i < pe.imports.size(); ++i)
        imps += std::string(i ? "," : "") + "{\"dll\":" + json_string(pe.imports[i].dll) +
                ",\"functions\":" + str_list(pe.imports[i].functions) + "}";
    field("imports", imps + "]");
    field("exports", str_list(pe.exports));
    field("rich_values", num_list(pe.rich_values));
    field("overlay_offset", num(pe.overlay_offset));
    field("overlay_size", num(pe.overlay_size));
    field("warnings", str_list(pe.warnings));
    return o + "}";
}

}  // namespace

// Exits 2 with a usage line when no file is named; otherwise dumps each file in turn and exits 1
// if any could not be opened, else 0.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pe-dump FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        // An unreadable file is reported on stderr and skipped, so the remaining files still get
        // their lines.
        if (!in) {
            std::fprintf(stderr, "pe-dump: cannot read %s\n", argv[i]);
            status = 1;
            continue;
        }
        // Reads the whole file into memory; the extra parentheses keep this from being parsed as a
        // function declaration.
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string line = dump(argv[i], bytes);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    return status;
}
