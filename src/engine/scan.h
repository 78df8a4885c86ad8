// Scanning one file: the result record, the per-scan options and the model.
#pragma once

#include <cstdint>
#include <string>

#include "feature_layout.h"

typedef void* BoosterHandle;
typedef void* FastConfigHandle;

constexpr int MODE_SOLO = 0;
constexpr int MODE_CASCADE = 1;
constexpr double THRESHOLD_CASCADE = 0.654714;
constexpr double THRESHOLD_SOLO = 0.95515;

constexpr uint64_t MAX_FILE_SIZE = 104857600;  // 100 MiB, inclusive
constexpr uint64_t MIN_PE_FILE_SIZE = 64;      // a DOS header
constexpr double SIGNED_OVERRIDE_MAX_SCORE = 0.999;

struct ScanResult {
    std::string path;
    std::string sha256;
    double score = 0.0;
    bool malicious = false;
    bool suspicious = false;
    bool is_pe = false;
    bool has_error = false;
    std::string error_message;
    bool server_queried = false;
    bool server_malicious = false;
    std::string server_verdict;
    double server_confidence = 0.0;
    std::string server_error;
};

struct Options {
    double threshold = THRESHOLD_CASCADE;
    bool use_server = false;
    std::string server_url;
    std::string api_key;
};

struct Scanner {
    BoosterHandle booster = nullptr;
    double threshold = THRESHOLD_CASCADE;
    int32_t num_iterations = 0;
    // The single-row prediction set up once for the booster (all iterations,
    // normal output, NUM_FEATURES float32 columns, no parameters). Null when
    // the set-up failed or the Scanner was filled by hand: scan_file then
    // uses the plain single-row call, which gives the same scores.
    FastConfigHandle fast_predict = nullptr;
};

// Judges one file. Failures are carried in the result, never thrown.
ScanResult scan_file(const Scanner& scanner, const std::string& path, const Options& options);

// Cascade confirmation: asks the verdict server about a file that is still
// malicious after the local rules; its verdict replaces the local one.
// n is the number of bytes read, features the file's whole vector.
void cascade_confirm(ScanResult& result, uint64_t n, const float* features);
