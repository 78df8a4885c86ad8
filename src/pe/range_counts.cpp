/*
 * Per-range byte counts for RangeCounts, counted straight from the file or derived from the
 * counting pass's running totals. plan splits each range into two short edges, counted at once,
 * and a block-aligned middle, taken as the running totals at its last border minus those at its
 * first; at_border applies these events in border order.
 */
#include "range_counts.h"

#include <algorithm>

RangeCounts::RangeCounts(std::vector<ByteRange> ranges) : ranges_(std::move(ranges)), counts_(ranges_.size()) {
    reset();
}

void RangeCounts::reset() {
    for (Counts& c : counts_) std::fill(c.values, c.values + 256, uint64_t{0});
    events_.clear();
    next_event_ = 0;
}

void RangeCounts::count_directly(const ByteView& file) {
    reset();
    for (size_t i = 0; i < ranges_.size(); ++i) add_counts(file.slice(ranges_[i].offset, ranges_[i].length), counts_[i].values);
}

void RangeCounts::plan(const ByteView& file, uint64_t block) {
    reset();
    for (size_t i = 0; i < ranges_.size(); ++i) {
        const uint64_t start = ranges_[i].offset;
        const uint64_t end = start + ranges_[i].length;
        // With block 1024, range [1000, 4000) gives first 1 and last 3, and its edges [1000, 1024)
        // and [3072, 4000) are counted now; range [100, 600) gives first 1 and last 0 and is
        // counted whole.
        const uint64_t first = (start + block - 1) / block;  // first border inside
        const uint64_t last = end / block;                   // last border inside
        if (first >= last) {
            add_counts(file.slice(start, ranges_[i].length), counts_[i].values);
            continue;
        }
        add_counts(file.slice(start, first * block - start), counts_[i].values);
        add_counts(file.slice(last * block, end - last * block), counts_[i].values);
        // The running counts at border 0 are all zero.
        if (first != 0) events_.push_back({first, i, false});
        events_.push_back({last, i, true});
    }
    std::sort(events_.begin(), events_.end(),
              [](const Event& a, const Event& b) { return a.border < b.border; });
}

void RangeCounts::at_border(const ByteCounts& totals, const uint32_t* pending) {
    const uint64_t border = next_border();
    // Unsigned arithmetic wraps while a range holds the negated counts of
    // its start, and comes back to the exact counts at its end.
    for (; next_event_ < events_.size() && events_[next_event_].border == border; ++next_event_) {
        const Event& e = events_[next_event_];
        ByteCounts& c = counts_[e.index].values;
        if (e.is_end) {
            for (int b = 0; b < 256; ++b) c[b] += totals[b] + pending[b];
        } else {
            for (int b = 0; b < 256; ++b) c[b] -= totals[b] + pending[b];
        }
    }
}
