/*
 * Checks the general and byte-histogram feature groups against values counted by hand. The first
 * seven columns hold size, entropy, the parse's valid flag and the first four bytes, and the 256
 * byte shares follow. Tests either call extract_general and extract_histogram on a 7 + 256 array,
 * or build the whole vector through assembled(), which fills it with NaN first. Judging by the
 * expectations, mz_file(n) gives n bytes of 'M', 'Z' and then zeros.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/feature_groups.h"
#include "engine_test_util.h"

namespace {

// A default PEParsed is not valid, so callers of this helper test the path the scan takes for a
// file that did not parse.
std::vector<float> assembled(const std::vector<unsigned char>& bytes, const PEParsed& pe) {
    // Start from garbage so that a slice left unwritten shows up.
    std::vector<float> f(NUM_FEATURES, std::numeric_limits<float>::quiet_NaN());
    assemble_features(bytes.data(), bytes.size(), pe, f.data());
    return f;
}

// 64 bytes is the smallest size the scan gate lets through.
TEST(GeneralGroup, SmallestJudgedFile) {
    const std::vector<unsigned char> bytes = mz_file(64);
    const std::vector<float> f = assembled(bytes, PEParsed());

    EXPECT_EQ(f[0], 64.0f);
    // 62 zeros, one 'M', one 'Z': -(62/64 log2(62/64) + 2/64 log2(1/64)).
    const double p = 62.0 / 64.0, q = 1.0 / 64.0;
    // This works out to about 0.232 bits. EXPECT_EQ needs the float to match exactly, so the
    // implementation has to sum in double and round once, as this line does.
    EXPECT_EQ(f[1], static_cast<float>(-(p * std::log2(p)) - q * std::log2(q) - q * std::log2(q)));
    EXPECT_EQ(f[2], 0.0f);
    EXPECT_EQ(f[3], 77.0f);
    EXPECT_EQ(f[4], 90.0f);
    EXPECT_EQ(f[5], 0.0f);
    EXPECT_EQ(f[6], 0.0f);
    for (size_t b = 0; b < 256; ++b) {
        const float expected = b == 0 ? 0.96875f : (b == 'M' || b == 'Z') ? 0.015625f : 0.0f;
        EXPECT_EQ(f[FEATURE_HISTOGRAM + b], expected) << "byte " << b;
    }
    // 84 - 'M' and 97 - 'Z' both give 7, so the histogram starts right after the seven general
    // columns, as the f + 7 offsets below assume.
    EXPECT_EQ(FEATURE_HISTOGRAM + 'M', 84);
    EXPECT_EQ(FEATURE_HISTOGRAM + 'Z', 97);
}

TEST(GeneralGroup, HandCountedFile) {
    // 'M' 'Z' 0x90 0x00, then 0x03 0x00 0x00 0x00 and 0xFF x 8: 16 bytes.
    std::vector<unsigned char> bytes = {'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00, 0x00};
    bytes.insert(bytes.end(), 8, 0xFF);
    // The general group is laid out first, then the histogram, the same as the head of the
    // assembled vector.
    float f[7 + 256];
    extract_general(bytes.data(), bytes.size(), PEParsed(), f);
    extract_histogram(bytes.data(), bytes.size(), f + 7);

    EXPECT_EQ(f[0], 16.0f);
    // Counts: 0xFF 8, 0x00 4, 'M' 'Z' 0x90 0x03 one each.
    const double expected_entropy = -(0.5 * std::log2(0.5)) - 0.25 * std::log2(0.25) - 4 * (0.0625 * std::log2(0.0625));
    EXPECT_EQ(f[1], static_cast<float>(expected_entropy));
    // The exact 2.0 follows from 8/16 giving 0.5 bits, 4/16 giving 0.5 bits, and four shares of
    // 1/16 giving 0.25 bits each.
    EXPECT_EQ(f[1], 2.0f);  // 0.5 + 0.5 + 4 x 0.25 bits
    EXPECT_EQ(f[3], 77.0f);
    EXPECT_EQ(f[4], 90.0f);
    // 144 is 0x90, the third byte. f[6] is the fourth byte, 0x00.
    EXPECT_EQ(f[5], 144.0f);
    EXPECT_EQ(f[6], 0.0f);
    EXPECT_EQ(f[7 + 0xFF], 0.5f);
    EXPECT_EQ(f[7 + 0x00], 0.25f);
    EXPECT_EQ(f[7 + 0x90], 0.0625f);
    EXPECT_EQ(f[7 + 0x03], 0.0625f);
    EXPECT_EQ(f[7 + 0x01], 0.0f);
}

TEST(GeneralGroup, SharesAreRoundedOnceFromDouble) {
    // Three bytes of one value in seven: 3/7 rounded to float directly.
    std::vector<unsigned char> bytes = {'M', 'Z', 7, 7, 7, 1, 2};
    float h[256];
    extract_histogram(bytes.data(), bytes.size(), h);
    // The expected share is the double quotient converted to float, so the histogram has to
    // produce exactly that value.
    EXPECT_EQ(h[7], static_cast<float>(3.0 / 7.0));
    EXPECT_EQ(h['M'], static_cast<float>(1.0 / 7.0));
}

TEST(GeneralGroup, ValidFlagFollowsTheParse) {
    const std::vector<unsigned char> bytes = mz_file(64);
    PEParsed pe;
    pe.valid = true;
    float f[7];
    extract_general(bytes.data(), bytes.size(), pe, f);
    // The flag copies pe.valid even though these bytes are only 'MZ' and zeros, so extract_general
    // does not check the image again.
    EXPECT_EQ(f[2], 1.0f);
}

TEST(GeneralGroup, SizeAboveTwoToTheTwentyFourIsRoundedToFloat) {
    std::vector<unsigned char> bytes = mz_file(16777217);
    float f[7];
    extract_general(bytes.data(), bytes.size(), PEParsed(), f);
    // 16777217 is 2^24 + 1, which float cannot hold. Round-to-nearest-even brings it to 2^24.
    EXPECT_EQ(f[0], 16777216.0f);
    const double n = 16777217.0, p = 16777215.0 / n, q = 1.0 / n;
    EXPECT_EQ(f[1], static_cast<float>(-(p * std::log2(p)) - q * std::log2(q) - q * std::log2(q)));
}

// Inputs the scan never passes (it gates on 64 bytes), as a fuzzer would:
// nothing is read past the buffer and every value stays finite.
TEST(GeneralGroup, InputsShorterThanTheGate) {
    const unsigned char mz[2] = {'M', 'Z'};
    float f[7 + 256];
    extract_general(mz, 2, PEParsed(), f);
    extract_histogram(mz, 2, f + 7);
    EXPECT_EQ(f[0], 2.0f);
    EXPECT_EQ(f[3], 77.0f);
    EXPECT_EQ(f[4], 90.0f);
    EXPECT_EQ(f[5], 0.0f);
    EXPECT_EQ(f[6], 0.0f);
    EXPECT_EQ(f[7 + 'M'], 0.5f);

    // The array still holds the two-byte results, so every value reading 0 shows that an empty
    // input overwrites the whole slice. That includes the entropy, with no division by a zero
    // length.
    extract_general(mz, 0, PEParsed(), f);
    extract_histogram(mz, 0, f + 7);
    for (float v : f) EXPECT_EQ(v, 0.0f);
}

TEST(Assembly, EveryValueWrittenAndValidOnlyGroupsZeroWhenNotValid) {
    std::vector<unsigned char> bytes = mz_file(300);
    // i * 31 cut to a byte runs through all 256 values because 31 is odd, so many shares are
    // nonzero and none is NaN.
    for (size_t i = 2; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 31);
    const std::vector<float> f = assembled(bytes, PEParsed());
    for (size_t i = 0; i < NUM_FEATURES; ++i) ASSERT_TRUE(std::isfinite(f[i])) << "index " << i;

    // These groups are expected to be all zeros when the parse is not valid.
    const FeatureGroup valid_only[] = {FeatureGroup::Header, FeatureGroup::Imports,
                                       FeatureGroup::Exports, FeatureGroup::DataDirectories,
                                       FeatureGroup::Authenticode, FeatureGroup::Warnings};
    for (const FeatureGroupWidth& g : FEATURE_GROUPS) {
        bool only_when_valid = false;
        for (FeatureGroup v : valid_only) only_when_valid = only_when_valid || v == g.group;
        // The section group is always called but has nothing to describe
        // without a valid image.
        if (!only_when_valid && g.group != FeatureGroup::Section) continue;
        const int first = feature_offset(g.group);
        for (int i = first; i < first + g.count; ++i)
            EXPECT_EQ(f[static_cast<size_t>(i)], 0.0f) << g.name << " index " << i;
    }
    EXPECT_EQ(f[0], 300.0f);
    double sum = 0.0;
    for (size_t b = 0; b < 256; ++b) sum += f[FEATURE_HISTOGRAM + b];
    // Each share is rounded to float on its own, so the sum only comes to 1 within a tolerance.
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST(Assembly, BytesAfterTheFourthDoNotChangeTheHeadBytes) {
    std::vector<unsigned char> a = mz_file(128), b = mz_file(128);
    a[2] = b[2] = 0x90;
    a[3] = b[3] = 0x01;
    b[4] = 0xAA;
    b[100] = 0x55;
    const std::vector<float> fa = assembled(a, PEParsed()), fb = assembled(b, PEParsed());
    // Only bytes 0 to 3 feed columns 3 to 6, so changing bytes 4 and 100 must leave them equal.
    for (size_t i = 3; i <= 6; ++i) EXPECT_EQ(fa[i], fb[i]) << i;
    EXPECT_EQ(fa[5], 144.0f);
    EXPECT_EQ(fa[6], 1.0f);
}

}  // namespace
