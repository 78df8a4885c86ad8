// Loading the LightGBM model into a Scanner.
#pragma once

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
