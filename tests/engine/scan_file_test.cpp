/*
 * Runs scan_file end to end on files written into a temporary folder, mostly in solo mode. Stump
 * and constant models, loaded once into a shared Models object, fix each file's score, so every
 * test can predict the verdict. The tests cover error and non-PE outcomes, the limits around
 * MAX_FILE_SIZE and the 64-byte gate, the inclusive threshold, stderr output on failed
 * predictions, and the rule that clears signed images. Cases name their model by a pointer to a
 * Models member, which is resolved only when the case runs.
 */
#include "engine/scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/model.h"
#include "engine/sha256.h"
#include "pe/pe_parsed.h"
#include "engine_test_util.h"
#include "pe_builder.h"

namespace {

// Models shared by the tests of this file, trained once.
struct Models {
    ScannerPtr at_0_5;     // every file scores 0.5
    ScannerPtr at_0_97;    // every file scores 0.97
    ScannerPtr at_0_9989;  // every file scores 0.9989
    ScannerPtr at_0_9995;  // every file scores 0.9995
    ScannerPtr by_size;    // 0.1 up to about 50 MB, 0.97 above
    ScannerPtr by_zeros;   // 0.1 when at most ~75% of the bytes are 0x00, 0.97 above
    ScannerPtr negative;   // one-class regression answering -0.5
    // Asking for NUM_FEATURES+1 columns makes every prediction call fail, which the tests see as a
    // -1.0 score and a "Prediction error" line.
    ScannerPtr wide;       // trained on one column more than a file has
};

// A failed load fails the current test but does not stop it; the scanner is moved out, so the
// caller gets null in that case.
ScannerPtr load(const std::string& text) {
    ModelLoad l = load_scanner_from_string(text);
    EXPECT_TRUE(l.scanner) << l.error;
    return std::move(l.scanner);
}

// Giving both leaves the same value makes the split on column 0 irrelevant.
ScannerPtr constant_model(double score) { return load(stump_model(0, 1.0f, 2.0f, score, score)); }

// The lambda runs once, on the first call, through the static initializer; the Models object is
// never deleted, so the scanners live until the process ends and every test shares them.
Models& models() {
    static Models* m = [] {
        Models* mm = new Models();
        mm->at_0_5 = constant_model(0.5);
        mm->at_0_97 = constant_model(0.97);
        mm->at_0_9989 = constant_model(0.9989);
        mm->at_0_9995 = constant_model(0.9995);
        // SizeBoundaries expects 0.97 for the file of MAX_FILE_SIZE bytes and 0.1 for 64 bytes, so
        // this column grows with the number of bytes read.
        mm->by_size = load(stump_model(FEATURE_GENERAL + 0, 1000.0f, 100000000.0f, 0.1, 0.97));
        // Worked: the mostly zero mz_file(1000) scores 0.97, and the same file with bytes 2 onward
        // set to 0xFF scores 0.1.
        mm->by_zeros = load(stump_model(FEATURE_HISTOGRAM + 0, 0.5f, 1.0f, 0.1, 0.97));
        mm->negative = load(constant_regression_model(-0.5));
        mm->wide = load(stump_model(0, 1.0f, 2.0f, 0.5, 0.5, NUM_FEATURES + 1));
        return mm;
    }();
    return *m;
}

// With the server off, no solo scan may set any server field, which OutcomesInSoloMode checks for
// every case.
Options solo() {
    Options o;
    o.threshold = THRESHOLD_SOLO;
    o.use_server = false;
    return o;
}

struct Expected {
    bool is_pe;
    bool has_error;
    bool malicious;
    const char* error;
    bool hashed;
    double score;
};

struct OutcomeCase {
    const char* name;
    std::function<std::string(const TempDir&)> make_file;  // empty path: not available here
    // A member pointer lets the case table be built before models() is called; models() is only
    // reached inside the loop.
    ScannerPtr Models::*model;
    Expected expected;
};

// An empty result makes the loop skip the case, so system files that are absent do not fail the
// test.
std::string existing(const char* path) { return std::filesystem::exists(path) ? path : std::string(); }

TEST(ScanFile, OutcomesInSoloMode) {
    // Across the table, over-limit and gate-failing files are neither PE nor errors and get no
    // hash and score 0. Missing, empty and folder paths all fail at stat. Both prediction failures
    // count as PE, are hashed and keep their score (-1.0 and -0.5).
    const OutcomeCase cases[] = {
        {"missing file", [](const TempDir& d) { return d.file("absent.exe"); }, &Models::at_0_97,
         {false, true, false, "Cannot stat file", false, 0.0}},
        {"empty file", [](const TempDir& d) { return d.write("empty.exe", ""); }, &Models::at_0_97,
         {false, true, false, "Cannot stat file", false, 0.0}},
        {"folder", [](const TempDir& d) { return d.str(); }, &Models::at_0_97,
         {false, true, false, "Cannot stat file", false, 0.0}},
        {"larger than the limit", [](const TempDir& d) { return d.write_sparse("big.exe", "MZ", MAX_FILE_SIZE + 1); },
         &Models::at_0_97, {false, false, false, "", false, 0.0}},
        // Write-only device attribute: it has a size but cannot be opened for
        // reading, not even by root.
        {"cannot be opened", [](const TempDir&) { return existing("/sys/bus/pci/rescan"); }, &Models::at_0_97,
         {false, true, false, "Cannot read file", false, 0.0}},
        // Reports 4096 bytes and delivers a few dozen.
        {"shorter than its length",
         [](const TempDir&) { return existing("/sys/kernel/mm/transparent_hugepage/enabled"); }, &Models::at_0_97,
         {false, true, false, "Cannot read file", false, 0.0}},
        {"63 bytes", [](const TempDir& d) { return d.write("63.exe", mz_file(63)); }, &Models::at_0_97,
         {false, false, false, "", false, 0.0}},
        {"no DOS signature", [](const TempDir& d) { return d.write("zm.exe", "ZM" + std::string(100, '\0')); },
         &Models::at_0_97, {false, false, false, "", false, 0.0}},
        {"second signature byte wrong",
         [](const TempDir& d) { return d.write("ms.exe", "MS" + std::string(62, '\0')); }, &Models::at_0_97,
         {false, false, false, "", false, 0.0}},
        {"lower-case signature", [](const TempDir& d) { return d.write("mz.exe", "mz" + std::string(100, '\0')); },
         &Models::at_0_97, {false, false, false, "", false, 0.0}},
        {"prediction call failed", [](const TempDir& d) { return d.write("p.exe", mz_file(64)); }, &Models::wide,
         {true, true, false, "Prediction failed", true, -1.0}},
        {"negative score", [](const TempDir& d) { return d.write("n.exe", mz_file(64)); }, &Models::negative,
         {true, true, false, "Prediction failed", true, -0.5}},
        {"below threshold", [](const TempDir& d) { return d.write("b.exe", mz_file(64)); }, &Models::at_0_5,
         {true, false, false, "", true, 0.5}},
        {"malicious", [](const TempDir& d) { return d.write("m.exe", mz_file(64)); }, &Models::at_0_97,
         {true, false, true, "", true, 0.97}},
    };
    TempDir dir;
    for (const OutcomeCase& c : cases) {
        const std::string path = c.make_file(dir);
        if (path.empty()) {
            std::printf("not available on this system: %s\n", c.name);
            continue;
        }
        // The stderr of failing cases is captured and discarded; its content is checked by the
        // dedicated tests further down.
        testing::internal::CaptureStderr();
        const ScanResult r = scan_file(*(models().*c.model), path, solo());
        testing::internal::GetCapturedStderr();
        const Expected& e = c.expected;
        EXPECT_EQ(r.path, path) << c.name;
        EXPECT_EQ(r.is_pe, e.is_pe) << c.name;
        EXPECT_EQ(r.has_error, e.has_error) << c.name;
        EXPECT_EQ(r.error_message, e.error) << c.name;
        EXPECT_EQ(r.malicious, e.malicious) << c.name;
        EXPECT_FALSE(r.suspicious) << c.name;
        // A SHA-256 digest is 64 hex characters, and only the cases marked hashed expect one.
        EXPECT_EQ(r.sha256.size(), e.hashed ? 64u : 0u) << c.name;
        EXPECT_NEAR(r.score, e.score, 1e-9) << c.name;
        EXPECT_FALSE(r.server_queried) << c.name;
        EXPECT_FALSE(r.server_malicious) << c.name;
        EXPECT_TRUE(r.server_verdict.empty() && r.server_error.empty()) << c.name;
    }
}

TEST(ScanFile, SizeBoundaries) {
    TempDir dir;
    const Scanner& by_size = *models().by_size;

    // The largest file that is read: judged on all its bytes.
    const std::string at_limit = dir.write_sparse("limit.exe", "MZ", MAX_FILE_SIZE);
    ScanResult r = scan_file(by_size, at_limit, solo());
    EXPECT_TRUE(r.is_pe);
    EXPECT_FALSE(r.has_error);
    // The split at 1000 versus 100000000 shows the file's full size reached the model: only a
    // value above the split gives 0.97.
    EXPECT_NEAR(r.score, 0.97, 1e-9) << "feature 0 must be the 104,857,600 bytes read";
#ifndef _WIN32
    // The digest must match the system's sha256sum on the same file; this check is compiled out on
    // Windows.
    EXPECT_EQ(r.sha256, run_command_first_word("sha256sum '" + at_limit + "'"));
#endif

    // One byte over the limit is neither PE nor an error, has no hash and scores exactly 0.0.
    r = scan_file(by_size, dir.write_sparse("over.exe", "MZ", MAX_FILE_SIZE + 1), solo());
    EXPECT_FALSE(r.is_pe);
    EXPECT_FALSE(r.has_error);
    EXPECT_TRUE(r.sha256.empty());
    EXPECT_EQ(r.score, 0.0);

    // The smallest file that is judged, although it is no valid image.
    r = scan_file(by_size, dir.write("64.exe", mz_file(64)), solo());
    EXPECT_TRUE(r.is_pe);
    EXPECT_FALSE(r.has_error);
    EXPECT_NEAR(r.score, 0.1, 1e-9);
    const std::vector<unsigned char> bytes64 = mz_file(64);
    EXPECT_EQ(r.sha256, sha256_compute(bytes64.data(), bytes64.size()));

    r = scan_file(by_size, dir.write("63.exe", mz_file(63)), solo());
    EXPECT_FALSE(r.is_pe);
    EXPECT_FALSE(r.has_error);

    r = scan_file(by_size, dir.write("0.exe", ""), solo());
    EXPECT_EQ(r.error_message, "Cannot stat file");
}

TEST(ScanFile, HistogramReachesTheModel) {
    TempDir dir;
    std::vector<unsigned char> mostly_zero = mz_file(1000);
    std::vector<unsigned char> mostly_ff = mz_file(1000);
    for (size_t i = 2; i < mostly_ff.size(); ++i) mostly_ff[i] = 0xFF;
    EXPECT_NEAR(scan_file(*models().by_zeros, dir.write("z.exe", mostly_zero), solo()).score, 0.97, 1e-9);
    EXPECT_NEAR(scan_file(*models().by_zeros, dir.write("f.exe", mostly_ff), solo()).score, 0.1, 1e-9);
}

TEST(ScanFile, ThresholdIsInclusive) {
    TempDir dir;
    const std::string path = dir.write("t.exe", mz_file(200));
    const Scanner& scanner = *models().at_0_5;
    Options o = solo();
    // A threshold of 0.0 only serves to learn the exact score s that this file gets.
    o.threshold = 0.0;
    const double s = scan_file(scanner, path, o).score;
    ASSERT_GT(s, 0.4);

    // Worked: a threshold equal to s still flags the file, so the comparison is score >=
    // threshold.
    o.threshold = s;
    ScanResult r = scan_file(scanner, path, o);
    EXPECT_TRUE(r.malicious);
    EXPECT_EQ(r.score, s);

    // The next double above s is the smallest threshold that clears the file, and clearing it
    // raises no error.
    o.threshold = std::nextafter(s, 1.0);
    r = scan_file(scanner, path, o);
    EXPECT_FALSE(r.malicious);
    EXPECT_FALSE(r.has_error);
}

TEST(ScanFile, FailedPredictionWritesTheErrorLine) {
    TempDir dir;
    Options cascade = solo();
    cascade.threshold = THRESHOLD_CASCADE;
    // Although the cascade settings allow the server, a failed prediction never reaches it.
    cascade.use_server = true;
    testing::internal::CaptureStderr();
    const ScanResult r = scan_file(*models().wide, dir.write("w.exe", mz_file(64)), cascade);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.score, -1.0);
    EXPECT_TRUE(r.has_error);
    EXPECT_EQ(r.error_message, "Prediction failed");
    EXPECT_FALSE(r.malicious);
    EXPECT_FALSE(r.server_queried);
    // The LightGBM text follows the prefix on one line.
    const size_t at = err.find("Prediction error: ");
    ASSERT_NE(at, std::string::npos) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(line.find("2569"), std::string::npos) << line;
}

