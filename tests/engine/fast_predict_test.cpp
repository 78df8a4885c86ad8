// The prediction set up once per Scanner must score every row exactly as the
// plain single-row call does: same doubles, bit for bit, on a model of many
// deep trees with categorical columns, and on the vectors of real files.
#include <LightGBM/c_api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/feature_groups.h"
#include "engine/model.h"
#include "engine_test_util.h"

namespace {

// 60 trees of up to 31 leaves on seeded random rows; columns 2 and 701 are
// categorical as in the real model.
std::string forest_model() {
    // 300 seeded rows with a label of 1 when columns 0 and 7, 0.3 times column 2 and noise sum
    // past 1.2, so the trees have real structure to learn.
    const int rows = 300;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> data(static_cast<size_t>(rows) * NUM_FEATURES);
    std::vector<float> labels(rows);
    for (int r = 0; r < rows; ++r) {
        float* row = data.data() + static_cast<size_t>(r) * NUM_FEATURES;
        for (int c = 0; c < NUM_FEATURES; ++c) row[c] = unit(rng);
        // Integer codes: column 2 takes 0 or 1 and column 701 takes 0..35, as categorical_feature
        // expects.
        row[2] = static_cast<float>(rng() % 2);
        row[701] = static_cast<float>(rng() % 36);
        labels[static_cast<size_t>(r)] = (row[0] + row[7] + 0.3f * row[2] + 0.5f * unit(rng) > 1.2f) ? 1.0f : 0.0f;
    }
    const std::string params =
        "objective=binary num_leaves=31 min_data_in_leaf=3 max_bin=15 feature_fraction=0.2 learning_rate=0.1"
        " num_threads=2 deterministic=true force_row_wise=true seed=3 verbosity=-1 categorical_feature=2,701";
    DatasetHandle dataset = nullptr;
    BoosterHandle booster = nullptr;
    std::string text;
    if (LGBM_DatasetCreateFromMat(data.data(), C_API_DTYPE_FLOAT32, rows, NUM_FEATURES, 1, params.c_str(), nullptr,
                                  &dataset) == 0 &&
        LGBM_DatasetSetField(dataset, "label", labels.data(), rows, C_API_DTYPE_FLOAT32) == 0 &&
        LGBM_BoosterCreate(dataset, params.c_str(), &booster) == 0) {
        int finished = 0;
        // Stops early if LightGBM reports it cannot split further; the test then checks for
        // Tree=59.
        for (int i = 0; i < 60 && !finished; ++i) LGBM_BoosterUpdateOneIter(booster, &finished);
        int64_t len = 0;
        // A call with a zero-length buffer only reports the length, which sizes the buffer for the
        // second call.
        LGBM_BoosterSaveModelToString(booster, 0, -1, C_API_FEATURE_IMPORTANCE_SPLIT, 0, &len, nullptr);
        std::vector<char> buffer(static_cast<size_t>(len));
        LGBM_BoosterSaveModelToString(booster, 0, -1, C_API_FEATURE_IMPORTANCE_SPLIT, len, &len, buffer.data());
        text.assign(buffer.data());
    }
    if (booster != nullptr) LGBM_BoosterFree(booster);
    if (dataset != nullptr) LGBM_DatasetFree(dataset);
    return text;
}

// Compares doubles by bit pattern, so 0.0 against -0.0 counts as different and two identical NaNs
// as equal, which EXPECT_EQ on doubles would not.
uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

// The single-row LightGBM call on the shared booster, with normal output over all iterations and
// no extra parameters, is the reference both paths must match.
double plain_score(const Scanner& scanner, const float* row) {
    double score = 0.0;
    int64_t len = 0;
    EXPECT_EQ(LGBM_BoosterPredictForMatSingleRow(scanner.booster, row, C_API_DTYPE_FLOAT32, NUM_FEATURES, 1,
                                                 C_API_PREDICT_NORMAL, 0, -1, "", &len, &score),
              0)
        << LGBM_GetLastError();
    return score;
}

TEST(FastPredict, SameScoresAsThePlainCall) {
    const std::string text = forest_model();
    ASSERT_NE(text.find("Tree=59"), std::string::npos) << "training did not give 60 trees";
    ModelLoad load = load_scanner_from_string(text);
    ASSERT_TRUE(load.scanner) << load.error;
    ASSERT_NE(load.scanner->fast_predict, nullptr);
    // The copy shares the booster; with fast_predict cleared, predict_row on it takes the path
    // without the prepared prediction.
    Scanner plain = *load.scanner;
    plain.fast_predict = nullptr;  // a copy that only reads: the owner frees

    std::vector<std::vector<float>> rows;
    std::mt19937 rng(11);
    // Values reach outside the 0..1 training range, and categories 2 of column 2 and 36..39 of
    // column 701 were never seen in training.
    std::uniform_real_distribution<float> unit(-0.5f, 1.5f);
    for (int r = 0; r < 300; ++r) {
        std::vector<float> row(NUM_FEATURES);
        for (float& v : row) v = unit(rng);
        row[2] = static_cast<float>(rng() % 3);
        row[701] = static_cast<float>(rng() % 40);
        rows.push_back(row);
    }
    // Edge rows: all zeros, all huge, all NaN.
    rows.push_back(std::vector<float>(NUM_FEATURES, 0.0f));
    rows.push_back(std::vector<float>(NUM_FEATURES, 1e30f));
    rows.push_back(std::vector<float>(NUM_FEATURES, std::numeric_limits<float>::quiet_NaN()));
    // Vectors of real files, where the machine has them.
    const std::string dir = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
    std::error_code ec;
    int real = 0;
    // With the error code, a missing folder lists nothing instead of throwing. At most 20 files
    // are used, skipping any under 64 bytes or over 4 MiB (4u << 20 = 4,194,304).
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (real == 20) break;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 64 || bytes.size() > (4u << 20)) continue;
        std::vector<float> row(NUM_FEATURES);
        const PEParsed pe = parse_pe(bytes.data(), bytes.size());
        assemble_features(bytes.data(), bytes.size(), pe, row.data());
        rows.push_back(row);
        ++real;
    }

    int distinct = 0;
    double previous = -1.0;
    for (size_t i = 0; i < rows.size(); ++i) {
        // A probability never equals -2, so a path that fails to write its result cannot match the
        // reference.
        double fast = -2.0, fallback = -2.0;
        ASSERT_EQ(predict_row(*load.scanner, rows[i].data(), fast), 0) << LGBM_GetLastError();
        ASSERT_EQ(predict_row(plain, rows[i].data(), fallback), 0) << LGBM_GetLastError();
        const double reference = plain_score(plain, rows[i].data());
        EXPECT_EQ(bits(fast), bits(reference)) << "row " << i << ": " << fast << " vs " << reference;
        EXPECT_EQ(bits(fallback), bits(reference)) << "row " << i;
        // Counts changes between consecutive scores; over 100 changes across about 300 rows shows
        // the scores are not near-constant.
        if (fast != previous) ++distinct;
        previous = fast;
    }
    // The rows really take different paths through the trees.
    EXPECT_GT(distinct, 100);
}

// A model that wants more columns than a vector has fails on the fast path
// as on the plain one, with LightGBM's text.
TEST(FastPredict, ShapeMismatchStillFails) {
    // The model expects NUM_FEATURES + 1 columns but the row has NUM_FEATURES, and both leaves
    // score 0.5.
    ModelLoad load = load_scanner_from_string(stump_model(0, 1.0f, 2.0f, 0.5, 0.5, NUM_FEATURES + 1));
    ASSERT_TRUE(load.scanner) << load.error;
    const std::vector<float> row(NUM_FEATURES, 0.0f);
    double score = 0.0;
    EXPECT_NE(predict_row(*load.scanner, row.data(), score), 0);
    // The fast path must leave LightGBM's own last error text set, as the plain call does.
    EXPECT_NE(std::string(LGBM_GetLastError()).find("2569"), std::string::npos) << LGBM_GetLastError();
}

}  // namespace
