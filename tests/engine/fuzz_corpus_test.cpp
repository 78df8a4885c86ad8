// Replays every fuzz seed, including the inputs that once crashed a target,
// through the same code path as its fuzz target: parse, assemble the whole
// vector and check that every value is finite.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/feature_groups.h"
#include "engine/scan.h"
#include "engine/scan_steps.h"
#include "pe/features.h"
#include "pe/pe_parsed.h"

namespace fs = std::filesystem;

namespace {

fs::path seeds_dir(const std::string& target) {
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "tools" / "fuzz" / "seeds" / target;
}

std::vector<fs::path> seed_files(const std::string& target) {
    std::vector<fs::path> files;
    const fs::path dir = seeds_dir(target);
    if (fs::is_directory(dir))
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    return files;
}

std::vector<unsigned char> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FuzzCorpus, FeatureSeedsGiveFiniteVectors) {
    const std::vector<fs::path> files = seed_files("fuzz_features");
    ASSERT_FALSE(files.empty()) << "no seeds under " << seeds_dir("fuzz_features");
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<unsigned char> bytes = read_file(path);
        const PEParsed pe = parse_pe(bytes.data(), bytes.size());
        if (!passes_pe_gate(bytes.data(), bytes.size())) continue;
        std::vector<float> f(NUM_FEATURES, NAN);
        assemble_features(bytes.data(), bytes.size(), pe, f.data());
        for (size_t i = 0; i < NUM_FEATURES; ++i) ASSERT_TRUE(std::isfinite(f[i])) << "feature " << i;
    }
}

TEST(FuzzCorpus, StringSeedsGiveFiniteFeatures) {
    const std::vector<fs::path> files = seed_files("fuzz_strings");
    ASSERT_FALSE(files.empty()) << "no seeds under " << seeds_dir("fuzz_strings");
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<unsigned char> bytes = read_file(path);
        float out[STRINGS_SLICE];
        for (float& v : out) v = NAN;
        extract_strings(bytes.data(), bytes.size(), out);
        for (int i = 0; i < STRINGS_SLICE; ++i) ASSERT_TRUE(std::isfinite(out[i])) << "feature " << i;
    }
}
