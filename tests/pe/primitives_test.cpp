/*
 * Checks the hashing and entropy primitives against fixed values: calc_entropy on known byte
 * distributions, murmurhash3_x86_32 on reference strings, the magnitude of the one hash that does
 * not fit int32, FeatureHasher's bucket and sign rules, and ASCII-only lowercasing. From these
 * tests, FeatureHasher puts a string in bucket hash_magnitude(signed_hash) mod its size, and when
 * signed it adds -1 instead of +1 for a negative hash.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pe/primitives.h"

namespace {

// Hashes the string's bytes with seed 0, passing the length as an int32.
uint32_t mm(const std::string& s) { return murmurhash3_x86_32(s.data(), static_cast<int32_t>(s.size()), 0); }

TEST(CalcEntropy, KnownDistributions) {
    EXPECT_EQ(calc_entropy(nullptr, 0), 0.0);
    std::vector<unsigned char> same(1000, 0x41);
    EXPECT_EQ(calc_entropy(same.data(), same.size()), 0.0);
    std::vector<unsigned char> all(256);
    for (size_t i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    // Each of 256 values once: log2(256) = 8 bits.
    EXPECT_EQ(calc_entropy(all.data(), all.size()), 8.0);
    std::vector<unsigned char> two = {1, 2, 1, 2, 2, 1};
    // Two values, three times each: exactly 1 bit. The check uses exact equality, so the result
    // must come out with no rounding error.
    EXPECT_EQ(calc_entropy(two.data(), two.size()), 1.0);
}

// Reference values of the published MurmurHash3_x86_32 with seed 0.
TEST(Murmur3, PublishedVectors) {
    struct Case { std::string key; uint32_t hash; };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0x3c2569b2u},
        {"ab", 0x9bbfd75fu},
        {"abc", 0xb3dd93fau},
        {"abcd", 0x43ed676au},
        {"hello", 0x248bfa47u},
        {"Hello, world!", 0xc0363e43u},
        {"The quick brown fox jumps over the lazy dog", 0x2e4ff723u},
    };
    for (const Case& c : cases) EXPECT_EQ(mm(c.key), c.hash) << c.key;
}

TEST(Murmur3, MagnitudeOfMostNegativeHash) {
    // 2^31 comes back as unsigned; negating INT32_MIN as an int32 would overflow.
    EXPECT_EQ(hash_magnitude(INT32_MIN), 2147483648u);
    EXPECT_EQ(hash_magnitude(-5), 5u);
    EXPECT_EQ(hash_magnitude(7), 7u);
}

// "1b0chg" was found by brute force over short keys: its hash is 0x80000000,
// the one value whose magnitude does not fit a signed 32-bit int.
TEST(Murmur3, KeyHashingToMostNegative) {
    const std::string key = "1b0chg";
    EXPECT_EQ(mm(key), 0x80000000u);
    EXPECT_EQ(signed_hash(key), INT32_MIN);
    EXPECT_EQ(hash_magnitude(signed_hash(key)), 2147483648u);
    const FeatureHasher signed_fifty{50, true};
    const std::vector<float> fifty = signed_fifty.transform_strings({key});
    // 2^31 mod 50 = 48 and 2^31 mod 10 = 8. The signed hashers subtract 1 in that bucket; the
    // unsigned one adds 1.
    EXPECT_EQ(fifty[48], -1.0f);
    const FeatureHasher signed_ten{10, true};
    const std::vector<float> ten = signed_ten.transform_strings({key});
    EXPECT_EQ(ten[8], -1.0f);
    const FeatureHasher unsigned_ten{10, false};
    EXPECT_EQ(unsigned_ten.transform_strings({key})[8], 1.0f);
}

TEST(FeatureHasher, EmptyListAndEmptyString) {
    FeatureHasher fh{50, true};
    // An empty list still gives a zero vector of the full length.
    std::vector<float> zero = fh.transform_strings({});
    ASSERT_EQ(zero.size(), 50u);
    for (float v : zero) EXPECT_EQ(v, 0.0f);
    // The empty string hashes to 0: bucket 0, always +1.
    std::vector<float> r = fh.transform_strings({"", ""});
    EXPECT_EQ(r[0], 2.0f);
}

TEST(FeatureHasher, SignFollowsHash) {
    FeatureHasher signed_fh{10, true};
    FeatureHasher unsigned_fh{10, false};
    for (const std::string s : {"a", "abc", "hello", ".text", "upx0"}) {
        const int32_t h = signed_hash(s);
        const size_t bucket = hash_magnitude(h) % 10u;
        EXPECT_EQ(signed_fh.transform_strings({s})[bucket], h < 0 ? -1.0f : 1.0f) << s;
        // Unsigned: two copies add +1 twice, whatever the sign of the hash.
        EXPECT_EQ(unsigned_fh.transform_strings({s, s})[bucket], 2.0f) << s;
    }
}

TEST(ToLowerStr, OnlyAsciiLettersChange) {
    // '@' and '[' sit just outside A..Z and '`' just before a; bytes 0x80 and above must pass
    // through unchanged.
    std::string in = "AbZ@[`\x80\xC4\xFF";
    std::string out = tolower_str(in);
    EXPECT_EQ(out, std::string("abz@[`\x80\xC4\xFF"));
}

}  // namespace
