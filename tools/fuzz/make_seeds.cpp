// Writes the small crafted images that start the fuzz corpora:
//   veldrin_fuzz_seeds <seeds-dir>
// fills <seeds-dir>/fuzz_features and <seeds-dir>/fuzz_strings. Each image is
// a few KB and reaches a different part of the parser: sections and overlay,
// imports by name and ordinal, exports with unnamed entries, a Rich header, a
// certificate table, a cut-off optional header and a pile of odd sections.
#include <cstdio>
#include <string>
#include <vector>

#include "pe_builder.h"

static const char* const PATTERN_STRINGS[] = {
    "!This program cannot be run in DOS mode.",
    "http://example.com/download/update.exe",
    "https://example.org/api?x=1",
    "ftp://10.0.0.1/pub",
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
    "KHLM\\System",
    "x C:/Windows/system32/cmd.exe",
    "connect to 192.168.10.254 now",
    "fe80:0:0:0:1:2:3:4",
    "mac 00:1A:2b-3C:4d:5E end",
    "pay 1BoatSLRHtKNngkdXEeobR76b53LETtpyT",
    "User-Agent: Mozilla/5.0",
    "powershell -enc base64 Invoke-Expression",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    "GET /index.html HTTP/1.1",
    "CreateMutexA password wallet keyboard clipboard",
};

static void put_strings(PeBuilder& b, uint64_t off) {
    for (const char* s : PATTERN_STRINGS) {
        std::string t(s);
        b.put_bytes(off, t);
        off += t.size() + 1;  // keep the 0 byte that ends each string
    }
}

// A Rich header between the DOS header and the PE header (e_lfanew 0x100).
static void put_rich(PeBuilder& b, const std::vector<uint32_t>& values) {
    const uint32_t key = 0x5A3C96E1;
    uint64_t off = 0x80;
    b.put32(off, 0x536E6144 ^ key);  // "DanS"
    for (uint32_t i = 1; i < 4; ++i) b.put32(off + 4 * i, key);
    off += 16;
    for (uint32_t v : values) {
        b.put32(off, v ^ key);
        off += 4;
    }
    b.put32(off, 0x68636952);  // "Rich"
    b.put32(off + 4, key);
}

static PeBuilder pe32_sections() {
    PeBuilder b;
    b.layout({{".text", 0x180, 0x1000, 0x200, 0x400, 0x60000020},
              {".data", 0x400, 0x2000, 0x400, 0x600, 0xC0000040},
              {".rsrc", 0x100, 0x3000, 0x200, 0xA00, 0x40000040}},
             0x1010);
    for (unsigned i = 0; i < 0x180; ++i) b.put8(0x400 + i, static_cast<uint8_t>(i * 37 + 11));
    put_strings(b, 0x600);
    b.fill(0xC00, 0x80, 0xCC);  // overlay
    return b;
}

static uint64_t rdata(uint32_t rva) { return 0x600 + (rva - 0x2000); }

static PeBuilder pe32plus_imports_exports() {
    PeBuilder b;
    b.pe32_plus = true;
    b.e_lfanew = 0x100;
    b.layout({{".text", 0x200, 0x1000, 0x200, 0x400, 0x60000020},
              {".rdata", 0x400, 0x2000, 0x400, 0x600, 0x40000040},
              {".data", 0x100, 0x3000, 0x200, 0xA00, 0xC0000040}},
             0x1000);
    put_rich(b, {0x00FD7809, 3, 0x01047809, 12, 0x00010000, 40});

    // Import directory: KERNEL32.dll through OriginalFirstThunk with a name and
    // an ordinal, USER32.dll through FirstThunk only.
    b.set_data_directory(1, 0x2000, 60);
    b.put32(rdata(0x2000) + 0, 0x2100);
    b.put32(rdata(0x2000) + 12, 0x2080);
    b.put32(rdata(0x2000) + 16, 0x2100);
    b.put32(rdata(0x2014) + 12, 0x2090);
    b.put32(rdata(0x2014) + 16, 0x2140);
    b.put_bytes(rdata(0x2080), "KERNEL32.dll");
    b.put_bytes(rdata(0x2090), "USER32.dll");
    b.put64(rdata(0x2100), 0x2180);
    b.put64(rdata(0x2108), 0x8000000000000011ull);
    b.put64(rdata(0x2140), 0x21A0);
    b.put16(rdata(0x2180), 7);
    b.put_bytes(rdata(0x2182), "CreateFileA");
    b.put16(rdata(0x21A0), 0);
    b.put_bytes(rdata(0x21A2), "MessageBoxA");

    // Export directory: four functions, two of them named.
    b.set_data_directory(0, 0x2200, 0x100);
    b.put32(rdata(0x2200) + 16, 1);       // Base
    b.put32(rdata(0x2200) + 20, 4);       // NumberOfFunctions
    b.put32(rdata(0x2200) + 24, 2);       // NumberOfNames
    b.put32(rdata(0x2200) + 28, 0x2280);  // AddressOfFunctions
    b.put32(rdata(0x2200) + 32, 0x2290);  // AddressOfNames
    b.put32(rdata(0x2200) + 36, 0x22A0);  // AddressOfNameOrdinals
    for (uint32_t i = 0; i < 4; ++i) b.put32(rdata(0x2280) + 4 * i, 0x1000 + 0x10 * i);
    b.put32(rdata(0x2290), 0x22B0);
    b.put32(rdata(0x2294), 0x22C0);
    b.put16(rdata(0x22A0), 0);
    b.put16(rdata(0x22A2), 2);
    b.put_bytes(rdata(0x22B0), "ExportOne");
    b.put_bytes(rdata(0x22C0), "ExportTwo");
    put_strings(b, 0xA00);
    return b;
}

