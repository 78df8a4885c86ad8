/*
 * Parses a PE image held in a ByteView into PEParsed. Checks on the DOS header and the PE
 * signature gate the rest; after them the COFF header is copied verbatim, the optional header is
 * read at its PE32 or PE32+ width, and the section table, entropies and overlay follow. The Rich
 * header is read next, then one RvaMap and one NameBudget serve the import and export readers, and
 * append_warnings runs last over everything gathered. A file rejected before the optional header
 * is read returns with valid false.
 */
#include <algorithm>
#include <cstring>

#include "byte_reader.h"
#include "limits.h"
#include "pe_directories.h"
#include "pe_parsed.h"
#include "primitives.h"
#include "rva_map.h"
#include "section_entropy.h"

namespace {

constexpr uint64_t DOS_HEADER_SIZE = 64;
constexpr uint64_t COFF_HEADER_SIZE = 20;
constexpr uint64_t SECTION_HEADER_SIZE = 40;
constexpr uint16_t MAGIC_PE32 = 0x10b;
constexpr uint16_t MAGIC_PE32_PLUS = 0x20b;
constexpr uint16_t TOO_MANY_SECTIONS = 96;
constexpr uint32_t SCN_MEM_EXECUTE = 0x20000000;
constexpr uint32_t SCN_MEM_WRITE = 0x80000000;
constexpr uint32_t LARGE_VIRTUAL_VALUE = 0x10000000;

// Each helper starts its result at 0 and discards the view's success flag, so header fields are
// read without per-field checks.
uint8_t u8_at(const ByteView& v, uint64_t off) {
    uint8_t x = 0;
    v.read_u8(off, x);
    return x;
}
uint16_t u16_at(const ByteView& v, uint64_t off) {
    uint16_t x = 0;
    v.read_u16(off, x);
    return x;
}
uint32_t u32_at(const ByteView& v, uint64_t off) {
    uint32_t x = 0;
    v.read_u32(off, x);
    return x;
}
uint64_t u64_at(const ByteView& v, uint64_t off) {
    uint64_t x = 0;
    v.read_u64(off, x);
    return x;
}

// Fills the optional-header fields. PE32 and PE32+ share one layout except
// that ImageBase and the four stack and heap sizes are 8 bytes wide in PE32+
// (where ImageBase also takes BaseOfData's place), which moves everything
// after them.
void read_optional_header(const ByteView& opt, bool plus, PEParsed& pe) {
    // With PE32+ (w = 8) the four sizes sit at 72, 80, 88 and 96, NumberOfRvaAndSizes at 108 and
    // the directory at 112; with PE32 they sit at 72 to 84, 92 and 96.
    const uint64_t w = plus ? 8 : 4;
    pe.major_linker_version = u8_at(opt, 2);
    pe.minor_linker_version = u8_at(opt, 3);
    pe.size_of_code = u32_at(opt, 4);
    pe.size_of_initialized_data = u32_at(opt, 8);
    pe.size_of_uninitialized_data = u32_at(opt, 12);
    pe.address_of_entry_point = u32_at(opt, 16);
    pe.base_of_code = u32_at(opt, 20);
    // PE32 has BaseOfData at 24 and a 4-byte ImageBase at 28; PE32+ reads 8 bytes at 24.
    pe.image_base = plus ? u64_at(opt, 24) : u32_at(opt, 28);
    pe.section_alignment = u32_at(opt, 32);
    pe.file_alignment = u32_at(opt, 36);
    pe.major_operating_system_version = u16_at(opt, 40);
    pe.minor_operating_system_version = u16_at(opt, 42);
    pe.major_image_version = u16_at(opt, 44);
    pe.minor_image_version = u16_at(opt, 46);
    pe.major_subsystem_version = u16_at(opt, 48);
    pe.minor_subsystem_version = u16_at(opt, 50);
    pe.size_of_image = u32_at(opt, 56);
    pe.size_of_headers = u32_at(opt, 60);
    pe.checksum = u32_at(opt, 64);
    pe.subsystem = u16_at(opt, 68);
    pe.dll_characteristics = u16_at(opt, 70);
    uint64_t* const sizes[4] = {&pe.size_of_stack_reserve, &pe.size_of_stack_commit,
                                &pe.size_of_heap_reserve, &pe.size_of_heap_commit};
    for (uint64_t i = 0; i < 4; ++i) *sizes[i] = plus ? u64_at(opt, 72 + i * w) : u32_at(opt, 72 + i * w);
    // LoaderFlags at 72 + 4w is not kept.
    pe.number_of_rva_and_sizes = u32_at(opt, 76 + 4 * w);
    const uint64_t directory = 80 + 4 * w;
    // At most 16 entries are stored whatever the header declares, and a larger count only adds a
    // warning later; 16 entries end at 224 (PE32) or 240 (PE32+), the slice lengths parse_pe asks
    // for.
    const uint32_t count = std::min<uint32_t>(pe.number_of_rva_and_sizes, PE_NUM_DATA_DIRECTORIES);
    for (uint32_t i = 0; i < count; ++i) {
        pe.data_directories[i].virtual_address = u32_at(opt, directory + 8 * i);
        pe.data_directories[i].size = u32_at(opt, directory + 8 * i + 4);
    }
}

std::string section_name(const ByteView& header) {
    // A name that fills all 8 bytes has no NUL, so the read is capped at 8.
    std::string name = read_cstring(header, 0, 8);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return tolower_str(name);
}

void read_section_table(const ByteView& file, uint64_t table, uint16_t count, PEParsed& pe) {
    // Stops at the first header the file cannot wholly hold, so sections can be fewer than the
    // COFF count, which is at most 65535.
    for (uint64_t i = 0; i < count; ++i) {
        const ByteView h = file.slice(table + i * SECTION_HEADER_SIZE, SECTION_HEADER_SIZE);
        if (h.size != SECTION_HEADER_SIZE) break;
        PESection s;
        s.name = section_name(h);
        s.virtual_size = u32_at(h, 8);
        s.virtual_address = u32_at(h, 12);
        s.size_of_raw_data = u32_at(h, 16);
        s.pointer_to_raw_data = u32_at(h, 20);
        s.characteristics = u32_at(h, 36);
        pe.sections.push_back(std::move(s));
    }
}

void find_overlay(uint64_t size, PEParsed& pe) {
    uint64_t max_end = 0;
    for (const PESection& s : pe.sections)
        max_end = std::max(max_end, uint64_t(s.pointer_to_raw_data) + s.size_of_raw_data);
    if (max_end > 0 && max_end < size) {
        pe.overlay_offset = max_end;
        pe.overlay_size = size - max_end;
    }
}

// The texts follow pefile's wording, which the warning features match.
void append_warnings(uint64_t size, PEParsed& pe) {
    const uint32_t entry = pe.address_of_entry_point;
    if (entry != 0) {
        bool inside = false;
        for (const PESection& s : pe.sections) {
            // A section whose end wraps has its end below its start and so holds no entry point:
            // va 0xFFFFF000 with size 0x2000 gives end 0x1000.
            const uint32_t end = s.virtual_address + s.virtual_size;  // modulo 2^32
            if (s.virtual_address <= entry && entry < end) {
                inside = true;
                break;
            }
        }
        if (!inside) pe.warnings.push_back("AddressOfEntryPoint lies outside the sections' boundaries...");
        if (entry < pe.size_of_headers) pe.warnings.push_back("SizeOfHeaders is smaller than AddressOfEntryPoint...");
    }
    // Uses the declared count, not how many headers were read.
    if (coff_number_of_sections(pe) > TOO_MANY_SECTIONS) pe.warnings.push_back("Too many sections...");
    for (const PESection& s : pe.sections) {
        if ((s.characteristics & SCN_MEM_EXECUTE) && (s.characteristics & SCN_MEM_WRITE))
            pe.warnings.push_back("Suspicious flags set for section...");
        // The 64-bit sum keeps the comparison from wrapping.
        if (s.size_of_raw_data != 0 && uint64_t(s.pointer_to_raw_data) + s.size_of_raw_data > size)
            pe.warnings.push_back("...SizeOfRawData is larger than file.");
        if (s.pointer_to_raw_data != 0 && s.pointer_to_raw_data > size)
            pe.warnings.push_back("...PointerToRawData points beyond the end of the file.");
        if (s.virtual_size == 0 && s.size_of_raw_data == 0) pe.warnings.push_back("...Contents are null-bytes.");
        if (s.virtual_size > LARGE_VIRTUAL_VALUE) pe.warnings.push_back("...VirtualSize is extremely large > 256MiB");
        if (s.virtual_address > LARGE_VIRTUAL_VALUE) pe.warnings.push_back("...VirtualAddress is beyond 0x10000000");
    }
    if (pe.number_of_rva_and_sizes > PE_NUM_DATA_DIRECTORIES)
        pe.warnings.push_back("Suspicious NumberOfRvaAndSizes in the Optional Header...");
    // An empty Rich list adds no warning.
    if (!pe.rich_values.empty() &&
        std::all_of(pe.rich_values.begin(), pe.rich_values.end(), [](uint32_t v) { return v == 0; }))
        pe.warnings.push_back("Rich Header is malformed...");
}

}  // namespace

