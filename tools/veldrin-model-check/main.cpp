// veldrin-model-check MODEL_COMPRESSED INFLATED_SIZE [FEATURES...]
//
// Inflates a zlib-compressed LightGBM text model with the program's own code
// (into a buffer of the stated size, which the model must fit), loads it
// through the LightGBM C API and prints what the scanner relies on (trees,
// classes, feature count and names). Then, for each feature dump
// given (lines of `veldrin-features`: path, tab, 2568 comma-separated values),
// prints "path<TAB>score" with the score that LGBM_BoosterPredictForMatSingleRow
// gives for the float32 row; SKIP and ERROR lines are passed through.
// Exit status 0 only if everything loaded and every row scored.
#include <LightGBM/c_api.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/feature_layout.h"
#include "engine/model.h"

namespace {

struct BoosterOwner {
    BoosterHandle handle = nullptr;
    ~BoosterOwner() {
        if (handle) LGBM_BoosterFree(handle);
    }
};

bool read_file(const char* path, std::vector<unsigned char>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Parses one dump line into path and values; false for SKIP/ERROR lines.
bool parse_row(const std::string& line, std::string& path, std::vector<float>& row,
               std::string& error) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
        error = "no tab";
        return false;
    }
    path = line.substr(0, tab);
    const char* p = line.c_str() + tab + 1;
    row.clear();
    while (*p) {
        char* end = nullptr;
        errno = 0;
        float value = std::strtof(p, &end);
        if (end == p || errno == ERANGE) {
            error = std::string(p).substr(0, 40);
            return false;
        }
        row.push_back(value);
        p = end;
        if (*p == ',') ++p;
    }
    if (row.size() != static_cast<size_t>(NUM_FEATURES)) {
        error = "wrong number of values";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODEL_COMPRESSED INFLATED_SIZE [FEATURES...]\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> compressed;
    if (!read_file(argv[1], compressed)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const InflatedModel model = inflate_model(compressed.data(), compressed.size(), std::strtoul(argv[2], nullptr, 10));
    if (model.zlib_result != Z_OK) {
        std::fprintf(stderr, "Decompression failed (zlib: %d): the model does not inflate within %s bytes\n",
                     model.zlib_result, argv[2]);
        return 1;
    }

    BoosterOwner booster;
    int iterations = 0;
    if (LGBM_BoosterLoadModelFromString(model.text.c_str(), &iterations, &booster.handle) != 0) {
        std::fprintf(stderr, "Error loading model: %s\n", LGBM_GetLastError());
        return 1;
    }
    int classes = 0, trees = 0, features = 0;
    LGBM_BoosterGetNumClasses(booster.handle, &classes);
    LGBM_BoosterNumberOfTotalModel(booster.handle, &trees);
    LGBM_BoosterGetNumFeature(booster.handle, &features);

    std::vector<std::vector<char>> names(static_cast<size_t>(features), std::vector<char>(64));
    std::vector<char*> name_ptrs;
    for (auto& n : names) name_ptrs.push_back(n.data());
    int name_count = 0;
    size_t name_len = 0;
    bool names_ok = LGBM_BoosterGetFeatureNames(booster.handle, features, &name_count, 64,
                                                &name_len, name_ptrs.data()) == 0 &&
                    name_count == features;
    for (int i = 0; names_ok && i < features; ++i) {
        names_ok = std::string(names[static_cast<size_t>(i)].data()) == "Column_" + std::to_string(i);
    }
    std::printf("iterations\t%d\ntrees\t%d\nclasses\t%d\nfeatures\t%d\ncolumn_names\t%s\n", iterations,
                trees, classes, features, names_ok ? "ok" : "WRONG");
    bool ok = names_ok && features == NUM_FEATURES && classes == 1;

    for (int a = 3; a < argc; ++a) {
        std::ifstream in(argv[a]);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[a]);
            return 1;
        }
        std::string line, path, error;
        std::vector<float> row;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            size_t tab = line.find('\t');
            std::string rest = tab == std::string::npos ? "" : line.substr(tab + 1);
            if (rest == "SKIP" || rest.rfind("ERROR", 0) == 0) {
                std::printf("%s\n", line.c_str());
                continue;
            }
            if (!parse_row(line, path, row, error)) {
                std::fprintf(stderr, "bad line in %s: %s\n", argv[a], error.c_str());
                ok = false;
                continue;
            }
            int64_t out_len = 0;
            double score = 0.0;
            if (LGBM_BoosterPredictForMatSingleRow(booster.handle, row.data(), C_API_DTYPE_FLOAT32,
                                                   NUM_FEATURES, 1, C_API_PREDICT_NORMAL, 0, -1, "",
                                                   &out_len, &score) != 0 ||
                out_len != 1) {
                std::fprintf(stderr, "Prediction error: %s\n", LGBM_GetLastError());
                ok = false;
                continue;
            }
            std::printf("%s\t%.17g\n", path.c_str(), score);
        }
    }
    return ok ? 0 : 1;
}
