// Loading the LightGBM model into a Scanner.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "scan.h"

// Frees the prediction set-up and the booster, then the Scanner record itself.
void free_scanner(Scanner* scanner);

struct ScannerDeleter {
    void operator()(Scanner* scanner) const { free_scanner(scanner); }
};
using ScannerPtr = std::unique_ptr<Scanner, ScannerDeleter>;

struct ModelLoad {
    ScannerPtr scanner;  // null when the load failed
    std::string error;   // why it failed; empty on success
};

// The model text from a zlib stream, unpacked as the program unpacks the
// model it embeds: one uncompress into a buffer of inflated_size bytes.
// zlib_result is zlib's code: Z_OK when the whole stream fits (text then holds
// it, inflated_size bytes at most), Z_BUF_ERROR when it inflates to more,
// Z_DATA_ERROR when it is damaged. Tools that check a model use this too, so
// they accept exactly what the program accepts.
struct InflatedModel {
    int zlib_result = 0;
    std::string text;  // empty unless zlib_result is Z_OK
};
InflatedModel inflate_model(const unsigned char* compressed, size_t compressed_size, size_t inflated_size);

// Create a Scanner (threshold THRESHOLD_CASCADE) and load a LightGBM text
// model into it, from a file or from the model text itself. Only a model
// with one output per row is accepted: the prediction writes a single
// double. On failure the line "Error loading model: <error>" goes to the
// standard error stream, nothing is left allocated, and error says why.
ModelLoad load_scanner_from_file(const std::string& path);
ModelLoad load_scanner_from_string(const std::string& model_text);

// The score of one feature vector (NUM_FEATURES floats), through the
// Scanner's prediction set-up when it has one. Returns LightGBM's status:
// 0 on success, the failure text then in LGBM_GetLastError.
int predict_row(const Scanner& scanner, const float* features, double& score);
