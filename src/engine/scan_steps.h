// The steps of scan_file that other code reuses or tests on their own: the
// read and PE-file gate, and the local verdict with the signed-file rule.
#pragma once

#include <cstdint>
#include <string>

#include "certificate_table.h"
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

// The PE-file gate on a whole file held in memory: at least a DOS header's
// MIN_PE_FILE_SIZE bytes, at most MAX_FILE_SIZE, starting with "MZ". Only
// files that pass are judged; fuzz targets and seed replays apply it too, to
// reach exactly the inputs the scan reaches.
bool passes_pe_gate(const unsigned char* bytes, uint64_t size);

// Sizes and reads the file and applies the PE-file gate.
LoadedFile load_file_for_scan(const std::string& path);

// True when the certificate table lies inside the file and its first entry
// is PKCS#7 signed data. The signature itself is not looked at.
bool is_signed_file(const CertificateFacts& cert, const unsigned char* bytes, uint64_t n);

// Threshold (inclusive) on result.score, then the signed-file rule for
// malicious scores below SIGNED_OVERRIDE_MAX_SCORE; sets result.malicious.
void apply_local_verdict(ScanResult& result, double threshold, const CertificateFacts& cert,
                         const unsigned char* bytes, uint64_t n);
