#include "engine/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/feature_groups.h"
#include "engine_test_util.h"

namespace {

std::string hash_text(const std::string& s) {
    return sha256_compute(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

struct Sha256Case {
    const char* name;
    std::string message;
    const char* digest;
};

TEST(Sha256, MatchesPublishedDigests) {
    const Sha256Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"one million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Sha256Case& c : cases) {
        EXPECT_EQ(hash_text(c.message), c.digest) << c.name;
        // The portable code is what a CPU without SHA instructions runs:
        // checked against the published values on every machine.
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.message.data());
        EXPECT_EQ(sha256_compute_with(bytes, c.message.size(), Sha256Path::Portable), c.digest) << c.name;
        EXPECT_EQ(sha256_compute_with(bytes, c.message.size(), Sha256Path::ShaExtensions), c.digest) << c.name;
    }
}

// Lengths on either side of the point where the padding needs another block.
TEST(Sha256, PaddingBoundaries) {
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const auto& c : cases) EXPECT_EQ(hash_text(std::string(c.length, 'a')), c.digest) << c.length << " bytes";
}

TEST(Sha256, TextIsLowerCaseHexWithLeadingZerosKept) {
    for (int len = 0; len < 300; len += 7) {
        const std::string d = hash_text(std::string(static_cast<size_t>(len), static_cast<char>(len)));
        ASSERT_EQ(d.size(), 64u);
        for (char ch : d) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << d;
    }
    // Words three and five of the 896-bit digest start with a zero digit,
    // which must be kept.
    const std::string d = hash_text(
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu");
    EXPECT_EQ(d.substr(16, 8), "036ce59e");
    EXPECT_EQ(d.substr(32, 8), "0b249b11");
}

TEST(Sha256, MultiMegabyteBufferMatchesSha256sum) {
#ifdef _WIN32
    GTEST_SKIP() << "the reference tool is coreutils' sha256sum";
#endif
    // 5 MiB and an odd tail, so the final partial block is not aligned.
    std::vector<unsigned char> data(5 * 1024 * 1024 + 37);
    uint32_t x = 0x12345678u;
    for (unsigned char& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    TempDir dir;
    const std::string path = dir.write("big.bin", data);
    const std::string reference = run_command_first_word("sha256sum '" + path + "'");
    ASSERT_EQ(reference.size(), 64u) << "sha256sum did not run";
    EXPECT_EQ(sha256_compute(data.data(), data.size()), reference);
}

// The SHA-instruction code against the portable code: every length up to
// ten blocks (each padding case, one and two final blocks), longer buffers
// with odd tails, and starts that are not 16-byte aligned.
TEST(Sha256, InstructionPathMatchesPortablePath) {
    if (!sha256_has_sha_extensions()) GTEST_SKIP() << "this CPU has no SHA extensions";
    std::vector<unsigned char> data(70000 + 16);
    uint32_t x = 0x9e3779b9u;
    for (unsigned char& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    std::vector<size_t> lengths;
    for (size_t len = 0; len <= 640; ++len) lengths.push_back(len);
    for (size_t len = 641; len < 70000; len = len * 3 / 2 + 13) lengths.push_back(len);
    lengths.push_back(70000);
    for (size_t len : lengths) {
        for (size_t start : {size_t(0), size_t(1), size_t(7), size_t(13)}) {
            const unsigned char* p = data.data() + start;
            ASSERT_EQ(sha256_compute_with(p, len, Sha256Path::ShaExtensions),
                      sha256_compute_with(p, len, Sha256Path::Portable))
                << len << " bytes from offset " << start;
        }
    }
    // A buffer of one repeated value, and all 0xFF: words with the top bit
    // set all through the schedule.
    for (unsigned char v : {0x00, 0xFF, 0x80}) {
        const std::vector<unsigned char> same(4099, v);
        EXPECT_EQ(sha256_compute_with(same.data(), same.size(), Sha256Path::ShaExtensions),
                  sha256_compute_with(same.data(), same.size(), Sha256Path::Portable))
            << int(v);
    }
}

// The scan takes the digest inside the feature pass, half-block by
// half-block: on both compression paths the digest is sha256_compute's and
// the byte-count features are those of the pass without it, for files with
// no whole half-block, with some, and with tails of every kind.
TEST(Sha256, TakenInTheFeaturePass) {
    std::vector<unsigned char> data(3 * 65536 + 100);
    uint32_t x = 12345u;
    for (size_t i = 0; i < data.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        // Runs of zeros among noise: repeated values in the lane counts.
        data[i] = (i / 1500) % 3 == 0 ? 0 : static_cast<unsigned char>(x >> 24);
    }
    const size_t sizes[] = {1, 63, 64, 65, 1023, 1024, 1025, 2047, 2048, 2049, 2111, 3072, 65536, 65537, 3 * 65536 + 100};
    for (Sha256Path path : {Sha256Path::Portable, Sha256Path::ShaExtensions}) {
        for (size_t n : sizes) {
            const std::string what = std::to_string(n) + " bytes, " +
                                     (path == Sha256Path::Portable ? "portable" : "SHA instructions");
            std::vector<float> plain(NUM_FEATURES), fused(NUM_FEATURES);
            assemble_features(data.data(), n, PEParsed(), plain.data());
            Sha256Counter digest(path);
            assemble_features(data.data(), n, PEParsed(), fused.data(), &digest);
            EXPECT_EQ(digest.finish(data.data(), n), sha256_compute_with(data.data(), n, Sha256Path::Portable)) << what;
            ASSERT_EQ(std::memcmp(plain.data(), fused.data(), sizeof(float) * NUM_FEATURES), 0) << what;
        }
    }
}

}  // namespace
