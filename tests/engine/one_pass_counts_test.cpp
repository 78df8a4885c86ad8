// The general, byte-histogram and byte-entropy groups share one counting
// pass over the file. Their values must be those of the groups computed
// separately and literally: whole-file entropy over 256 counts, a histogram
// of 1.0 added per byte in doubles, byte entropy window by window. Checked
// bit for bit on crafted buffers around every block border and on real PE
// files when the machine has them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/feature_groups.h"
#include "engine_test_util.h"
#include "pe/byteentropy_reference.h"
#include "pe/features.h"

namespace {

namespace ref {

double whole_file_entropy(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return 0.0;
    double counts[256] = {};
    for (unsigned char b : bytes) counts[b] += 1.0;
    double h = 0.0;
    for (int b = 0; b < 256; ++b) {
        if (counts[b] == 0.0) continue;
        const double p = counts[b] / static_cast<double>(bytes.size());
        h = h - p * std::log2(p);
    }
    return h;
}

std::vector<float> histogram(const std::vector<unsigned char>& bytes) {
    double counts[256] = {};
    for (unsigned char b : bytes) counts[b] += 1.0;
    std::vector<float> out(256);
    for (int b = 0; b < 256; ++b) out[b] = static_cast<float>(counts[b] / static_cast<double>(bytes.size()));
    return out;
}

}  // namespace ref

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

void expect_counted_groups_match(const std::vector<unsigned char>& bytes, const std::string& what) {
    std::vector<float> f(NUM_FEATURES, -1.0f);
    assemble_features(bytes.data(), bytes.size(), PEParsed(), f.data());

    EXPECT_EQ(bits(f[1]), bits(static_cast<float>(ref::whole_file_entropy(bytes)))) << what << " entropy";
    const std::vector<float> hist = ref::histogram(bytes);
    const std::vector<float> entropy = reference::byteentropy(bytes);
    for (int b = 0; b < 256; ++b) {
        ASSERT_EQ(bits(f[FEATURE_HISTOGRAM + b]), bits(hist[b])) << what << " histogram " << b;
        ASSERT_EQ(bits(f[FEATURE_BYTEENTROPY + b]), bits(entropy[b])) << what << " byte entropy " << b;
    }

    // The stand-alone groups, which count for themselves, give the same.
    std::vector<float> alone(7 + 256 + 256, -1.0f);
    extract_general(bytes.data(), bytes.size(), PEParsed(), alone.data());
    extract_histogram(bytes.data(), bytes.size(), alone.data() + FEATURE_HISTOGRAM);
    extract_byteentropy(bytes.data(), bytes.size(), alone.data() + FEATURE_BYTEENTROPY);
    for (size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(bits(alone[i]), bits(f[i])) << what << " index " << i;
}

std::vector<unsigned char> noise(size_t size, uint32_t seed) {
    std::vector<unsigned char> bytes(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // Skewed towards low values, so windows land in many entropy rows.
        const unsigned v = x >> 24;
        bytes[i] = static_cast<unsigned char>((i / 700) % 3 == 0 ? v : v % (1u + (i / 300) % 40));
    }
    if (size >= 2) {
        bytes[0] = 'M';
        bytes[1] = 'Z';
    }
    return bytes;
}

TEST(OnePassCounts, BlockBordersAndSizes) {
    const size_t sizes[] = {64,   100,  1023, 1024, 1025, 2047, 2048, 2049, 3071,
                            3072, 3073, 4096, 5000, 8191, 65536, 65537, 300001};
    for (size_t size : sizes) {
        expect_counted_groups_match(noise(size, static_cast<uint32_t>(size)), "noise of " + std::to_string(size));
        expect_counted_groups_match(mz_file(size), "zeros of " + std::to_string(size));
    }
    // One value for a whole half-block: counts up to 1024 in a block.
    std::vector<unsigned char> runs(10 * 1024 + 5, 0xFF);
    runs[0] = 'M';
    runs[1] = 'Z';
    expect_counted_groups_match(runs, "run of 0xFF");
}

TEST(OnePassCounts, RealPeFiles) {
    const std::string dir = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
    std::error_code ec;
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (checked == 40) break;
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 64 || bytes.size() > (8u << 20)) continue;
        expect_counted_groups_match(bytes, entry.path().filename().string());
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no wine PE files under " << dir;
}

}  // namespace
