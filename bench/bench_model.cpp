/*
 * Builds the model text the benchmark scores with: either it trains a LightGBM binary model
 * through the C API on seeded random rows, or it reads a model file, inflating it first when it
 * starts like a zlib stream. Training fills a row-major float matrix of TRAIN_ROWS by NUM_FEATURES
 * and names CATEGORICAL_COLUMNS in the parameter string. It then creates the dataset, the booster,
 * the boosting iterations and the saved text, in that order. Each step stops at the first C API
 * failure and returns LightGBM's last error. The two guards free their handles on every return
 * path.
 */
#include "bench_model.h"

#include <LightGBM/c_api.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "engine/feature_layout.h"
#include "engine/model.h"

namespace {

// Rows in the training matrix, which holds TRAIN_ROWS * NUM_FEATURES floats in all.
constexpr int TRAIN_ROWS = 2000;
// Beside a compressed model: the byte count of its text.
constexpr const char* INFLATED_SIZE_FILE = "model_inflated_size.txt";
// The columns the real model reads as categories.
constexpr int CATEGORICAL_COLUMNS[] = {2, 3, 4, 5, 6, 701, 702};

// Frees the dataset when it leaves scope, so every early return in train_random_model releases it;
// the handle stays null when creation never set it, and then nothing is freed.
struct DatasetGuard {
    DatasetHandle handle = nullptr;
    ~DatasetGuard() {
        if (handle != nullptr) LGBM_DatasetFree(handle);
    }
};

// Same pattern for the booster handle.
struct BoosterGuard {
    BoosterHandle handle = nullptr;
    ~BoosterGuard() {
        if (handle != nullptr) LGBM_BoosterFree(handle);
    }
};

// Linear search over the seven listed columns; it runs once per cell, so NUM_FEATURES times per
// training row.
bool is_categorical(int column) {
    for (int c : CATEGORICAL_COLUMNS)
        if (c == column) return true;
    return false;
}

}  // namespace

std::string train_random_model(int trees, int leaves, std::string& error) {
    // Fixed seed, so every call draws the same rows and labels. Categorical cells take a whole
    // value 0 to 7, and the others take a uniform float in [0, 1).
    std::mt19937_64 rng(20261214);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> rows(static_cast<size_t>(TRAIN_ROWS) * NUM_FEATURES);
    std::vector<float> labels(TRAIN_ROWS);
    for (int r = 0; r < TRAIN_ROWS; ++r) {
        float* row = rows.data() + static_cast<size_t>(r) * NUM_FEATURES;
        for (int c = 0; c < NUM_FEATURES; ++c)
            row[c] = is_categorical(c) ? static_cast<float>(rng() % 8) : unit(rng);
        // Labels that depend on a handful of columns plus noise, so that the
        // trees keep finding splits of every depth.
        const float signal = row[0] + row[7] - row[263] + row[519] * row[770] + 0.1f * row[2];
        // The noise is drawn after the row's cells, so the order of draws matters. For example, a
        // signal of 0.6 is labelled 1 only when 0.5 * u > 0.3, that is, when u > 0.6.
        labels[static_cast<size_t>(r)] = (signal + 0.5f * unit(rng) > 0.9f) ? 1.0f : 0.0f;
    }

    // Yields categorical_feature=2,3,4,5,6,701,702; only the first entry goes without a leading
    // comma.
    std::string categorical = "categorical_feature=";
    for (size_t i = 0; i < sizeof(CATEGORICAL_COLUMNS) / sizeof(CATEGORICAL_COLUMNS[0]); ++i)
        categorical += (i ? "," : "") + std::to_string(CATEGORICAL_COLUMNS[i]);
    // One parameter string serves both the dataset and the booster, so both see the same binning
    // and the same categorical columns.
    const std::string params = "objective=binary num_leaves=" + std::to_string(leaves) +
                               " learning_rate=0.05 min_data_in_leaf=5 max_bin=15 feature_fraction=0.2 num_threads=4"
                               " deterministic=true force_row_wise=true seed=7 verbosity=-1 " +
                               categorical;

    DatasetGuard data;
    // The 1 marks the matrix as row-major, matching how row pointers were laid out above.
    if (LGBM_DatasetCreateFromMat(rows.data(), C_API_DTYPE_FLOAT32, TRAIN_ROWS, NUM_FEATURES, 1, params.c_str(),
                                  nullptr, &data.handle) != 0 ||
        LGBM_DatasetSetField(data.handle, "label", labels.data(), TRAIN_ROWS, C_API_DTYPE_FLOAT32) != 0) {
        error = LGBM_GetLastError();
        return std::string();
    }
    // Declared after the dataset guard, so it is destroyed first and the booster is freed before
    // the dataset it was built on.
    BoosterGuard booster;
    if (LGBM_BoosterCreate(data.handle, params.c_str(), &booster.handle) != 0) {
        error = LGBM_GetLastError();
        return std::string();
    }
    // At most `trees` iterations; the loop stops early when LightGBM reports it has finished,
    // leaving fewer trees.
    for (int i = 0; i < trees; ++i) {
        int finished = 0;
        if (LGBM_BoosterUpdateOneIter(booster.handle, &finished) != 0) {
            error = LGBM_GetLastError();
            return std::string();
        }
        if (finished) break;
    }
    // Two calls: this one passes a zero-sized buffer and only reports the needed length; the
    // second fills a buffer of that length. The 0 and -1 save from the first iteration through all
    // of them.
    int64_t length = 0;
    if (LGBM_BoosterSaveModelToString(booster.handle, 0, -1, C_API_FEATURE_IMPORTANCE_SPLIT, 0, &length, nullptr) !=
        0) {
        error = LGBM_GetLastError();
        return std::string();
    }
    std::vector<char> text(static_cast<size_t>(length));
    if (LGBM_BoosterSaveModelToString(booster.handle, 0, -1, C_API_FEATURE_IMPORTANCE_SPLIT, length, &length,
                                      text.data()) != 0) {
        error = LGBM_GetLastError();
        return std::string();
    }
    // Built as a C string, so the text ends at the first NUL in the buffer.
    return std::string(text.data());
}

std::string read_model_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return std::string();
    }
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A zlib stream starts with 0x78; a LightGBM text model with "tree".
    if (raw.size() < 2 || static_cast<unsigned char>(raw[0]) != 0x78) return raw;

    // Unpacked as the program unpacks its model, with the size written beside it.
    const std::string size_path = (std::filesystem::path(path).parent_path() / INFLATED_SIZE_FILE).string();
    // The size file must sit in the model's own folder; when it is missing or not a number, this
    // is an error, never a guessed size.
    std::ifstream size_in(size_path);
    unsigned long long inflated_size = 0;
    if (!(size_in >> inflated_size)) {
        error = "no inflated size in " + size_path;
        return std::string();
    }
    // Any zlib result other than Z_OK fails the whole read, and the error records that code.
    InflatedModel inflated = inflate_model(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                                           static_cast<size_t>(inflated_size));
    if (inflated.zlib_result != Z_OK) {
        error = "cannot inflate " + path + " (zlib: " + std::to_string(inflated.zlib_result) + ")";
        return std::string();
    }
    return std::move(inflated.text);
}