// PE32 with a Rich header and a PKCS#7 certificate entry at the end.
static PeBuilder pe32_signed() {
    PeBuilder b;
    b.e_lfanew = 0x100;
    b.layout({{".text", 0x200, 0x1000, 0x200, 0x400, 0x60000020}}, 0x1000);
    put_rich(b, {0x00937809, 1, 0x00000000, 0});
    const uint32_t cert = 0x600;
    b.put32(cert, 0x40);       // dwLength
    b.put16(cert + 4, 0x200);  // wRevision
    b.put16(cert + 6, 2);      // WIN_CERT_TYPE_PKCS_SIGNED_DATA
    b.fill(cert + 8, 0x38, 0x30);
    b.set_data_directory(4, cert, 0x40);
    return b;
}

// A Rich header whose decoded values are all zero.
static PeBuilder pe32_rich_zero() {
    PeBuilder b;
    b.e_lfanew = 0x100;
    b.layout({{".text", 0x200, 0x1000, 0x200, 0x400, 0x60000020}}, 0x1000);
    put_rich(b, {0, 0, 0, 0});
    return b;
}

// Optional header cut off one byte short.
static PeBuilder pe32_truncated() {
    PeBuilder b;
    b.layout({});
    b.bytes.resize(b.e_lfanew + 247);
    return b;
}

// 97 sections and every oddity the warning pass looks for.
static PeBuilder pe32_odd_sections() {
    PeBuilder b;
    std::vector<TestSection> sections;
    for (uint32_t i = 0; i < 97; ++i) {
        TestSection s;
        s.name = i % 2 ? "UPX0    " : " .x";
        s.virtual_address = 0x1000u * (i + 1);
        s.virtual_size = 0x100;
        s.size_of_raw_data = 0;
        s.pointer_to_raw_data = 0;
        s.characteristics = 0xE0000020;  // execute and write
        sections.push_back(s);
    }
    sections[1].virtual_size = 0x10000001;
    sections[2].virtual_address = 0x20000000;
    sections[3].virtual_size = 0;
    sections[4].pointer_to_raw_data = 0xFFFFFF00;
    sections[4].size_of_raw_data = 0x200;
    b.layout(sections, 0x200);
    b.put32(b.optional_offset() + 92, 17);  // NumberOfRvaAndSizes
    return b;
}

static bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seeds-dir>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<std::pair<std::string, PeBuilder>> images = {
        {"pe32_sections", pe32_sections()},
        {"pe32plus_imports_exports", pe32plus_imports_exports()},
        {"pe32_signed", pe32_signed()},
        {"pe32_rich_zero", pe32_rich_zero()},
        {"pe32_truncated", pe32_truncated()},
        {"pe32_odd_sections", pe32_odd_sections()},
    };
    bool ok = true;
    for (const auto& image : images) ok &= write_file(dir + "/fuzz_features/" + image.first, image.second.bytes);
    ok &= write_file(dir + "/fuzz_strings/pe32_sections", images[0].second.bytes);
    std::string text;
    for (const char* s : PATTERN_STRINGS) text += std::string(s) + "\n";
    ok &= write_file(dir + "/fuzz_strings/patterns.txt", std::vector<unsigned char>(text.begin(), text.end()));
    if (!ok) std::fprintf(stderr, "cannot write the seeds under %s\n", dir.c_str());
    return ok ? 0 : 1;
}
