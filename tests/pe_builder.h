// Builds tiny PE images in memory for tests: every header is written field by
// field at its offset, so a test can then poke any byte it wants to break.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct TestSection {
    std::string name;  // up to 8 bytes, copied raw
    uint32_t virtual_size = 0x1000;
    uint32_t virtual_address = 0x1000;
    uint32_t size_of_raw_data = 0x200;
    uint32_t pointer_to_raw_data = 0x400;
    uint32_t characteristics = 0x60000020;  // code, execute, read
};

struct PeBuilder {
    std::vector<unsigned char> bytes;
    uint32_t e_lfanew = 0x80;
    bool pe32_plus = false;

    // Offsets of the parts of the image, valid after layout().
    uint32_t coff_offset() const { return e_lfanew + 4; }
    uint32_t optional_offset() const { return e_lfanew + 24; }
    uint32_t optional_size() const { return pe32_plus ? 240u : 224u; }
    uint32_t data_directory_offset() const { return optional_offset() + (pe32_plus ? 112u : 96u); }
    uint32_t section_table_offset() const { return optional_offset() + optional_size(); }

    void ensure(uint64_t end) {
        if (bytes.size() < end) bytes.resize(static_cast<size_t>(end), 0);
    }
    void put8(uint64_t off, uint8_t v) {
        ensure(off + 1);
        bytes[off] = v;
    }
    void put16(uint64_t off, uint16_t v) {
        ensure(off + 2);
        for (unsigned i = 0; i < 2; ++i) bytes[off + i] = static_cast<unsigned char>(v >> (8 * i));
    }
    void put32(uint64_t off, uint32_t v) {
        ensure(off + 4);
        for (unsigned i = 0; i < 4; ++i) bytes[off + i] = static_cast<unsigned char>(v >> (8 * i));
    }
    void put64(uint64_t off, uint64_t v) {
        ensure(off + 8);
        for (unsigned i = 0; i < 8; ++i) bytes[off + i] = static_cast<unsigned char>(v >> (8 * i));
    }
    void put_bytes(uint64_t off, const std::string& s) {
        ensure(off + s.size());
        if (!s.empty()) std::memcpy(bytes.data() + off, s.data(), s.size());
    }
    void fill(uint64_t off, uint64_t len, uint8_t v) {
        ensure(off + len);
        std::memset(bytes.data() + off, v, static_cast<size_t>(len));
    }

    // Writes DOS header, PE signature, COFF header, optional header with 16
    // empty data directories, and the section table; section raw data is
    // zero-filled up to each section's end. Returns *this for chaining.
    PeBuilder& layout(const std::vector<TestSection>& sections, uint32_t entry_point = 0x1000) {
        bytes.clear();
        ensure(0x40);
        put_bytes(0, "MZ");
        put32(60, e_lfanew);
        put_bytes(e_lfanew, std::string("PE\0\0", 4));
        const uint32_t coff = coff_offset();
        put16(coff + 0, pe32_plus ? 0x8664 : 0x014c);            // Machine
        put16(coff + 2, static_cast<uint16_t>(sections.size()));  // NumberOfSections
        put32(coff + 4, 0x5F000000);                              // TimeDateStamp
        put16(coff + 16, static_cast<uint16_t>(optional_size())); // SizeOfOptionalHeader
        put16(coff + 18, 0x0102);                                 // executable, 32-bit machine
        const uint32_t opt = optional_offset();
        put16(opt + 0, pe32_plus ? 0x20b : 0x10b);  // Magic
        put8(opt + 2, 14);                          // MajorLinkerVersion
        put32(opt + 16, entry_point);               // AddressOfEntryPoint
        if (pe32_plus) {
            put64(opt + 24, 0x140000000ull);  // ImageBase
        } else {
            put32(opt + 28, 0x400000);  // ImageBase
        }
        put32(opt + 32, 0x1000);  // SectionAlignment
        put32(opt + 36, 0x200);   // FileAlignment
        put16(opt + 40, 6);       // MajorOperatingSystemVersion
        put32(opt + 56, 0x10000); // SizeOfImage
        put32(opt + 60, 0x400);   // SizeOfHeaders
        put16(opt + 68, 2);       // Subsystem: Windows GUI
        put32(opt + (pe32_plus ? 108 : 92), 16);  // NumberOfRvaAndSizes
        ensure(section_table_offset());
        for (size_t i = 0; i < sections.size(); ++i) set_section(i, sections[i]);
        for (const TestSection& s : sections)
            if (s.size_of_raw_data != 0 && uint64_t(s.pointer_to_raw_data) + s.size_of_raw_data < (1ull << 24))
                ensure(uint64_t(s.pointer_to_raw_data) + s.size_of_raw_data);
        return *this;
    }

    uint64_t section_header_offset(size_t i) const { return section_table_offset() + 40 * i; }

    void set_section(size_t i, const TestSection& s) {
        const uint64_t h = section_header_offset(i);
        ensure(h + 40);
        std::memset(bytes.data() + h, 0, 40);
        put_bytes(h, s.name.substr(0, 8));
        put32(h + 8, s.virtual_size);
        put32(h + 12, s.virtual_address);
        put32(h + 16, s.size_of_raw_data);
        put32(h + 20, s.pointer_to_raw_data);
        put32(h + 36, s.characteristics);
    }

    void set_data_directory(uint32_t index, uint32_t rva, uint32_t size) {
        put32(data_directory_offset() + 8 * index, rva);
        put32(data_directory_offset() + 8 * index + 4, size);
    }

    const unsigned char* data() const { return bytes.data(); }
    uint64_t size() const { return bytes.size(); }
};
