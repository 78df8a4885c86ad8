#include "feature_groups.h"
#include "pe/primitives.h"

namespace {

// The general group: size, entropy, the parse-valid flag, then the head bytes.
constexpr uint64_t HEAD_BYTES = 4;
static_assert(feature_width(FeatureGroup::General) == 3 + static_cast<int>(HEAD_BYTES), "general slice layout");
// The histogram: one share per byte value.
constexpr int BYTE_VALUES = 256;
static_assert(feature_width(FeatureGroup::Histogram) == BYTE_VALUES, "histogram slice layout");

}  // namespace

void extract_general_counted(const ByteCounts& counts, const unsigned char* bytes, uint64_t n, const PEParsed& pe,
                             float* out) {
    // Sizes above 2^24 lose their low bits here; the model was trained on
    // exactly this rounding.
    out[0] = static_cast<float>(n);
    out[1] = static_cast<float>(calc_entropy_counts(counts, n));
    out[2] = pe.valid ? 1.0f : 0.0f;
    // Judged files have at least 64 bytes; the guard only keeps callers
    // outside the scan (fuzzers, tools) inside the buffer.
    for (uint64_t k = 0; k < HEAD_BYTES; ++k) out[3 + k] = k < n ? static_cast<float>(bytes[k]) : 0.0f;
}

void extract_histogram_counted(const ByteCounts& counts, uint64_t n, float* out) {
    if (n == 0) {
        for (int b = 0; b < BYTE_VALUES; ++b) out[b] = 0.0f;
        return;
    }
    // The counts are exact integers, as adding 1.0 per byte in doubles would
    // give for any n up to 2^53.
    const double total = static_cast<double>(n);
    for (int b = 0; b < BYTE_VALUES; ++b) out[b] = static_cast<float>(static_cast<double>(counts[b]) / total);
}

void extract_general(const unsigned char* bytes, uint64_t n, const PEParsed& pe, float* out) {
    ByteCounts counts;
    count_bytes(bytes, n, counts);
    extract_general_counted(counts, bytes, n, pe, out);
}

void extract_histogram(const unsigned char* bytes, uint64_t n, float* out) {
    ByteCounts counts;
    count_bytes(bytes, n, counts);
    extract_histogram_counted(counts, n, out);
}
