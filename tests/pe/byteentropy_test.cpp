#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "byteentropy_reference.h"
#include "pe/features.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::vector<float> byteentropy_of(const Bytes& bytes) {
    std::vector<float> out(BYTEENTROPY_SLICE, -1.0f);
    extract_byteentropy(bytes.data(), bytes.size(), out.data());
    return out;
}

// Bit-for-bit comparison, so that -0.0 / 0.0 or a last-bit difference shows.
void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        uint32_t a, b;
        std::memcpy(&a, &got[i], 4);
        std::memcpy(&b, &want[i], 4);
        ASSERT_EQ(a, b) << what << ": feature " << i << " is " << got[i] << ", expected " << want[i];
    }
}

float cell(const std::vector<float>& f, int row, int column) { return f[static_cast<size_t>(16 * row + column)]; }

TEST(ByteEntropy, EmptyInputIsAllZero) {
    std::vector<float> out(BYTEENTROPY_SLICE, -1.0f);
    extract_byteentropy(nullptr, 0, out.data());
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(ByteEntropy, OneRepeatedValueIsRowZero) {
    for (size_t size : {64u, 2047u, 2048u, 5000u}) {
        for (unsigned v : {0x00u, 0x4Du, 0xFFu}) {
            const std::vector<float> f = byteentropy_of(Bytes(size, static_cast<unsigned char>(v)));
            for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(f[i], i == v / 16 ? 1.0f : 0.0f) << size << " " << v << " " << i;
        }
    }
}

TEST(ByteEntropy, ShortFileIsOneBlockOfItsOwnLength) {
    // 64 bytes: 48 of 0x00 and 16 of 0x10 -> H = 0.811..., row 3.
    Bytes b(64, 0x00);
    for (size_t i = 0; i < 16; ++i) b[i] = 0x10;
    const std::vector<float> f = byteentropy_of(b);
    EXPECT_EQ(cell(f, 3, 0), 0.75f);
    EXPECT_EQ(cell(f, 3, 1), 0.25f);

    // 2047 bytes: shares are counts divided by 2047.
    Bytes c(2047, 0x00);
    for (size_t i = 0; i < 1000; ++i) c[i] = 0x20;
    const std::vector<float> g = byteentropy_of(c);
    int row = -1;
    for (int r = 0; r < 16; ++r)
        if (cell(g, r, 2) != 0.0f) row = r;
    ASSERT_EQ(row, 3);  // H just under 1 bit
    EXPECT_EQ(cell(g, row, 2), static_cast<float>(1000.0 / 2047.0));
    EXPECT_EQ(cell(g, row, 0), static_cast<float>(1047.0 / 2047.0));
}

TEST(ByteEntropy, WindowCountFollowsSize) {
    // The tail after the last whole window is never counted: bytes that
    // would make a difference are placed there.
    Bytes b(3071, 0x00);
    for (size_t i = 2048; i < b.size(); ++i) b[i] = 0xF0;
    const std::vector<float> one = byteentropy_of(b);
    EXPECT_EQ(cell(one, 0, 0), 1.0f);  // one window of zeros only

    b.push_back(0xF0);  // 3072 bytes: second window [1024, 3072) is half 0xF0
    const std::vector<float> two = byteentropy_of(b);
    EXPECT_EQ(cell(two, 0, 0), 0.5f);   // first window: 2048 zeros out of 4096 counted
    EXPECT_EQ(cell(two, 4, 0), 0.25f);  // second: H = 1, row 4
    EXPECT_EQ(cell(two, 4, 15), 0.25f);
}

TEST(ByteEntropy, EvenWindowIsClampedIntoLastRow) {
    Bytes b(2048);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>((i % 16) * 16);
    const std::vector<float> f = byteentropy_of(b);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(cell(f, 15, k), 1.0f / 16) << k;
}

TEST(ByteEntropy, WindowEntropyBorders) {
    // Two coarse values, 1024 each: H = 1 exactly, row 4.
    Bytes half(2048, 0x00);
    for (size_t i = 1024; i < 2048; ++i) half[i] = 0x80;
    const std::vector<float> f = byteentropy_of(half);
    EXPECT_EQ(cell(f, 4, 0), 0.5f);
    EXPECT_EQ(cell(f, 4, 8), 0.5f);

    // 2047 of one coarse value and one of another: H < 0.25, row 0.
    Bytes almost(2048, 0x00);
    almost[100] = 0x30;
    const std::vector<float> g = byteentropy_of(almost);
    EXPECT_EQ(cell(g, 0, 0), static_cast<float>(2047.0 / 2048.0));
    EXPECT_EQ(cell(g, 0, 3), static_cast<float>(1.0 / 2048.0));
}

// The half-block sharing must not change a single bit: compare with the
// window-by-window reference on sizes around the window borders and on
// contents that spread windows over many rows.
TEST(ByteEntropy, AgreesWithReferenceBitForBit) {
    std::mt19937 rng(20261214);
    const size_t sizes[] = {1, 2, 15, 63, 64, 65, 1023, 1024, 1025, 2047, 2048, 2049, 3071, 3072, 3073,
                            4095, 4096, 5119, 5120, 10000, 65535, 65536, 100003};
    for (size_t size : sizes) {
        for (int shape = 0; shape < 6; ++shape) {
            Bytes b(size);
            // Shapes: uniform bytes; few coarse values; segments of different
            // spread (so windows land in many rows); single byte values with
            // rare outliers; a ramp; coarse values drawn with a random skew.
            std::uniform_int_distribution<int> byte(0, 255);
            unsigned spread = 1 + static_cast<unsigned>(rng() % 16);
            for (size_t i = 0; i < size; ++i) {
                switch (shape) {
                    case 0: b[i] = static_cast<unsigned char>(byte(rng)); break;
                    case 1: b[i] = static_cast<unsigned char>((rng() % 3) * 0x50 + rng() % 16); break;
                    case 2:
                        if (i % 700 == 0) spread = 1 + static_cast<unsigned>(rng() % 16);
                        b[i] = static_cast<unsigned char>((rng() % spread) * 16);
                        break;
                    case 3: b[i] = (rng() % 500 == 0) ? static_cast<unsigned char>(byte(rng)) : 0x41; break;
                    case 4: b[i] = static_cast<unsigned char>(i / 37); break;
                    default: {
                        const unsigned r = rng() % 1000;
                        b[i] = static_cast<unsigned char>((r < 600 ? 0 : r < 800 ? 1 : r % 16) * 16 + r % 7);
                    }
                }
            }
            expect_same_bits(byteentropy_of(b), reference::byteentropy(b), "random shape");
        }
    }
    // Random sizes and random mixes of the shapes above.
    for (int iter = 0; iter < 200; ++iter) {
        const size_t size = rng() % 40000;
        Bytes b(size);
        const unsigned spread = 1 + static_cast<unsigned>(rng() % 16);
        for (size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>((rng() % spread) * 16 + rng() % 16);
        expect_same_bits(byteentropy_of(b), reference::byteentropy(b), "random size");
    }
}

}  // namespace
