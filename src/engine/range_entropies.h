// The ranges whose entropies the section group reports: the sections' raw
// data (when the parser left their entropies pending) and the overlay. Their
// bytes are counted during the feature pass's one count of the file.
#pragma once

#include <cstdint>
#include <vector>

#include "pe/byte_reader.h"
#include "pe/pe_parsed.h"
#include "pe/range_counts.h"

class RangeEntropies {
public:
    RangeEntropies(const unsigned char* bytes, uint64_t n, const PEParsed& pe);

    // For the counting pass.
    RangeCounts* counts() { return &counts_; }

    // The section group, once the pass is over.
    void extract_section(const PEParsed& pe, float* out) const;

private:
    static constexpr size_t NONE = ~size_t{0};
    ByteView file_;
    std::vector<ByteRange> section_ranges_;
    std::vector<double> section_values_;  // when not counted in the pass
    bool sections_counted_ = false;
    size_t overlay_ = NONE;
    RangeCounts counts_{{}};
};
