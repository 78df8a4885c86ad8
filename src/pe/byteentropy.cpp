// Byte-entropy histogram: for each window of 2048 bytes (step 1024), the
// entropy of its coarse byte values (the high four bits) picks a row, and the
// window's coarse counts are added to that row. A file under 2048 bytes is
// one block of its own length.
//
// Successive windows share a 1 KiB half-block, so each half-block is counted
// once and a window's counts are the sum of its two halves. The half-blocks
// are counted by full byte value and folded to coarse values, so that the
// same pass also gives the whole file's byte counts, which the general
// group and the byte histogram need: one pass over the file, nothing
// allocated.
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

// Counts one half-block (at most 1 KiB): its coarse counts, and its byte
// counts added to the whole file's. Four interleaved lanes, so that a block
// of one repeated value does not make every increment wait for the previous
// one; 16 bits per counter hold any count of a 1 KiB block.
void count_half_block(ByteView block, CoarseCounts& coarse, ByteCounts& counts) {
    constexpr int LANES = 4;
    uint16_t lanes[LANES][256] = {};
    const unsigned char* p = block.data;
    uint64_t i = 0;
    for (; i + LANES <= block.size; i += LANES) {
        ++lanes[0][p[i]];
        ++lanes[1][p[i + 1]];
        ++lanes[2][p[i + 2]];
        ++lanes[3][p[i + 3]];
    }
    for (; i < block.size; ++i) ++lanes[0][p[i]];
    std::fill(coarse, coarse + COARSE_VALUES, 0u);
    for (int b = 0; b < 256; ++b) {
        const uint32_t c = static_cast<uint32_t>(lanes[0][b]) + lanes[1][b] + lanes[2][b] + lanes[3][b];
        counts[b] += c;
        coarse[b >> 4] += c;
    }
}

void fold_coarse(const ByteCounts& counts, CoarseCounts& coarse) {
    std::fill(coarse, coarse + COARSE_VALUES, 0u);
    for (int b = 0; b < 256; ++b) coarse[b >> 4] += static_cast<uint32_t>(counts[b]);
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

void extract_byteentropy_counting(const unsigned char* bytes, uint64_t size, float* out, ByteCounts& counts) {
    std::fill(out, out + BYTEENTROPY_SLICE, 0.0f);
    std::fill(counts, counts + 256, uint64_t{0});
    if (size == 0) return;
    const ByteView data(bytes, size);

    double matrix[ENTROPY_BINS][COARSE_VALUES] = {};
    CoarseCounts window;
    if (size < WINDOW) {
        count_bytes(bytes, size, counts);
        fold_coarse(counts, window);
        add_block(window, size, matrix);
    } else {
        // Windows start at 0, 1024, ... while they fit, so every whole
        // half-block belongs to one or two windows; the bytes after the last
        // whole window are counted for the file only.
        const uint64_t half_blocks = size / STEP;
        CoarseCounts first_half, second_half;
        count_half_block(data.slice(0, STEP), first_half, counts);
        for (uint64_t h = 1; h < half_blocks; ++h) {
            count_half_block(data.slice(h * STEP, STEP), second_half, counts);
            for (int k = 0; k < COARSE_VALUES; ++k) window[k] = first_half[k] + second_half[k];
            add_block(window, WINDOW, matrix);
            std::copy(second_half, second_half + COARSE_VALUES, first_half);
        }
        const ByteView tail = data.slice(half_blocks * STEP, size - half_blocks * STEP);
        count_half_block(tail, second_half, counts);
    }

    double total = 0.0;
    for (int row = 0; row < ENTROPY_BINS; ++row)
        for (int k = 0; k < COARSE_VALUES; ++k) total += matrix[row][k];
    if (total <= 0.0) return;
    for (int row = 0; row < ENTROPY_BINS; ++row)
        for (int k = 0; k < COARSE_VALUES; ++k)
            out[COARSE_VALUES * row + k] = static_cast<float>(matrix[row][k] / total);
}

void extract_byteentropy(const unsigned char* bytes, uint64_t size, float* out) {
    ByteCounts counts;
    extract_byteentropy_counting(bytes, size, out, counts);
}
