// veldrin-stressgen DIR: writes the benchmark's stress files into DIR.
//
//   ones_1mib.exe            "MZ" and then 1 MiB of '1': one endless string
//   zero_colon_1mib.exe      "MZ" and then "0:" repeated to 1 MiB
//   sections_65535.exe       65,535 sections that tile the whole file
//   sections_65535_same.exe  65,535 sections that each cover the whole file
//   shared_thunks.exe        10,000 import descriptors sharing one thunk
//                            array of 10,000 names
//   text_20mib.exe           "MZ" and 20 MiB of text-like bytes
//   big_100mib.exe           a PE image padded to exactly 100 MiB
//
// All contents come from a fixed seed: the same files every time.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pe_builder.h"

namespace {

constexpr uint64_t MIB = 1024 * 1024;

// Returns true only when every byte was written and the close succeeded; fclose runs even after a
// short write.
bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Tiles unit over size bytes, then puts MZ over the first two. For example, unit "0:" gives
// MZ0:0:…, because the bytes at 0 and 1 were the first copy. It needs a non-empty unit and size of
// at least 2.
std::vector<unsigned char> repeated(const std::string& unit, uint64_t size) {
    std::vector<unsigned char> bytes(size);
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(unit[i % unit.size()]);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
}

// Words, numbers, paths, addresses and line breaks: what the string patterns
// look for, in the proportions of a log or a source file.
void fill_text(std::vector<unsigned char>& bytes, uint64_t from, uint64_t to, std::mt19937_64& rng) {
    static const char* const WORDS[] = {
        "the",       "scanner",     "file",          "kernel32.dll", "GetProcAddress", "http://example.com/a",
        "C:\\Windows\\System32\\", "HKEY_LOCAL_MACHINE", "192.168.0.1", "fe80::1", "password", "0x7ffe0000",
        "Mozilla/5.0", "cmd.exe /c", "%s%d", "SELECT * FROM", "user@example.org", "MZ", "This program",
        "{", "}", "=", "12345", "base64", "AAAAAAAAAAAA", "registry", "powershell", "\t"};
    const size_t word_count = sizeof(WORDS) / sizeof(WORDS[0]);
    // After each word comes one separator: a newline about one time in twelve, otherwise a space.
    // A word that reaches `to` is cut short, so exactly [from, to) is filled.
    uint64_t i = from;
    while (i < to) {
        const std::string w = WORDS[rng() % word_count];
        for (size_t k = 0; k < w.size() && i < to; ++k) bytes[i++] = static_cast<unsigned char>(w[k]);
        if (i < to) bytes[i++] = (rng() % 12 == 0) ? '\n' : ' ';
    }
}

// Seed 1 for the text file, so its content repeats on every run.
std::vector<unsigned char> text_file(uint64_t size) {
    std::mt19937_64 rng(1);
    std::vector<unsigned char> bytes(size);
    fill_text(bytes, 0, size, rng);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
}

// Starts from an empty PE32+ layout, grows it to hold 65,535 table entries of 40 bytes, and writes
// that count at COFF offset 2. In tiled mode, section i covers raw bytes [64i, 64i + 64), so the
// 4,194,240-byte file is covered end to end, header and table included. In the other mode, every
// section starts at 0 and spans the whole file.
std::vector<unsigned char> many_sections(bool each_covers_all) {
    const size_t count = 65535;
    PeBuilder pe;
    pe.pe32_plus = true;
    pe.layout({});
    const uint64_t table_end = pe.section_table_offset() + 40ull * count;
    const uint64_t chunk = 64;
    const uint64_t size = each_covers_all ? table_end + 4096 : chunk * count;
    // The file never ends inside the section table, even if the tiled size were the smaller one.
    pe.ensure(std::max<uint64_t>(size, table_end));
    pe.put16(pe.coff_offset() + 2, static_cast<uint16_t>(count));
    std::mt19937_64 rng(2);
    // Only the bytes after the table are random; the headers and the table keep what the builder
    // and the loop write.
    for (uint64_t i = table_end; i < pe.bytes.size(); ++i) pe.bytes[i] = static_cast<unsigned char>(rng());
    // Taken after the resize, so in the overlapping mode each section's raw size equals the final
    // file size.
    const uint32_t total = static_cast<uint32_t>(pe.bytes.size());
    for (size_t i = 0; i < count; ++i) {
        TestSection s;
        // Names repeat every 1000 sections: .s0 through .s999.
        s.name = ".s" + std::to_string(i % 1000);
        // Virtual addresses climb by 0x1000 from 0x1000, so the last section ends at 0x1000 +
        // 0x1000 * count, the SizeOfImage written below.
        s.virtual_address = static_cast<uint32_t>(0x1000 + 0x1000 * i);
        s.virtual_size = 0x1000;
        s.pointer_to_raw_data = each_covers_all ? 0 : static_cast<uint32_t>(chunk * i);
        s.size_of_raw_data = each_covers_all ? total : static_cast<uint32_t>(chunk);
        // Every third section gets the first flag value and the rest get the second.
        s.characteristics = (i % 3 == 0) ? 0x60000020 : 0xC0000040;
        pe.set_section(i, s);
    }
    pe.put32(pe.optional_offset() + 56, static_cast<uint32_t>(0x1000 + 0x1000 * count));  // SizeOfImage
    return pe.bytes;
}

std::vector<unsigned char> shared_thunks(uint32_t descriptors, uint32_t names) {
    PeBuilder pe;
    pe.pe32_plus = true;
    const uint32_t raw = 0x400, va = 0x1000;
    // Descriptors, then the DLL name, the one thunk array and the names.
    const uint32_t desc_rva = va;
    // The descriptor table holds 20 bytes per descriptor plus a zeroed terminator entry, and the
    // DLL name follows it.
    const uint32_t dll_rva = desc_rva + 20 * (descriptors + 1);
    // Leaves 16 bytes for the DLL name, then rounds up to a multiple of 8. With 10,000
    // descriptors: 4096 + 200,020 = 204,116, plus 16 is 204,132, which rounds up to 204,136.
    const uint32_t thunk_rva = (dll_rva + 16 + 7) & ~7u;
    // Eight-byte thunks, as in PE32+, plus a terminating zero entry. With 10,000 names, each name
    // slot of 16 bytes starts at names_rva + 16k.
    const uint32_t names_rva = thunk_rva + 8 * (names + 1);
    const uint32_t name_bytes = 16;
    const uint32_t end_rva = names_rva + name_bytes * names;
    // Rounded up to 0x200; with 10,000 of each, 440,048 bytes round up to 440,320.
    const uint32_t section_size = ((end_rva - va) + 0x1FF) & ~0x1FFu;
    TestSection idata;
    idata.name = ".idata";
    idata.virtual_address = va;
    idata.virtual_size = section_size;
    idata.pointer_to_raw_data = raw;
    idata.size_of_raw_data = section_size;
    idata.characteristics = 0xC0000040;
    pe.layout({idata}, va);
    // SizeOfImage is the section's end rounded up to 0x1000.
    pe.put32(pe.optional_offset() + 56, va + ((section_size + 0xFFF) & ~0xFFFu));
    pe.set_data_directory(1, desc_rva, 20 * (descriptors + 1));
    // Maps an RVA inside the one section to its file offset.
    auto off = [&](uint32_t rva) { return static_cast<uint64_t>(raw + (rva - va)); };
    // Every descriptor points both of its thunk fields at the same array, so the one list of names
    // is reached 10,000 times over.
    for (uint32_t d = 0; d < descriptors; ++d) {
        const uint64_t o = off(desc_rva + 20 * d);
        pe.put32(o + 0, thunk_rva);   // OriginalFirstThunk
        pe.put32(o + 12, dll_rva);    // Name
        pe.put32(o + 16, thunk_rva);  // FirstThunk
    }
    pe.put_bytes(off(dll_rva), std::string("kernel32.dll\0", 13));
    for (uint32_t k = 0; k < names; ++k) {
        const uint32_t name_rva = names_rva + name_bytes * k;
        // Each thunk holds the RVA of its hint/name entry, a small value with the top bit clear.
        pe.put64(off(thunk_rva + 8 * k), name_rva);
        char name[16];
        // "Fn" plus eight digits plus NUL is 11 bytes; after the 2-byte hint, that fits the
        // 16-byte slot.
        std::snprintf(name, sizeof(name), "Fn%08u", k);
        pe.put16(off(name_rva), static_cast<uint16_t>(k));
        pe.put_bytes(off(name_rva) + 2, std::string(name) + '\0');
    }
    pe.ensure(raw + section_size);
    return pe.bytes;
}

// Two sections: .text takes half the size as raw data from 0x400, and .data takes a quarter right
// after it. The virtual address of .data sits past the whole file size.
std::vector<unsigned char> big_file(uint64_t size) {
    PeBuilder pe;
    TestSection text, data;
    text.name = ".text";
    text.pointer_to_raw_data = 0x400;
    text.size_of_raw_data = static_cast<uint32_t>(size / 2);
    text.virtual_size = text.size_of_raw_data;
    data.name = ".data";
    data.virtual_address = 0x1000 + static_cast<uint32_t>(size);
    data.pointer_to_raw_data = 0x400 + text.size_of_raw_data;
    data.size_of_raw_data = static_cast<uint32_t>(size / 4);
    data.virtual_size = data.size_of_raw_data;
    data.characteristics = 0xC0000040;
    pe.layout({text, data});
    std::vector<unsigned char> bytes = pe.bytes;
    const uint64_t head = bytes.size();
    // The header bytes from the builder are kept and the vector is grown to exactly size.
    bytes.resize(size);
    // Code-like random bytes, then text, then an overlay of zeros and noise.
    std::mt19937_64 rng(3);
    // The body after the header splits as follows: the first half gets code-like bytes, then a
    // quarter gets text and the rest is the overlay.
    const uint64_t text_from = head + (size - head) / 2;
    // One draw decides zero (about one byte in seven); only a non-zero outcome takes a second draw
    // for the byte itself.
    for (uint64_t i = head; i < text_from; ++i) bytes[i] = static_cast<unsigned char>(rng() % 7 == 0 ? 0 : rng());
    fill_text(bytes, text_from, text_from + (size - text_from) / 2, rng);
    // The overlay alternates 2048 zero bytes and 2048 random ones, by file offset.
    for (uint64_t i = text_from + (size - text_from) / 2; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i % 4096 < 2048 ? 0 : rng());
    return bytes;
}

}  // namespace

// Exits with 2 on a wrong argument count and with 1 at the first file that cannot be written;
// files already written stay in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // Capture-free lambdas convert to plain function pointers, so each file is built only when its
    // turn comes and is freed after writing.
    const struct {
        const char* name;
        std::vector<unsigned char> (*make)();
    } files[] = {
        {"ones_1mib.exe", [] { return repeated("1", MIB); }},
        {"zero_colon_1mib.exe", [] { return repeated("0:", MIB); }},
        {"sections_65535.exe", [] { return many_sections(false); }},
        {"sections_65535_same.exe", [] { return many_sections(true); }},
        {"shared_thunks.exe", [] { return shared_thunks(10000, 10000); }},
        {"text_20mib.exe", [] { return text_file(20 * MIB); }},
        {"big_100mib.exe", [] { return big_file(100 * MIB); }},
    };
    for (const auto& f : files) {
        if (!write_file(dir + "/" + f.name, f.make())) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), f.name);
            return 1;
        }
    }
    return 0;
}
