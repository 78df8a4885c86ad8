#include <LightGBM/c_api.h>

#include <cstdio>

#include "feature_groups.h"
#include "model.h"
#include "pe/byte_reader.h"
#include "scan.h"
#include "scan_steps.h"
#include "sha256.h"

namespace {

constexpr int CERTIFICATE_TABLE_DIRECTORY = 4;
constexpr uint16_t WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2;
constexpr uint64_t WIN_CERTIFICATE_HEADER_SIZE = 8;
constexpr uint64_t WIN_CERTIFICATE_TYPE_OFFSET = 6;

}  // namespace

LoadedFile load_file_for_scan(const std::string& path) {
    LoadedFile file;
    uint64_t queried = 0;
    if (!query_file_size(path, queried) || queried == 0) {
        file.outcome = GateOutcome::Error;
        file.error = "Cannot stat file";
        return file;
    }
    if (queried > MAX_FILE_SIZE) {
        file.outcome = GateOutcome::Skip;
        return file;
    }

    file.bytes = read_file_limited(path, MAX_FILE_SIZE);
    switch (file.bytes.status) {
        case FileReadStatus::Ok:
            break;
        case FileReadStatus::TooLarge:
            // Grew past the limit after the size query: skipped like any
            // larger file.
            file.outcome = GateOutcome::Skip;
            return file;
        case FileReadStatus::OpenFailed:
        case FileReadStatus::ShortRead:
            file.outcome = GateOutcome::Error;
            file.error = "Cannot read file";
            return file;
    }

    const unsigned char* bytes = file.bytes.data.get();
    if (file.bytes.size < MIN_PE_FILE_SIZE || bytes[0] != 0x4D || bytes[1] != 0x5A) {
        file.bytes = FileBytes();
        file.outcome = GateOutcome::Skip;
        return file;
    }
    file.outcome = GateOutcome::Judge;
    return file;
}

CertificateFacts certificate_facts(const PEParsed& pe) {
    CertificateFacts cert;
    cert.valid = pe.valid;
    cert.number_of_rva_and_sizes = pe.number_of_rva_and_sizes;
    cert.offset = pe.data_directories[CERTIFICATE_TABLE_DIRECTORY].virtual_address;
    cert.size = pe.data_directories[CERTIFICATE_TABLE_DIRECTORY].size;
    return cert;
}

bool is_signed_file(const CertificateFacts& cert, const unsigned char* bytes, uint64_t n) {
    if (!cert.valid) return false;
    if (cert.number_of_rva_and_sizes <= CERTIFICATE_TABLE_DIRECTORY) return false;
    if (cert.offset == 0 || cert.size == 0) return false;
    // Both sums in 64 bits: an offset just below 4 GiB must not wrap into
    // the file.
    const uint64_t off = cert.offset;
    if (off + cert.size > n) return false;
    if (off + WIN_CERTIFICATE_HEADER_SIZE > n) return false;
    uint16_t type = 0;
    if (!ByteView(bytes, n).read_u16(off + WIN_CERTIFICATE_TYPE_OFFSET, type)) return false;
    return type == WIN_CERT_TYPE_PKCS_SIGNED_DATA;
}

void apply_local_verdict(ScanResult& result, double threshold, const CertificateFacts& cert,
                         const unsigned char* bytes, uint64_t n) {
    result.malicious = result.score >= threshold;
    if (!result.malicious) return;
    // A signed file is given the benefit of the doubt unless the model is
    // all but certain; the signature is not validated.
    if (result.score < SIGNED_OVERRIDE_MAX_SCORE && is_signed_file(cert, bytes, n)) result.malicious = false;
}

ScanResult scan_file(const Scanner& scanner, const std::string& path, const Options& options) {
    ScanResult result;
    result.path = path;

    LoadedFile file = load_file_for_scan(path);
    if (file.outcome == GateOutcome::Error) {
        result.has_error = true;
        result.error_message = file.error;
        return result;
    }
    if (file.outcome == GateOutcome::Skip) return result;
    result.is_pe = true;

    const unsigned char* bytes = file.bytes.data.get();
    const uint64_t n = file.bytes.size;

    float features[NUM_FEATURES];
    CertificateFacts cert;
    {
        // The parsed image lives only for the feature pass; the signed-file
        // rule keeps the few values it needs. The file's SHA-256 is taken in
        // the feature pass's count of its bytes.
        const PEParsed pe = parse_pe(bytes, n, SectionEntropies::Pending);
        Sha256Counter digest;
        assemble_features(bytes, n, pe, features, &digest);
        result.sha256 = digest.finish(bytes, n);
        cert = certificate_facts(pe);
    }

    double score = 0.0;
    if (predict_row(scanner, features, score) != 0) {
        std::fprintf(stderr, "Prediction error: %s\n", LGBM_GetLastError());
        result.score = -1.0;
        result.has_error = true;
        result.error_message = "Prediction failed";
        return result;
    }
    result.score = score;
    if (score < 0.0) {
        result.has_error = true;
        result.error_message = "Prediction failed";
        return result;
    }

    apply_local_verdict(result, options.threshold, cert, bytes, n);

    if (options.use_server && result.malicious) cascade_confirm(result, n, features);
    return result;
}