TEST(ScanFile, NegativeScoreHasNoErrorLine) {
    TempDir dir;
    testing::internal::CaptureStderr();
    // The message is the same as for a failed call, but a negative score prints no "Prediction
    // error" line; that line appears only when the LightGBM call itself fails.
    const ScanResult r = scan_file(*models().negative, dir.write("n.exe", mz_file(64)), solo());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.error_message, "Prediction failed");
    EXPECT_EQ(err.find("Prediction error"), std::string::npos) << err;
}

// A signed image: one section, and a certificate table appended after it.
std::vector<unsigned char> signed_image(uint16_t cert_type, uint32_t rva_and_sizes = 16) {
    // The certificate entry is appended at the current end of the builder's image, right after the
    // laid-out section.
    PeBuilder b;
    TestSection text;
    text.name = ".text";
    b.layout({text});
    const uint32_t off = static_cast<uint32_t>(b.size());
    // A length of 16 covers the 8-byte entry header plus the 8 bytes of 0x30 written below.
    b.put32(off, 16);            // dwLength
    b.put16(off + 4, 0x0200);    // wRevision
    b.put16(off + 6, cert_type);  // wCertificateType
    b.fill(off + 8, 8, 0x30);
    // Data directory 4 is the PE certificate table. It points at the appended entry and is 16
    // bytes long.
    b.set_data_directory(4, off, 16);
    // This field is written at optional-header offset 92; a value of 4 leaves directory 4 outside
    // the counted directories.
    b.put32(b.optional_offset() + 92, rva_and_sizes);
    return b.bytes;
}

