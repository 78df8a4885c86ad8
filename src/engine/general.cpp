#include "feature_groups.h"
#include "pe/primitives.h"

void extract_general(const unsigned char* bytes, uint64_t n, const PEParsed& pe, float* out) {
    // Sizes above 2^24 lose their low bits here; the model was trained on
    // exactly this rounding.
    out[0] = static_cast<float>(n);
    out[1] = static_cast<float>(calc_entropy(bytes, n));
    out[2] = pe.valid ? 1.0f : 0.0f;
    // Judged files have at least 64 bytes; the guard only keeps callers
    // outside the scan (fuzzers, tools) inside the buffer.
    for (uint64_t k = 0; k < 4; ++k) out[3 + k] = k < n ? static_cast<float>(bytes[k]) : 0.0f;
}

void extract_histogram(const unsigned char* bytes, uint64_t n, float* out) {
    if (n == 0) {
        for (int b = 0; b < 256; ++b) out[b] = 0.0f;
        return;
    }
    // Four interleaved counter sets keep consecutive equal bytes from
    // stalling on the same counter; the sums are exact integers either way.
    uint64_t counts[4][256] = {{0}};
    uint64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][bytes[i]];
        ++counts[1][bytes[i + 1]];
        ++counts[2][bytes[i + 2]];
        ++counts[3][bytes[i + 3]];
    }
    for (; i < n; ++i) ++counts[0][bytes[i]];

    const double total = static_cast<double>(n);
    for (int b = 0; b < 256; ++b) {
        const uint64_t c = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
        out[b] = static_cast<float>(static_cast<double>(c) / total);
    }
}
