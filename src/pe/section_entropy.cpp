/*
 * Sets each section's entropy from the bytes of its raw range. Sections that share a raw range are
 * merged first, so each distinct range is measured once. Each measurement either counts the
 * range's own bytes or reads the difference of two rows of a prefix table of byte counts. The
 * entropies are then mapped back to the sections by a binary search in the sorted range list.
 * range_entropies, entropies_by_section and the search all need the list in the order that
 * range_less defines.
 */
#include "section_entropy.h"

#include <algorithm>

#include "limits.h"
#include "primitives.h"

namespace {

// Orders by offset, then by length; sort, unique and the lower_bound in entropies_by_section all
// rely on this one order.
bool range_less(const ByteRange& a, const ByteRange& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
}
bool range_equal(const ByteRange& a, const ByteRange& b) { return a.offset == b.offset && a.length == b.length; }

// A zero-size section, or one that runs past the end of the file, gets no range and keeps entropy
// 0.0.
bool has_raw_range(const ByteView& file, const PESection& s) {
    return s.size_of_raw_data != 0 && file.contains(s.pointer_to_raw_data, s.size_of_raw_data);
}

// Byte counts of the file prefixes [0, k * block) for every k; a range's
// counts are the difference of two checkpoints plus its two partial blocks.
class PrefixCounts {
public:
    // Row k holds the counts of [0, k * block), and row 0 stays zero from assign. The bytes after
    // the last whole block have no row and are counted per range.
    PrefixCounts(const ByteView& file, uint64_t block) : file_(file), block_(block) {
        const uint64_t checkpoints = file.size / block + 1;
        table_.assign(static_cast<size_t>(checkpoints * 256), 0);
        ByteCounts running = {0};
        for (uint64_t k = 1; k < checkpoints; ++k) {
            add_counts(file.slice((k - 1) * block, block), running);
            // 32 bits a count: a difference of two checkpoints is exact for
            // any range under 4 GiB.
            for (size_t b = 0; b < 256; ++b) table_[static_cast<size_t>(k * 256 + b)] = static_cast<uint32_t>(running[b]);
        }
    }

    double entropy(uint64_t offset, uint64_t length) const {
        ByteCounts counts = {0};
        const uint64_t end = offset + length;
        // With block 4096, offset 1000 and length 10000, end is 11000, first is 1 and last is 2.
        // The counts are row 2 minus row 1, plus [1000, 4096) and [8192, 11000).
        const uint64_t first = (offset + block_ - 1) / block_;  // first checkpoint inside
        const uint64_t last = end / block_;                     // last checkpoint inside
        // No whole block lies inside the range, so its bytes are counted directly.
        if (first >= last) {
            add_counts(file_.slice(offset, length), counts);
        } else {
            const uint32_t* hi = table_.data() + last * 256;
            const uint32_t* lo = table_.data() + first * 256;
            for (int b = 0; b < 256; ++b) counts[b] = hi[b] - lo[b];
            add_counts(file_.slice(offset, first * block_ - offset), counts);
            add_counts(file_.slice(last * block_, end - last * block_), counts);
        }
        // Same counts, same summation as calc_entropy: the same bits.
        return calc_entropy_counts(counts, length);
    }

private:
    ByteView file_;
    uint64_t block_;
    std::vector<uint32_t> table_;
};

}  // namespace

std::vector<ByteRange> section_raw_ranges(const ByteView& file, const std::vector<PESection>& sections) {
    std::vector<ByteRange> ranges;
    for (const PESection& s : sections)
        if (has_raw_range(file, s)) ranges.push_back({s.pointer_to_raw_data, s.size_of_raw_data});
    std::sort(ranges.begin(), ranges.end(), range_less);
    // Equal ranges are adjacent after the sort, so each distinct range keeps one entry.
    ranges.erase(std::unique(ranges.begin(), ranges.end(), range_equal), ranges.end());
    return ranges;
}

std::vector<double> range_entropies(const ByteView& file, const std::vector<ByteRange>& ranges) {
    std::vector<double> values(ranges.size());
    if (ranges.empty()) return values;
    uint64_t total = 0;
    for (const ByteRange& r : ranges) total += r.length;
    const uint64_t block =
        std::max(ENTROPY_BLOCK_MIN, (file.size + ENTROPY_MAX_CHECKPOINTS - 1) / ENTROPY_MAX_CHECKPOINTS);
    // Cost of building the table plus reading two partial blocks and 256 counts per range. When
    // the ranges together are no longer than this, reading them directly is cheaper.
    const uint64_t prefix_cost = file.size + ranges.size() * (2 * block + 256);
    if (total <= prefix_cost) {
        for (size_t i = 0; i < ranges.size(); ++i) {
            const ByteView raw = file.slice(ranges[i].offset, ranges[i].length);
            values[i] = calc_entropy(raw.data, raw.size);
        }
    } else {
        const PrefixCounts prefix(file, block);
        for (size_t i = 0; i < ranges.size(); ++i) values[i] = prefix.entropy(ranges[i].offset, ranges[i].length);
    }
    return values;
}

std::vector<double> entropies_by_section(const ByteView& file, const std::vector<PESection>& sections,
                                         const std::vector<ByteRange>& ranges, const std::vector<double>& values) {
    std::vector<double> entropies(sections.size(), 0.0);
    for (size_t k = 0; k < sections.size(); ++k) {
        const PESection& s = sections[k];
        if (!has_raw_range(file, s)) continue;
        const ByteRange key{s.pointer_to_raw_data, s.size_of_raw_data};
        // Finds the exact key, because ranges was built from these sections with the same
        // has_raw_range test. That holds only for the output of section_raw_ranges on the same
        // file and sections.
        const size_t i =
            static_cast<size_t>(std::lower_bound(ranges.begin(), ranges.end(), key, range_less) - ranges.begin());
        entropies[k] = values[i];
    }
    return entropies;
}

void compute_section_entropies(const ByteView& file, std::vector<PESection>& sections) {
    const std::vector<ByteRange> ranges = section_raw_ranges(file, sections);
    const std::vector<double> entropies = entropies_by_section(file, sections, ranges, range_entropies(file, ranges));
    for (size_t k = 0; k < sections.size(); ++k) sections[k].entropy = entropies[k];
}
