/*
 * Tests model loading and the inflation of a compressed model text. Stump models from the test
 * utilities are loaded both from a string and from a file, then scored through LightGBM's
 * single-row predict. Multiclass models and text that LightGBM rejects must yield no scanner and a
 * non-empty error. inflate_model is checked against zlib's result codes for streams that fit, fall
 * short of or overflow the stated size.
 */
#include "engine/model.h"

#include <LightGBM/c_api.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine_test_util.h"

namespace {

// Scores one row of NUM_FEATURES floats with normal output, start iteration 0 and -1 for all
// iterations; a nonzero return fails the test with LightGBM's last error, and the score then stays
// 0.0.
double predict(const Scanner& scanner, const std::vector<float>& row) {
    double score = 0.0;
    int64_t len = 0;
    EXPECT_EQ(LGBM_BoosterPredictForMatSingleRow(scanner.booster, row.data(), C_API_DTYPE_FLOAT32, NUM_FEATURES, 1,
                                                 C_API_PREDICT_NORMAL, 0, -1, "", &len, &score),
              0)
        << LGBM_GetLastError();
    return score;
}

TEST(ModelLoad, BinaryModelFromTextAndFileScoresBothSides) {
    // Worked: with column 0 at 100 the row scores 0.2 and at 200 it scores 0.9, within 1e-12, so
    // the leaf values come back unchanged.
    const std::string text = stump_model(0, 100.0f, 200.0f, 0.2, 0.9);
    ASSERT_FALSE(text.empty());
    TempDir dir;
    const std::string path = dir.write("model.txt", text);

    ModelLoad loads[] = {load_scanner_from_string(text), load_scanner_from_file(path)};
    for (const ModelLoad& load : loads) {
        ASSERT_TRUE(load.scanner) << load.error;
        EXPECT_TRUE(load.error.empty());
        EXPECT_NE(load.scanner->booster, nullptr);
        EXPECT_EQ(load.scanner->threshold, THRESHOLD_CASCADE);
        EXPECT_EQ(load.scanner->num_iterations, 1);

        std::vector<float> row(NUM_FEATURES, 0.0f);
        row[0] = 100.0f;
        EXPECT_NEAR(predict(*load.scanner, row), 0.2, 1e-12);
        row[0] = 200.0f;
        EXPECT_NEAR(predict(*load.scanner, row), 0.9, 1e-12);
    }
}

// A model with several outputs per row would have the prediction write past
// the single score: it is refused when loaded.
TEST(ModelLoad, RefusesModelsThatAreNotOneClass) {
    const std::string text = multiclass_model();
    ASSERT_NE(text.find("num_class=3"), std::string::npos);
    // The loader also prints its error to stderr; the check below requires that printed line to
    // carry exactly load.error.
    testing::internal::CaptureStderr();
    ModelLoad load = load_scanner_from_string(text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(load.scanner);
    EXPECT_NE(load.error.find("3 classes"), std::string::npos) << load.error;
    EXPECT_NE(err.find("Error loading model: " + load.error + "\n"), std::string::npos) << err;

    TempDir dir;
    load = load_scanner_from_file(dir.write("multi.txt", text));
    EXPECT_FALSE(load.scanner);
    EXPECT_NE(load.error.find("3 classes"), std::string::npos) << load.error;
}

TEST(ModelLoad, ReportsLightGbmFailures) {
    TempDir dir;
    // Each load runs while the array is built, before the loop checks it; the name only labels
    // failures.
    const struct {
        const char* name;
        ModelLoad load;
    } cases[] = {
        {"missing file", load_scanner_from_file(dir.file("absent.txt"))},
        {"not a model", load_scanner_from_string("this is not a model\n")},
        {"empty text", load_scanner_from_string("")},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.load.scanner) << c.name;
        EXPECT_FALSE(c.load.error.empty()) << c.name;
    }
}

// The program's rule for its embedded model, which the model checker and the
// benchmark share: the stream must fit the stated size, and may end short of it.
TEST(InflateModel, StreamMustFitTheStatedSize) {
    const std::string text = "tree\nversion=v4\n" + std::string(3000, 'x');
    const std::string stream = zlib_compress(text);
    struct Case {
        const char* name;
        std::string blob;
        size_t inflated_size;
        int zlib_result;
        std::string text;
    };
    // Worked: a stated size of text.size()+1 leaves one spare byte and still gives Z_OK with the
    // full text, while text.size()-1 leaves no room for the last byte, so zlib returns Z_BUF_ERROR
    // and the text is empty.
    const Case cases[] = {
        {"exactly the stated size", stream, text.size(), Z_OK, text},
        {"one byte short of the stated size", stream, text.size() + 1, Z_OK, text},
        {"one byte past the stated size", stream, text.size() - 1, Z_BUF_ERROR, ""},
        {"damaged stream", "this is not a zlib stream", text.size(), Z_DATA_ERROR, ""},
    };
    for (const Case& c : cases) {
        const InflatedModel got =
            inflate_model(reinterpret_cast<const unsigned char*>(c.blob.data()), c.blob.size(), c.inflated_size);
        EXPECT_EQ(got.zlib_result, c.zlib_result) << c.name;
        EXPECT_EQ(got.text, c.text) << c.name;
    }
}

}  // namespace
