// Slow, literal model of the byte-entropy histogram; the fast extractor must
// agree with it bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace reference {

// The histogram computed window by window as written: every window counted
// from scratch, doubles throughout, nothing shared between windows.
inline std::vector<float> byteentropy(const std::vector<unsigned char>& bytes) {
    std::vector<float> out(256, 0.0f);
    const uint64_t size = bytes.size();
    if (size == 0) return out;
    double matrix[16][16] = {};
    auto add_block = [&](uint64_t offset, uint64_t length) {
        double count[16] = {};
        for (uint64_t i = offset; i < offset + length; ++i) count[bytes[i] / 16] += 1.0;
        double h = 0.0;
        for (int k = 0; k < 16; ++k) {
            if (count[k] == 0.0) continue;
            const double p = count[k] / static_cast<double>(length);
            h = h - p * std::log2(p);
        }
        int32_t bin = static_cast<int32_t>(4.0 * h);
        if (bin < 0) bin = 0;
        if (bin > 15) bin = 15;
        for (int k = 0; k < 16; ++k) matrix[bin][k] += count[k];
    };
    if (size < 2048) {
        add_block(0, size);
    } else {
        for (uint64_t offset = 0; offset + 2048 <= size; offset += 1024) add_block(offset, 2048);
    }
    double total = 0.0;
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 16; ++k) total += matrix[r][k];
    if (total > 0.0)
        for (size_t i = 0; i < 256; ++i) out[i] = static_cast<float>(matrix[i / 16][i % 16] / total);
    return out;
}

}  // namespace reference
