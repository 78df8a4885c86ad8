// Helpers for the engine tests: temporary files and tiny LightGBM models
// trained with the real library, so a test knows the score a file gets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) const;
    std::string write(const std::string& name, const std::string& bytes) const;
    // head, then zeros up to total bytes (a sparse file where the file
    // system allows it).
    std::string write_sparse(const std::string& name, const std::string& head, uint64_t total) const;

private:
    std::string path_;
};

// Runs a shell command and returns the first whitespace-separated word of
// what it prints.
std::string run_command_first_word(const std::string& command);

// "MZ" and zeros up to size bytes.
std::vector<unsigned char> mz_file(size_t size);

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
