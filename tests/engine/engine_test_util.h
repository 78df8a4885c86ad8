// Helpers for the engine tests: temporary folders and tiny LightGBM models
// trained with the real library, so a test knows the score a file gets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.h"

// Runs a shell command and returns the first whitespace-separated word of
// what it prints.
std::string run_command_first_word(const std::string& command);

// "MZ" and zeros up to size bytes.
std::vector<unsigned char> mz_file(size_t size);

// text as one zlib stream (best compression), the form the program embeds.
std::string zlib_compress(const std::string& text);

// Binary model over columns_count columns (NUM_FEATURES unless stated),
// trained on one split of `feature` between the values `below` and `above`;
// its two leaves are then set so that rows on the low side score low_score
// and rows on the high side high_score (up to the rounding of the sigmoid).
std::string stump_model(int feature, float below, float above, double low_score, double high_score,
                        int columns_count = -1);

// The same tree shape for the regression objective: every row gets `value`
// as its prediction, negative values included.
std::string constant_regression_model(double value);

// A three-class model.
std::string multiclass_model();

// Logistic inverse: the raw leaf value whose sigmoid is p.
double logit(double p);
