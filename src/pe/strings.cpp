// Printable-string features: counts, lengths, character distribution and
// entropy of the strings of a file, and how many strings match each row of
// STRING_PATTERNS.
//
// A string is a maximal run of bytes 0x20 to 0x7F (DEL included) of at
// least 5 bytes. The runs are handled as they are found, straight from the
// file buffer: a text-like file can hold tens of millions of strings, and
// none of the statistics needs more than running sums.
#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "byte_reader.h"
#include "features.h"
#include "string_match.h"

namespace {

constexpr unsigned char FIRST_STRING_BYTE = 0x20;  // space
constexpr unsigned char LAST_STRING_BYTE = 0x7F;   // DEL
constexpr int STRING_BYTE_VALUES = LAST_STRING_BYTE - FIRST_STRING_BYTE + 1;  // 96
constexpr uint64_t MIN_STRING_LENGTH = 5;

constexpr int OUT_COUNT = 0;
constexpr int OUT_MEAN_LENGTH = 1;
constexpr int OUT_TOTAL = 2;
constexpr int OUT_DISTRIBUTION = 3;
constexpr int OUT_ENTROPY = OUT_DISTRIBUTION + STRING_BYTE_VALUES;  // 99
constexpr int OUT_PATTERNS = OUT_ENTROPY + 1;                       // 100
static_assert(OUT_PATTERNS + static_cast<int>(STRING_PATTERN_COUNT) == STRINGS_SLICE,
              "string slice layout");

bool is_string_byte(unsigned char c) { return c >= FIRST_STRING_BYTE && c <= LAST_STRING_BYTE; }

// Character counts are kept in four interleaved lanes, so that a long run of
// one character does not make every increment wait for the previous one.
// Each lane is indexed by the byte itself (string bytes are below 0x80),
// which saves the subtraction on every byte.
constexpr int LANES = 4;
constexpr int LANE_SIZE = LAST_STRING_BYTE + 1;

struct StringTotals {
    uint64_t count = 0;
    double length_sum = 0.0;  // summed in file order, as the mean is defined
    uint64_t bins[LANES][LANE_SIZE] = {};
    uint64_t pattern_counts[STRING_PATTERN_COUNT] = {0};
};

void add_string(ByteView s, StringTotals& totals) {
    ++totals.count;
    totals.length_sum += static_cast<double>(s.size);
    const unsigned char* p = s.data;
    uint64_t i = 0;
    for (; i + LANES <= s.size; i += LANES) {
        ++totals.bins[0][p[i]];
        ++totals.bins[1][p[i + 1]];
        ++totals.bins[2][p[i + 2]];
        ++totals.bins[3][p[i + 3]];
    }
    // The zero to three bytes left, without a loop whose length changes
    // from string to string: the last four bytes, each counted only when
    // the steps above did not count it.
    if (s.size >= LANES) {
        const uint64_t last = s.size - LANES;
        for (uint64_t k = 0; k < LANES; ++k) totals.bins[k][p[last + k]] += last + k >= i ? 1 : 0;
    } else {
        for (; i < s.size; ++i) ++totals.bins[0][p[i]];
    }

    const PatternMask found = match_string_patterns(s);
    for (int w = 0; w < 2; ++w) {
        uint64_t bits = found.words[w];
        while (bits != 0) {
            const int bit = __builtin_ctzll(bits);
            bits &= bits - 1;
            ++totals.pattern_counts[64 * w + bit];
        }
    }
}

// One bit per byte of data[base, base + 64): set for a string byte. Bits
// for positions at or past the end stay clear, which ends a run there.
uint64_t string_byte_mask(ByteView data, uint64_t base) {
    uint64_t mask = 0;
#if defined(__SSE2__)
    if (data.contains(base, 64)) {
        // As a signed byte, a string byte is exactly one above 0x1F: 0x80 to
        // 0xFF are negative and 0x00 to 0x1F are not above it.
        const __m128i limit = _mm_set1_epi8(0x1F);
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data + base + 16 * k));
            const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, limit)));
            mask |= static_cast<uint64_t>(bits) << (16 * k);
        }
        return mask;
    }
#endif
    const uint64_t end = std::min<uint64_t>(data.size, base + 64);
    for (uint64_t i = base; i < end; ++i)
        if (is_string_byte(data.data[i])) mask |= uint64_t{1} << (i - base);
    return mask;
}

}  // namespace

void extract_strings(const unsigned char* bytes, uint64_t size, float* out) {
    std::fill(out, out + STRINGS_SLICE, 0.0f);
    const ByteView data(bytes, size);

    // Runs are found 64 bytes at a time from a mask of string bytes: a
    // byte-by-byte test mispredicts on nearly every byte of code or
    // compressed data. A second mask marks the bytes that begin five string
    // bytes in a row, so the many shorter runs cost nothing; the first such
    // byte of a run is where it starts. The runs are handled in file order,
    // as found.
    static_assert(MIN_STRING_LENGTH == 5, "the mask of long runs looks five bytes ahead");
    StringTotals totals;
    uint64_t run_start = 0;
    bool in_run = false;
    uint64_t mask = string_byte_mask(data, 0);
    for (uint64_t base = 0; base < data.size; base += 64) {
        const uint64_t next = string_byte_mask(data, base + 64);
        uint64_t long_starts = mask;
        for (int k = 1; k < static_cast<int>(MIN_STRING_LENGTH); ++k)
            long_starts &= (mask >> k) | (next << (64 - k));
        int pos = 0;
        while (pos < 64) {
            if (in_run) {
                const uint64_t rest = ~mask >> pos;
                if (rest == 0) break;
                pos += __builtin_ctzll(rest);
                const uint64_t end = base + static_cast<uint64_t>(pos);
                add_string(data.slice(run_start, end - run_start), totals);
                in_run = false;
            } else {
                const uint64_t rest = long_starts >> pos;
                if (rest == 0) break;
                pos += __builtin_ctzll(rest);
                run_start = base + static_cast<uint64_t>(pos);
                in_run = true;
            }
        }
        mask = next;
    }
    if (in_run) add_string(data.slice(run_start, data.size - run_start), totals);
    if (totals.count == 0) return;

    // Bin counts are whole numbers far below 2^53, so counting in integers
    // gives the same doubles as adding 1.0 per character.
    uint64_t bins[STRING_BYTE_VALUES] = {0};
    for (int k = 0; k < STRING_BYTE_VALUES; ++k)
        for (int lane = 0; lane < LANES; ++lane) bins[k] += totals.bins[lane][FIRST_STRING_BYTE + k];
    double total = 0.0;
    for (uint64_t b : bins) total += static_cast<double>(b);

    double entropy = 0.0;
    for (int k = 0; k < STRING_BYTE_VALUES; ++k) {
        if (bins[k] == 0) continue;
        const double p = static_cast<double>(bins[k]) / total;
        entropy = entropy - p * std::log2(p);
    }

    out[OUT_COUNT] = static_cast<float>(totals.count);
    out[OUT_MEAN_LENGTH] = static_cast<float>(totals.length_sum / static_cast<double>(totals.count));
    out[OUT_TOTAL] = static_cast<float>(total);
    for (int k = 0; k < STRING_BYTE_VALUES; ++k)
        out[OUT_DISTRIBUTION + k] = static_cast<float>(static_cast<double>(bins[k]) / total);
    out[OUT_ENTROPY] = static_cast<float>(entropy);
    for (size_t row = 0; row < STRING_PATTERN_COUNT; ++row)
        out[OUT_PATTERNS + row] = static_cast<float>(totals.pattern_counts[row]);
}