PEParsed parse_pe(const unsigned char* data, uint64_t size, SectionEntropies entropies) {
    PEParsed pe;
    const ByteView file(data, size);
    const ByteView dos = file.slice(0, DOS_HEADER_SIZE);
    if (dos.size != DOS_HEADER_SIZE) return pe;
    // Copied before the signature check, so a rejected file still carries its first 64 bytes.
    std::memcpy(pe.dos_header, dos.data, DOS_HEADER_SIZE);
    if (u8_at(dos, 0) != 0x4D || u8_at(dos, 1) != 0x5A) return pe;

    // Widened to 64 bits, so e + 24 and the later sums cannot wrap even for an offset near 2^32.
    const uint64_t e = u32_at(dos, 60);
    // 24 bytes hold the 4-byte signature and the 20-byte COFF header, which the memcpy then copies
    // without a further check.
    if (!file.contains(e, 24)) return pe;
    if (u32_at(file, e) != 0x00004550) return pe;  // "PE\0\0"
    std::memcpy(pe.file_header, file.slice(e + 4, COFF_HEADER_SIZE).data, COFF_HEADER_SIZE);

    if (!file.contains(e, 26)) return pe;
    pe.magic = u16_at(file, e + 24);
    if (pe.magic != MAGIC_PE32 && pe.magic != MAGIC_PE32_PLUS) return pe;
    const bool plus = pe.magic == MAGIC_PE32_PLUS;
    pe.is_pe32_plus = plus;
    // A truncated file can return a shorter slice than asked for; the header reader takes what it
    // holds.
    const ByteView opt = file.slice(e + 24, plus ? 240 : 224);
    if (opt.size == 0) {
        pe.warnings.push_back("Corrupt header...");
        pe.valid = true;
        return pe;
    }
    read_optional_header(opt, plus, pe);

    // The table follows the optional header's declared size, not its
    // format's size; loaders do the same.
    const uint64_t table = e + 24 + coff_size_of_optional_header(pe);
    const uint16_t count = coff_number_of_sections(pe);
    // Read only when at least one whole header fits where the table starts; otherwise sections
    // stay empty and neither entropies nor the overlay are filled in.
    if (count != 0 && file.contains(table, SECTION_HEADER_SIZE)) {
        read_section_table(file, table, count, pe);
        if (entropies == SectionEntropies::Compute)
            compute_section_entropies(file, pe.sections);
        else
            pe.section_entropies_pending = true;
        find_overlay(size, pe);
    }

    // Built even when there are no sections. The budget is shared, so a file whose imports use it
    // up gets its exports cut short once take fails.
    const RvaMap rvas(pe.sections, size);
    NameBudget budget{MAX_IMAGE_NAME_ITEMS, MAX_IMAGE_NAME_BYTES};
    read_rich_header(file, pe);
    // Imports are directory entry 1 and exports entry 0, hence the different minimum counts.
    if (pe.number_of_rva_and_sizes >= 2) read_import_directory(file, rvas, budget, pe);
    if (pe.number_of_rva_and_sizes >= 1) read_export_directory(file, rvas, budget, pe);

    append_warnings(size, pe);
    pe.valid = true;
    return pe;
}

// Assembled byte by byte, so the COFF fields read the same on any host byte order.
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
