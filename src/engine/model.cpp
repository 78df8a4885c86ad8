/*
 * Wraps LightGBM in a Scanner. A fresh record gets its defaults, and a booster is created from a
 * model file or from model text. finish_load then requires one class and prepares a single-row
 * float32 predictor, which predict_row prefers over the plain call. The ScannerPtr deleter
 * releases whatever was set up, whether the load succeeds or fails.
 */
#include "model.h"

#include <LightGBM/c_api.h>
#include <zlib.h>

#include <cstdio>

void free_scanner(Scanner* scanner) {
    if (scanner == nullptr) return;
    // The prediction set-up was made from the booster, so it is freed first.
    if (scanner->fast_predict != nullptr) LGBM_FastConfigFree(scanner->fast_predict);
    if (scanner->booster != nullptr) LGBM_BoosterFree(scanner->booster);
    delete scanner;
}

namespace {

// Each failed load goes through here: one line on standard error and a ModelLoad whose scanner is
// null.
ModelLoad fail(const std::string& error) {
    std::fprintf(stderr, "Error loading model: %s\n", error.c_str());
    ModelLoad load;
    load.error = error;
    return load;
}

// Takes ownership of a freshly created booster (whatever happens) and checks
// its shape before handing it out.
ModelLoad finish_load(ScannerPtr scanner) {
    // On any early return, the ScannerPtr's deleter frees the booster.
    int num_classes = 0;
    if (LGBM_BoosterGetNumClasses(scanner->booster, &num_classes) != 0) return fail(LGBM_GetLastError());
    // A model with several outputs per row would write them all into the
    // single score of a prediction.
    if (num_classes != 1) {
        return fail("the model has " + std::to_string(num_classes) +
                    " classes; only a one-class binary model can be used");
    }
    // Parsing the parameters and choosing the predictor once, instead of on
    // every file. Without it the plain call still works.
    FastConfigHandle fast = nullptr;
    // Normal scores, from iteration 0 through all iterations (-1), on float32 rows of NUM_FEATURES
    // columns with no extra parameters; a failed set-up leaves fast_predict null.
    if (LGBM_BoosterPredictForMatSingleRowFastInit(scanner->booster, C_API_PREDICT_NORMAL, 0, -1,
                                                   C_API_DTYPE_FLOAT32, NUM_FEATURES, "", &fast) == 0) {
        scanner->fast_predict = fast;
    }
    ModelLoad load;
    load.scanner = std::move(scanner);
    return load;
}

ScannerPtr new_scanner() {
    ScannerPtr scanner(new Scanner());
    scanner->booster = nullptr;
    scanner->threshold = THRESHOLD_CASCADE;
    scanner->num_iterations = 0;
    scanner->fast_predict = nullptr;
    return scanner;
}

}  // namespace

InflatedModel inflate_model(const unsigned char* compressed, size_t compressed_size, size_t inflated_size) {
    InflatedModel inflated;
    // The buffer starts at the largest allowed size, and uncompress lowers length to what it
    // wrote: with inflated_size 1000, a 900-byte result is resized to 900 characters.
    inflated.text.assign(inflated_size, '\0');
    uLongf length = static_cast<uLongf>(inflated_size);
    inflated.zlib_result = uncompress(reinterpret_cast<Bytef*>(&inflated.text[0]), &length, compressed,
                                      static_cast<uLong>(compressed_size));
    if (inflated.zlib_result != Z_OK) {
        inflated.text = std::string();
        return inflated;
    }
    inflated.text.resize(length);
    return inflated;
}

ModelLoad load_scanner_from_file(const std::string& path) {
    ScannerPtr scanner = new_scanner();
    int iterations = 0;
    if (LGBM_BoosterCreateFromModelfile(path.c_str(), &iterations, &scanner->booster) != 0) {
        // Reset so that the deleter calls LGBM_BoosterFree only on a booster that was created.
        scanner->booster = nullptr;
        return fail(LGBM_GetLastError());
    }
    scanner->num_iterations = iterations;
    return finish_load(std::move(scanner));
}

ModelLoad load_scanner_from_string(const std::string& model_text) {
    ScannerPtr scanner = new_scanner();
    int iterations = 0;
    if (LGBM_BoosterLoadModelFromString(model_text.c_str(), &iterations, &scanner->booster) != 0) {
        scanner->booster = nullptr;
        return fail(LGBM_GetLastError());
    }
    scanner->num_iterations = iterations;
    return finish_load(std::move(scanner));
}

int predict_row(const Scanner& scanner, const float* features, double& score) {
    // Zeroed first, so a caller ignoring a failed status reads 0 unless the call wrote a score.
    score = 0.0;
    int64_t out_len = 0;
    if (scanner.fast_predict != nullptr)
        return LGBM_BoosterPredictForMatSingleRowFast(scanner.fast_predict, features, &out_len, &score);
    // The fallback passes the same settings on every call, with 1 marking the row as row-major.
    return LGBM_BoosterPredictForMatSingleRow(scanner.booster, features, C_API_DTYPE_FLOAT32, NUM_FEATURES, 1,
                                              C_API_PREDICT_NORMAL, 0, -1, "", &out_len, &score);
}
