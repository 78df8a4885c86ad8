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
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "byte_reader.h"
#include "features.h"
#include "range_counts.h"

namespace {

constexpr uint64_t WINDOW = 2048;
constexpr uint64_t STEP = 1024;
constexpr int COARSE_VALUES = 16;
constexpr int ENTROPY_BINS = 16;

using CoarseCounts = uint32_t[COARSE_VALUES];

// Byte counts of the file while its half-blocks are counted: 32 bits per
// value, moved into the 64-bit totals before they could overflow.
struct RunningCounts {
    alignas(16) uint32_t counts[256] = {};
    uint64_t blocks = 0;

    // A block adds at most 1024 to a counter.
    static constexpr uint64_t FLUSH_EVERY = uint64_t{1} << 20;

    void flush_into(ByteCounts& totals) {
        for (int b = 0; b < 256; ++b) totals[b] += counts[b];
        std::fill(counts, counts + 256, 0u);
        blocks = 0;
    }
};

// Counts one half-block (at most 1 KiB): its coarse counts, and its byte
// counts added to the running counts of the file. Four interleaved lanes, so
// that a block of one repeated value does not make every increment wait for
// the previous one; 16 bits per counter hold any count of a 1 KiB block.
void count_half_block(ByteView block, CoarseCounts& coarse, RunningCounts& running, ByteCounts& totals,
                      HalfBlockCounter* counter) {
    constexpr int LANES = 4;
    alignas(16) uint16_t lanes[LANES][256] = {};
    if (counter != nullptr && block.size == STEP)
        counter->count(block.data, block.size, lanes);
    else
        count_into_lanes(block.data, block.size, lanes);

    // Folding the lanes costs a quarter of the counting when done one value
    // at a time: eight values per step instead.
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    for (int k = 0; k < COARSE_VALUES; ++k) {
        __m128i coarse_sum = zero;
        for (int half = 0; half < 2; ++half) {
            const int b = 16 * k + 8 * half;
            __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(&lanes[0][b]));
            t = _mm_add_epi16(t, _mm_load_si128(reinterpret_cast<const __m128i*>(&lanes[1][b])));
            t = _mm_add_epi16(t, _mm_load_si128(reinterpret_cast<const __m128i*>(&lanes[2][b])));
            t = _mm_add_epi16(t, _mm_load_si128(reinterpret_cast<const __m128i*>(&lanes[3][b])));
            __m128i* run = reinterpret_cast<__m128i*>(&running.counts[b]);
            _mm_store_si128(run, _mm_add_epi32(_mm_load_si128(run), _mm_unpacklo_epi16(t, zero)));
            _mm_store_si128(run + 1, _mm_add_epi32(_mm_load_si128(run + 1), _mm_unpackhi_epi16(t, zero)));
            // Pairs summed into 32 bits; a count is at most 1024, so the
            // signed multiply-add cannot overflow.
            coarse_sum = _mm_add_epi32(coarse_sum, _mm_madd_epi16(t, ones));
        }
        coarse_sum = _mm_add_epi32(coarse_sum, _mm_shuffle_epi32(coarse_sum, 0x4E));
        coarse_sum = _mm_add_epi32(coarse_sum, _mm_shuffle_epi32(coarse_sum, 0xB1));
        coarse[k] = static_cast<uint32_t>(_mm_cvtsi128_si32(coarse_sum));
    }
#else
    std::fill(coarse, coarse + COARSE_VALUES, 0u);
    for (int b = 0; b < 256; ++b) {
        const uint32_t c = static_cast<uint32_t>(lanes[0][b]) + lanes[1][b] + lanes[2][b] + lanes[3][b];
        running.counts[b] += c;
        coarse[b >> 4] += c;
    }
#endif
    if (++running.blocks == RunningCounts::FLUSH_EVERY) running.flush_into(totals);
}

void fold_coarse(const ByteCounts& counts, CoarseCounts& coarse) {
    std::fill(coarse, coarse + COARSE_VALUES, 0u);
    for (int b = 0; b < 256; ++b) coarse[b >> 4] += static_cast<uint32_t>(counts[b]);
}

