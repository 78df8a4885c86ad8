// The steps of scan_file that other code reuses or tests on their own: the
// read and PE-file gate, and the local verdict with the signed-file rule.
#pragma once

#include <cstdint>
#include <string>

#include "file_io.h"
#include "pe/pe_parsed.h"
#include "scan.h"

enum class GateOutcome {
    Judge,  // a PE file: bytes hold the whole file
    Skip,   // too large, too small or no DOS signature; not an error
    Error,  // error holds the text for the result
};

struct LoadedFile {
    GateOutcome outcome = GateOutcome::Error;
    std::string error;
    FileBytes bytes;
};

// Sizes and reads the file and applies the PE-file gate.
LoadedFile load_file_for_scan(const std::string& path);

// What the signed-file rule needs from the parsed image, so that the image
// itself can be released before the prediction.
struct CertificateFacts {
    bool valid = false;
    uint32_t number_of_rva_and_sizes = 0;
    uint32_t offset = 0;  // the certificate table's entry holds a file offset
    uint32_t size = 0;
};

CertificateFacts certificate_facts(const PEParsed& pe);

// True when the certificate table lies inside the file and its first entry
// is PKCS#7 signed data. The signature itself is not looked at.
bool is_signed_file(const CertificateFacts& cert, const unsigned char* bytes, uint64_t n);

// Threshold (inclusive) on result.score, then the signed-file rule for
// malicious scores below SIGNED_OVERRIDE_MAX_SCORE; sets result.malicious.
void apply_local_verdict(ScanResult& result, double threshold, const CertificateFacts& cert,
                         const unsigned char* bytes, uint64_t n);