TEST(ScanFile, SignedFileRuleOnAParsedImage) {
    const std::vector<unsigned char> probe = signed_image(2);
    // The parse check comes first, so a failing case points at the signed-file rule, not at the
    // builder.
    ASSERT_TRUE(parse_pe(probe.data(), probe.size()).valid) << "parse_pe no longer reads a signed image";

    const struct {
        const char* name;
        ScannerPtr Models::*model;
        uint16_t type;
        uint32_t rva_and_sizes;
        bool malicious;
    } cases[] = {
        {"signed, 0.9989: cleared", &Models::at_0_9989, 2, 16, false},
        {"signed, 0.9995: stays", &Models::at_0_9995, 2, 16, true},
        {"type 1: stays", &Models::at_0_9989, 1, 16, true},
        {"four data directories: stays", &Models::at_0_9989, 2, 4, true},
    };
    TempDir dir;
    Options cascade = solo();
    cascade.threshold = THRESHOLD_CASCADE;
    cascade.use_server = true;
    for (const auto& c : cases) {
        const std::string path = dir.write("s.exe", signed_image(c.type, c.rva_and_sizes));
        // The solo options are used here; the cascade options serve only the rescan of cleared
        // files.
        const ScanResult r = scan_file(*(models().*c.model), path, solo());
        EXPECT_EQ(r.malicious, c.malicious) << c.name;
        // Clearing changes the verdict only: the score stays above 0.998 in every case.
        EXPECT_GT(r.score, 0.998) << c.name << ": the score is kept";
        EXPECT_FALSE(r.has_error) << c.name;
        // A solo scan never queries the server, so only the cascade rescan can show that a cleared
        // file is not sent.
        if (!c.malicious) {
            // A cleared file is never sent to the verdict server.
            EXPECT_FALSE(scan_file(*(models().*c.model), path, cascade).server_queried) << c.name;
        }
    }
}

}  // namespace