// One term p * log2(p), p = count / length, exactly as the entropy sum
// takes it.
double entropy_term(uint32_t count, double length) {
    const double p = static_cast<double>(count) / length;
    return p * std::log2(p);
}

// The terms of a whole window for every count 1 to 2048, computed once by
// the same expression: the same doubles, without 16 log2 calls per KiB.
struct WindowTerms {
    double term[WINDOW + 1];
    WindowTerms() {
        term[0] = 0.0;
        for (uint32_t c = 1; c <= WINDOW; ++c) term[c] = entropy_term(c, static_cast<double>(WINDOW));
    }
};

const WindowTerms& window_terms() {
    static const WindowTerms terms;
    return terms;
}

// Adds one block's counts to the row of its entropy. The entropy is summed
// in ascending coarse order with log2 of count / length, exactly so: any
// rewriting (log2(count) - 11, say) can move a window across a row border.
void add_block(const CoarseCounts& counts, uint64_t length,
               double (&matrix)[ENTROPY_BINS][COARSE_VALUES]) {
    const double l = static_cast<double>(length);
    const WindowTerms* terms = length == WINDOW ? &window_terms() : nullptr;
    double h = 0.0;
    for (int k = 0; k < COARSE_VALUES; ++k) {
        if (counts[k] == 0) continue;
        h = h - (terms != nullptr ? terms->term[counts[k]] : entropy_term(counts[k], l));
    }
    // 4 * h is at most 16, reached only by a perfectly even block.
    int32_t bin = static_cast<int32_t>(4.0 * h);
    bin = std::min(std::max(bin, 0), ENTROPY_BINS - 1);
    for (int k = 0; k < COARSE_VALUES; ++k) matrix[bin][k] += static_cast<double>(counts[k]);
}

}  // namespace

void extract_byteentropy_counting(const unsigned char* bytes, uint64_t size, float* out, ByteCounts& counts,
                                  RangeCounts* ranges, HalfBlockCounter* counter) {
    std::fill(out, out + BYTEENTROPY_SLICE, 0.0f);
    std::fill(counts, counts + 256, uint64_t{0});
    const ByteView data(bytes, size);
    if (size < WINDOW && ranges != nullptr) ranges->count_directly(data);
    if (size == 0) return;

    double matrix[ENTROPY_BINS][COARSE_VALUES] = {};
    CoarseCounts window;
    if (size < WINDOW) {
        count_bytes(bytes, size, counts);
        fold_coarse(counts, window);
        add_block(window, size, matrix);
    } else {
        // Windows start at 0, 1024, ... while they fit, so every whole
        // half-block belongs to one or two windows; the bytes after the last
        // whole window are counted for the file only. The ranges asked for
        // take the running counts at the half-block borders they need.
        const uint64_t half_blocks = size / STEP;
        if (ranges != nullptr) ranges->plan(data, STEP);
        uint64_t next_border = ranges != nullptr ? ranges->next_border() : RangeCounts::NO_BORDER;
        RunningCounts running;
        CoarseCounts first_half, second_half;
        count_half_block(data.slice(0, STEP), first_half, running, counts, counter);
        for (uint64_t h = 1; h <= half_blocks; ++h) {
            if (h == next_border) {
                ranges->at_border(counts, running.counts);
                next_border = ranges->next_border();
            }
            if (h == half_blocks) break;
            count_half_block(data.slice(h * STEP, STEP), second_half, running, counts, counter);
            for (int k = 0; k < COARSE_VALUES; ++k) window[k] = first_half[k] + second_half[k];
            add_block(window, WINDOW, matrix);
            std::copy(second_half, second_half + COARSE_VALUES, first_half);
        }
        const ByteView tail = data.slice(half_blocks * STEP, size - half_blocks * STEP);
        count_half_block(tail, second_half, running, counts, nullptr);
        running.flush_into(counts);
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
