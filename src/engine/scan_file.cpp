/*
 * Decides whether one file is judged and, if so, scores it. load_file_for_scan sizes and reads the
 * file and applies the PE-file gate, so only files of 64 bytes up to MAX_FILE_SIZE that start with
 * "MZ" go on. scan_file then builds the feature vector, taking the SHA-256 in the same pass over
 * the bytes, and gets a score from predict_row. apply_local_verdict turns the score into a
 * verdict, and cascade_confirm runs only when the server is enabled and the file is still
 * malicious.
 */
#include <LightGBM/c_api.h>

#include <cstdio>

#include "feature_groups.h"
#include "model.h"
#include "pe/byte_reader.h"
#include "scan.h"
#include "scan_steps.h"
#include "sha256.h"

// The bounds are inclusive: a file of exactly 64 bytes or exactly 104857600 bytes passes. The size
// check comes first, so bytes[0] and bytes[1] are read only when at least 64 bytes exist.
bool passes_pe_gate(const unsigned char* bytes, uint64_t size) {
    return size >= MIN_PE_FILE_SIZE && size <= MAX_FILE_SIZE && bytes[0] == 0x4D && bytes[1] == 0x5A;
}

LoadedFile load_file_for_scan(const std::string& path) {
    LoadedFile file;
    uint64_t queried = 0;
    // An empty file is reported as an error, not skipped, like a file whose size cannot be
    // queried.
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

    if (!passes_pe_gate(file.bytes.data.get(), file.bytes.size)) {
        // A skipped file releases its buffer at once instead of holding up to 100 MiB until the
        // result is returned.
        file.bytes = FileBytes();
        file.outcome = GateOutcome::Skip;
        return file;
    }
    file.outcome = GateOutcome::Judge;
    return file;
}

bool is_signed_file(const CertificateFacts& cert, const unsigned char* bytes, uint64_t n) {
    return first_certificate(cert, ByteView(bytes, n)).entry == CertificateEntry::SignedData;
}

void apply_local_verdict(ScanResult& result, double threshold, const CertificateFacts& cert,
                         const unsigned char* bytes, uint64_t n) {
    // With the cascade threshold 0.654714, a score of 0.97 is malicious here, and a signed file is
    // then cleared. A score of 0.9995 stays malicious whether the file is signed or not.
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
    // A failed call sets the score to -1 so the row cannot be read as a clean score of zero.
    if (predict_row(scanner, features, score) != 0) {
        std::fprintf(stderr, "Prediction error: %s\n", LGBM_GetLastError());
        result.score = -1.0;
        result.has_error = true;
        result.error_message = "Prediction failed";
        return result;
    }
    result.score = score;
    // A negative score from a call that reported success is treated as a failed prediction too.
    if (score < 0.0) {
        result.has_error = true;
        result.error_message = "Prediction failed";
        return result;
    }

    apply_local_verdict(result, options.threshold, cert, bytes, n);

    // The server is asked only about files that are still malicious after the signed-file rule.
    if (options.use_server && result.malicious) cascade_confirm(result, n, features);
    return result;
}
