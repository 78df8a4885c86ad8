/*
 * Tests the rule that decides whether a file counts as signed, and the local verdict that uses it.
 * A crafted 0x120-byte file holds one certificate entry at 0x100 whose type each case picks, and
 * signed_facts describes that table. Each case changes the facts so that one check fails in turn,
 * including offsets near 2^32 that would land inside the file if the sums wrapped in 32 bits.
 * certificate_facts is checked to read data directory 4, and apply_local_verdict to flag scores at
 * or above the threshold and to clear signed files scoring below 0.999, never touching the score.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/scan_steps.h"

namespace {

// 0x120 is chosen so that the table at 0x100 with size 0x20 ends exactly at the end of the file,
// which the first case relies on.
constexpr uint64_t FILE_SIZE = 0x120;

// A file whose certificate table at 0x100 holds one entry of `type`. The
// same value also sits at offset 2, where an offset of 2^32 - 4 lands if the
// sums wrap around in 32 bits.
std::vector<unsigned char> file_with_certificate(uint16_t type) {
    // Zero-filled, so an entry type read from any offset not set below is 0 and fails the type
    // check.
    std::vector<unsigned char> bytes(FILE_SIZE, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The type field lies 6 bytes into an entry, so an offset of 0xFFFFFFFC plus 6 wraps to 2 in
    // 32 bits; the type is copied here, little-endian, for that case.
    bytes[2] = static_cast<unsigned char>(type);
    bytes[3] = static_cast<unsigned char>(type >> 8);
    // Matches signed_facts' size of 0x20, so the entry fills the table exactly.
    bytes[0x100] = 0x20;  // dwLength
    // wRevision occupies 0x104 and 0x105; little-endian 0x0200 puts 0x02 in the high byte at
    // 0x105.
    bytes[0x105] = 0x02;  // wRevision 0x0200
    // Little-endian entry type; the wrong-byte-order case passes 0x0200, which stores 00 02 here
    // and reads back as 0x0200 rather than 2.
    bytes[0x106] = static_cast<unsigned char>(type);
    bytes[0x107] = static_cast<unsigned char>(type >> 8);
    return bytes;
}

// Facts that pass every check against file_with_certificate: 16 data directories, a nonzero offset
// and size, and a table ending at FILE_SIZE.
CertificateFacts signed_facts() {
    CertificateFacts c;
    c.valid = true;
    c.number_of_rva_and_sizes = 16;
    c.offset = 0x100;
    c.size = 0x20;
    return c;
}

// One row: a change applied to signed_facts, the entry type written into the file, and the
// expected answer.
struct SignedCase {
    const char* name;
    void (*change)(CertificateFacts&);
    uint16_t type;
    bool is_signed;
};

TEST(SignedFileRule, EachCheckInTurn) {
    const SignedCase cases[] = {
        {"all pass; the table ends exactly at the end of the file", [](CertificateFacts&) {}, 2, true},
        {"1: image not valid", [](CertificateFacts& c) { c.valid = false; }, 2, false},
        {"2: only four data directories", [](CertificateFacts& c) { c.number_of_rva_and_sizes = 4; }, 2, false},
        {"2: five data directories", [](CertificateFacts& c) { c.number_of_rva_and_sizes = 5; }, 2, true},
        {"3: offset 0", [](CertificateFacts& c) { c.offset = 0; }, 2, false},
        {"3: size 0", [](CertificateFacts& c) { c.size = 0; }, 2, false},
        {"4: table ends one byte past the file", [](CertificateFacts& c) { c.size = 0x21; }, 2, false},
        {"4: table starts past the file", [](CertificateFacts& c) { c.offset = FILE_SIZE + 1; }, 2, false},
        // A 4-byte table in the last 4 bytes: inside the file, but its
        // 8-byte entry header is not.
        {"5: entry header past the file",
         [](CertificateFacts& c) {
             // 0x11C + 4 = 0x120 stays inside the file, but the 8-byte header would reach 0x124.
             c.offset = FILE_SIZE - 4;
             c.size = 4;
         },
         2, false},
        // In 32 bits 0xFFFFFFF9 + 16 wraps to 9 and 0xFFFFFFF9 + 8 to 1,
        // both inside a 0x120-byte file.
        {"4/5: offset 7 below 2^32 does not wrap",
         [](CertificateFacts& c) {
             c.offset = 0xFFFFFFF9u;
             c.size = 16;
         },
         2, false},
        {"4/5: offset 4 below 2^32, entry type found if the sums wrapped",
         [](CertificateFacts& c) {
             // Only the wrapped 32-bit sum reaches offset 2, where the type 2 is stored; a 64-bit
             // sum keeps this case rejected.
             c.offset = 0xFFFFFFFCu;
             c.size = 16;
         },
         2, false},
        {"4: largest offset and size",
         [](CertificateFacts& c) {
             // The sum 0x1FFFFFFFE fits in 64 bits and is far past 0x120.
             c.offset = 0xFFFFFFFFu;
             c.size = 0xFFFFFFFFu;
         },
         2, false},
        {"6: entry type 1 (X.509)", [](CertificateFacts&) {}, 1, false},
        {"6: type in the wrong byte order", [](CertificateFacts&) {}, 0x0200, false},
    };
    for (const SignedCase& c : cases) {
        // Fresh facts for each case, so that no change carries over into the next case.
        CertificateFacts facts = signed_facts();
        c.change(facts);
        const std::vector<unsigned char> bytes = file_with_certificate(c.type);
        EXPECT_EQ(is_signed_file(facts, bytes.data(), bytes.size()), c.is_signed) << c.name;
    }
}

TEST(SignedFileRule, FactsComeFromTheCertificateDirectory) {
    PEParsed pe;
    pe.valid = true;
    pe.number_of_rva_and_sizes = 16;
    pe.data_directories[4].virtual_address = 0x1234;
    pe.data_directories[4].size = 0x56;
    // A distinct value in directory 3, so that reading the wrong directory index would show up in
    // the offset check.
    pe.data_directories[3].virtual_address = 0x9999;
    const CertificateFacts c = certificate_facts(pe);
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(c.number_of_rva_and_sizes, 16u);
    EXPECT_EQ(c.offset, 0x1234u);
    EXPECT_EQ(c.size, 0x56u);
}

TEST(LocalVerdict, ThresholdThenSignedFileRule) {
    const struct {
        const char* name;
        double score;
        double threshold;
        uint16_t type;  // certificate entry type; 2 is signed data
        bool malicious;
    } cases[] = {
        {"below threshold", 0.5, THRESHOLD_CASCADE, 1, false},
        {"just below threshold", std::nextafter(THRESHOLD_CASCADE, 0.0), THRESHOLD_CASCADE, 1, false},
        {"at threshold: inclusive", THRESHOLD_CASCADE, THRESHOLD_CASCADE, 1, true},
        {"at solo threshold", THRESHOLD_SOLO, THRESHOLD_SOLO, 1, true},
        {"signed, 0.9989: cleared", 0.9989, THRESHOLD_CASCADE, 2, false},
        {"signed, just below 0.999: cleared", std::nextafter(0.999, 0.0), THRESHOLD_CASCADE, 2, false},
        {"signed, exactly 0.999: stays", 0.999, THRESHOLD_CASCADE, 2, true},
        {"signed, 0.9995: stays", 0.9995, THRESHOLD_CASCADE, 2, true},
        {"type 1, 0.9989: stays", 0.9989, THRESHOLD_CASCADE, 1, true},
        {"signed, below threshold", 0.3, THRESHOLD_CASCADE, 2, false},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> bytes = file_with_certificate(c.type);
        ScanResult r;
        r.score = c.score;
        // The facts always pass the checks, so only the entry type decides signedness: 2 is
        // signed, 1 is not.
        apply_local_verdict(r, c.threshold, signed_facts(), bytes.data(), bytes.size());
        EXPECT_EQ(r.malicious, c.malicious) << c.name;
        // The signed rule clears only the malicious flag; the score must come back bit for bit
        // unchanged.
        EXPECT_EQ(r.score, c.score) << c.name << ": the score is never changed";
        EXPECT_FALSE(r.suspicious) << c.name;
    }
}

}  // namespace
