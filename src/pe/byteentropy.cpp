// Byte-entropy histogram: for each window of 2048 bytes (step 1024), the
// entropy of its coarse byte values (the high four bits) picks a row, and the
// window's coarse counts are added to that row. A file under 2048 bytes is
// one block of its own length.
//
// Successive windows share a 1 KiB half-block, so each half-block is counted
// once and a window's counts are the sum of its two halves: one pass over
// the file, nothing allocated.
#include <algorithm>
#include <cmath>

#include "byte_reader.h"
#include "features.h"

namespace {

constexpr uint64_t WINDOW = 2048;
constexpr uint64_t STEP = 1024;
constexpr int COARSE_VALUES = 16;
constexpr int ENTROPY_BINS = 16;

using CoarseCounts = uint32_t[COARSE_VALUES];

// Four interleaved lanes, so that a block of one repeated value does not
// make every increment wait for the previous one.
void count_coarse(ByteView block, CoarseCounts& counts) {
    constexpr int LANES = 4;
    uint32_t lanes[LANES][COARSE_VALUES] = {};
    for (uint64_t i = 0; i < block.size; ++i) ++lanes[i % LANES][block.data[i] >> 4];
    for (int k = 0; k < COARSE_VALUES; ++k) counts[k] = lanes[0][k] + lanes[1][k] + lanes[2][k] + lanes[3][k];
}

// Adds one block's counts to the row of its entropy. The entropy is summed
// in ascending coarse order with log2 of count / length, exactly so: any
// rewriting (log2(count) - 11, say) can move a window across a row border.
void add_block(const CoarseCounts& counts, uint64_t length,
               double (&matrix)[ENTROPY_BINS][COARSE_VALUES]) {
    const double l = static_cast<double>(length);
    double h = 0.0;
    for (int k = 0; k < COARSE_VALUES; ++k) {
        if (counts[k] == 0) continue;
        const double p = static_cast<double>(counts[k]) / l;
        h = h - p * std::log2(p);
    }
    // 4 * h is at most 16, reached only by a perfectly even block.
    int32_t bin = static_cast<int32_t>(4.0 * h);
    bin = std::min(std::max(bin, 0), ENTROPY_BINS - 1);
    for (int k = 0; k < COARSE_VALUES; ++k) matrix[bin][k] += static_cast<double>(counts[k]);
}

}  // namespace

void extract_byteentropy(const unsigned char* bytes, uint64_t size, float* out) {
    std::fill(out, out + BYTEENTROPY_SLICE, 0.0f);
    if (size == 0) return;
    const ByteView data(bytes, size);

    double matrix[ENTROPY_BINS][COARSE_VALUES] = {};
    CoarseCounts window;
    if (size < WINDOW) {
        count_coarse(data, window);
        add_block(window, size, matrix);
    } else {
        // Windows start at 0, 1024, ... while they fit; the bytes after the
        // last whole window are not counted.
        const uint64_t windows = (size - WINDOW) / STEP + 1;
        CoarseCounts first_half, second_half;
        count_coarse(data.slice(0, STEP), first_half);
        for (uint64_t w = 0; w < windows; ++w) {
            count_coarse(data.slice((w + 1) * STEP, STEP), second_half);
            for (int k = 0; k < COARSE_VALUES; ++k) window[k] = first_half[k] + second_half[k];
            add_block(window, WINDOW, matrix);
            std::copy(second_half, second_half + COARSE_VALUES, first_half);
        }
    }

    double total = 0.0;
    for (int row = 0; row < ENTROPY_BINS; ++row)
        for (int k = 0; k < COARSE_VALUES; ++k) total += matrix[row][k];
    if (total <= 0.0) return;
    for (int row = 0; row < ENTROPY_BINS; ++row)
        for (int k = 0; k < COARSE_VALUES; ++k)
            out[COARSE_VALUES * row + k] = static_cast<float>(matrix[row][k] / total);
}
