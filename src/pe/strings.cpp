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
constexpr int LANES = 4;

struct StringTotals {
    uint64_t count = 0;
    double length_sum = 0.0;  // summed in file order, as the mean is defined
    uint64_t bins[LANES][STRING_BYTE_VALUES] = {};
    uint64_t pattern_counts[STRING_PATTERN_COUNT] = {0};
};

void add_string(ByteView s, StringTotals& totals) {
    ++totals.count;
    totals.length_sum += static_cast<double>(s.size);
    for (uint64_t i = 0; i < s.size; ++i) ++totals.bins[i % LANES][s.data[i] - FIRST_STRING_BYTE];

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

}  // namespace

void extract_strings(const unsigned char* bytes, uint64_t size, float* out) {
    std::fill(out, out + STRINGS_SLICE, 0.0f);
    const ByteView data(bytes, size);

    StringTotals totals;
    uint64_t run_start = 0;
    for (uint64_t i = 0; i <= data.size; ++i) {
        if (i < data.size && is_string_byte(data.data[i])) continue;
        if (i - run_start >= MIN_STRING_LENGTH) add_string(data.slice(run_start, i - run_start), totals);
        run_start = i + 1;
    }
    if (totals.count == 0) return;

    // Bin counts are whole numbers far below 2^53, so counting in integers
    // gives the same doubles as adding 1.0 per character.
    uint64_t bins[STRING_BYTE_VALUES] = {0};
    for (int k = 0; k < STRING_BYTE_VALUES; ++k)
        for (int lane = 0; lane < LANES; ++lane) bins[k] += totals.bins[lane][k];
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
