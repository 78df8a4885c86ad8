/*
 * Builds tiny LightGBM models through the C API so that tests know in advance what score a file
 * gets, plus small helpers for zlib text, shell output, stub "MZ" files and the logit. The helper
 * train_one_split creates a dataset in which only one column varies. It trains one boosting
 * iteration of a two-leaf tree, overwrites the leaf values of tree 0 and returns the saved model
 * text. The public model builders differ only in objective, labels and leaf values. On any C API
 * failure it records a test failure and returns empty text.
 */
#include "engine_test_util.h"

#include <LightGBM/c_api.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/feature_layout.h"

namespace fs = std::filesystem;

std::string zlib_compress(const std::string& text) {
    // compressBound gives the worst-case output size so compress2 has room; len comes back as the
    // bytes written, and the string is cut to that.
    uLongf len = compressBound(static_cast<uLong>(text.size()));
    std::string out(len, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), 9);
    out.resize(len);
    return out;
}

// All output is gathered before splitting, so a word crossing a 256-byte chunk stays whole; a
// failed popen or blank output gives an empty string.
std::string run_command_first_word(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof(buf), pipe) != nullptr) text += buf;
    pclose(pipe);
    std::istringstream words(text);
    std::string first;
    words >> first;
    return first;
}

// Size 0 gives an empty vector and size 1 only "M".
std::vector<unsigned char> mz_file(size_t size) {
    std::vector<unsigned char> bytes(size, 0);
    if (size > 0) bytes[0] = 'M';
    if (size > 1) bytes[1] = 'Z';
    return bytes;
}

// p=0.5 gives 0 and p=0.75 gives log 3 ≈ 1.0986.
double logit(double p) { return std::log(p / (1.0 - p)); }

namespace {

constexpr int ROWS_PER_SIDE = 10;

// Trains one iteration of a two-leaf tree on `feature` (low side label 0,
// high side label 1, or labels 0..2 for three classes), then sets the leaf
// values and returns the saved model text.
std::string train_one_split(const std::string& params, int columns, int feature, float below, float above,
                            const std::vector<float>& labels, const std::vector<double>& leaf_values) {
    // The first half of the rows take `below`, the rest `above`, and every other column is 0: with
    // 20 rows, rows 0..9 get `below`; with 30, rows 0..14.
    const int rows = static_cast<int>(labels.size());
    const auto width = static_cast<size_t>(columns), column = static_cast<size_t>(feature);
    std::vector<float> data(static_cast<size_t>(rows) * width, 0.0f);
    for (int r = 0; r < rows; ++r) data[static_cast<size_t>(r) * width + column] = (r < rows / 2) ? below : above;

    // Handles start null so the cleanup below frees only what was created; the || chain stops at
    // the first failing call.
    DatasetHandle dataset = nullptr;
    BoosterHandle booster = nullptr;
    std::string model;
    int finished = 0;
    if (LGBM_DatasetCreateFromMat(data.data(), C_API_DTYPE_FLOAT32, rows, columns, 1, params.c_str(), nullptr,
                                  &dataset) != 0 ||
        LGBM_DatasetSetField(dataset, "label", labels.data(), rows, C_API_DTYPE_FLOAT32) != 0 ||
        LGBM_BoosterCreate(dataset, params.c_str(), &booster) != 0 ||
        LGBM_BoosterUpdateOneIter(booster, &finished) != 0) {
        ADD_FAILURE() << "training failed: " << LGBM_GetLastError();
    } else {
        // Leaf indices are those of tree 0; an empty list keeps the trained values.
        for (size_t leaf = 0; leaf < leaf_values.size(); ++leaf)
            if (LGBM_BoosterSetLeafValue(booster, 0, static_cast<int>(leaf), leaf_values[leaf]) != 0)
                ADD_FAILURE() << "cannot set leaf: " << LGBM_GetLastError();
        // A first save into 64 KiB reports the full length in `needed`; only a longer model is
        // saved again into a buffer of that size.
        int64_t needed = 0;
        std::vector<char> buf(1 << 16);
        LGBM_BoosterSaveModelToString(booster, 0, -1, C_API_FEATURE_IMPORTANCE_SPLIT,
                                      static_cast<int64_t>(buf.size()), &needed, buf.data());
        if (needed > static_cast<int64_t>(buf.size())) {
            buf.resize(static_cast<size_t>(needed));
            LGBM_BoosterSaveModelToString(booster, 0, -1, C_API_FEATURE_IMPORTANCE_SPLIT,
                                          static_cast<int64_t>(buf.size()), &needed, buf.data());
        }
        model.assign(buf.data());
    }
    if (booster != nullptr) LGBM_BoosterFree(booster);
    if (dataset != nullptr) LGBM_DatasetFree(dataset);
    return model;
}

// The leading space lets it follow the objective directly; the minimums of 1 and 0 let a split
// form on 20 rows, and the fixed seed, one thread and deterministic mode keep the text repeatable.
const char* const TREE_PARAMS =
    " num_leaves=2 min_data_in_leaf=1 min_data_in_bin=1 min_sum_hessian_in_leaf=0"
    " learning_rate=1 num_threads=1 verbose=-1 seed=1 deterministic=true";

// Labels 0 for rows 0..9 and 1 for rows 10..19, lining up with the below/above halves.
std::vector<float> two_sides() {
    std::vector<float> labels(2 * ROWS_PER_SIDE, 0.0f);
    for (size_t r = ROWS_PER_SIDE; r < 2 * ROWS_PER_SIDE; ++r) labels[r] = 1.0f;
    return labels;
}

}  // namespace

std::string stump_model(int feature, float below, float above, double low_score, double high_score,
                        int columns_count) {
    // Any count of 0 or less, the default -1 included, means NUM_FEATURES.
    const int columns = columns_count > 0 ? columns_count : NUM_FEATURES;
    // Leaf 0 is the left side of the first split (values <= its threshold).
    return train_one_split(std::string("objective=binary") + TREE_PARAMS, columns, feature, below, above,
                           two_sides(), {logit(low_score), logit(high_score)});
}

std::string constant_regression_model(double value) {
    // Both leaves get `value`, so the split no longer matters.
    return train_one_split(std::string("objective=regression") + TREE_PARAMS, NUM_FEATURES, 0, 1.0f, 2.0f,
                           two_sides(), {value, value});
}

std::string multiclass_model() {
    std::vector<float> labels(3 * ROWS_PER_SIDE);
    // Labels cycle 0,1,2, giving each class 10 of the 30 rows.
    for (size_t r = 0; r < labels.size(); ++r) labels[r] = static_cast<float>(r % 3);
    return train_one_split(std::string("objective=multiclass num_class=3") + TREE_PARAMS, NUM_FEATURES, 0, 1.0f,
                           2.0f, labels, {});
}
