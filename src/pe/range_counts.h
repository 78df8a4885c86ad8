// Byte counts of a few ranges of a file (the sections' raw data, the
// overlay), taken from the file's one counting pass instead of passes of
// their own.
//
// The pass stops at every block border it crosses and offers its running
// counts; a range takes the difference of the running counts at the first
// and the last border inside it, and counts its two partial blocks, which
// are shorter than a block each, directly. Counts are integers, so a range's
// counts and entropy are exactly those of counting the range alone.
#pragma once

#include <cstdint>
#include <vector>

#include "byte_reader.h"
#include "primitives.h"

// Adds the byte values of a range of the file to counts.
inline void add_counts(const ByteView& bytes, ByteCounts& counts) { add_byte_counts(bytes.data, bytes.size, counts); }

struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

class RangeCounts {
public:
    // Ranges must be non-empty and lie inside the file the pass counts.
    explicit RangeCounts(std::vector<ByteRange> ranges);

    size_t size() const { return ranges_.size(); }
    const ByteRange& range(size_t i) const { return ranges_[i]; }

    // For the counting pass (each starts the counts afresh). Either
    // count_directly (a file too short to be counted in blocks), or plan
    // and then offer the running counts at
    // each border next_border() names, in file order; border k lies at
    // k * block.
    void count_directly(const ByteView& file);
    void plan(const ByteView& file, uint64_t block);
    uint64_t next_border() const { return next_event_ < events_.size() ? events_[next_event_].border : NO_BORDER; }
    // Running counts at the border: totals plus pending, value by value.
    void at_border(const ByteCounts& totals, const uint32_t* pending);

    // Results, once the pass is over.
    const ByteCounts& counts(size_t i) const { return counts_[i].values; }
    double entropy(size_t i) const { return calc_entropy_counts(counts_[i].values, ranges_[i].length); }

    static constexpr uint64_t NO_BORDER = ~uint64_t{0};

private:
    void reset();

    struct Counts {
        ByteCounts values;
    };
    // At `border`, range `index` takes the running counts in (end) or gives
    // them back (start).
    struct Event {
        uint64_t border;
        size_t index;
        bool is_end;
    };

    std::vector<ByteRange> ranges_;
    std::vector<Counts> counts_;
    std::vector<Event> events_;
    size_t next_event_ = 0;
};
