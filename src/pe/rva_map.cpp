#include "rva_map.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

#include "limits.h"

namespace {

constexpr uint64_t RVA_SPACE = 1ull << 32;

// The section walk of rva_to_offset for one section: true with the offset
// when the section's virtual range holds rva and the offset is inside the file.
bool section_maps(const PESection& s, uint32_t rva, uint64_t file_size, uint32_t& offset) {
    const uint32_t span = std::max(s.virtual_size, s.size_of_raw_data);
    const uint32_t end = s.virtual_address + span;  // modulo 2^32, as the loader's arithmetic
    if (!(s.virtual_address <= rva && rva < end)) return false;
    const uint32_t off = s.pointer_to_raw_data + (rva - s.virtual_address);
    if (off >= file_size) return false;
    offset = off;
    return true;
}

}  // namespace

uint32_t rva_to_offset(const PEParsed& pe, uint32_t rva, const unsigned char*, uint64_t size) {
    uint32_t offset = 0;
    for (const PESection& s : pe.sections)
        if (section_maps(s, rva, size, offset)) return offset;
    return 0;
}

RvaMap::RvaMap(const std::vector<PESection>& sections, uint64_t file_size, bool force_index)
    : sections_(sections), file_size_(file_size) {
    if (force_index || sections.size() > RVA_MAP_LINEAR_SECTIONS) build_index();
}

uint32_t RvaMap::lookup(uint32_t rva) const {
    uint32_t offset = 0;
    if (!indexed_) {
        for (const PESection& s : sections_)
            if (section_maps(s, rva, file_size_, offset)) return offset;
        return 0;
    }
    auto it = std::upper_bound(segments_.begin(), segments_.end(), uint64_t(rva),
                               [](uint64_t r, const Segment& seg) { return r < seg.start; });
    if (it == segments_.begin()) return 0;
    --it;
    if (rva >= it->end) return 0;
    const PESection& s = sections_[it->section];
    return s.pointer_to_raw_data + (rva - s.virtual_address);
}

// Every section maps at most two RVA intervals to offsets inside the file:
// the 32-bit offset pointer + (rva - va) may wrap past 2^32 within one
// section, and only the parts below the file size count. The table holds, for
// each elementary segment between interval ends, the lowest section index
// that covers it, found with one sweep and a min-heap.
void RvaMap::build_index() {
    indexed_ = true;
    struct Interval {
        uint64_t start, end;
        uint32_t section;
    };
    std::vector<Interval> intervals;
    const uint64_t limit = std::min<uint64_t>(file_size_, RVA_SPACE);
    for (size_t i = 0; i < sections_.size(); ++i) {
        const PESection& s = sections_[i];
        const uint64_t va = s.virtual_address;
        const uint64_t span = std::max(s.virtual_size, s.size_of_raw_data);
        if (span == 0 || va + span >= RVA_SPACE) continue;  // the wrapped end holds nothing
        const uint64_t ptr = s.pointer_to_raw_data;
        // Offsets before wrapping: [ptr, ptr + span) below limit.
        const uint64_t a_end = std::min(ptr + span, limit);
        if (ptr < a_end) intervals.push_back({va, va + (a_end - ptr), uint32_t(i)});
        // Offsets after wrapping: [2^32, 2^32 + limit).
        const uint64_t b_start = std::max(ptr, RVA_SPACE);
        const uint64_t b_end = std::min(ptr + span, RVA_SPACE + limit);
        if (b_start < b_end) intervals.push_back({va + (b_start - ptr), va + (b_end - ptr), uint32_t(i)});
    }
    if (intervals.empty()) return;

    std::vector<uint64_t> points;
    points.reserve(intervals.size() * 2);
    for (const Interval& iv : intervals) {
        points.push_back(iv.start);
        points.push_back(iv.end);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::sort(intervals.begin(), intervals.end(),
              [](const Interval& x, const Interval& y) { return x.start < y.start; });

    using Active = std::pair<uint32_t, uint64_t>;  // section index, interval end
    std::priority_queue<Active, std::vector<Active>, std::greater<Active>> active;
    size_t next = 0;
    for (size_t j = 0; j + 1 < points.size(); ++j) {
        const uint64_t p = points[j];
        while (next < intervals.size() && intervals[next].start <= p) {
            active.push({intervals[next].section, intervals[next].end});
            ++next;
        }
        while (!active.empty() && active.top().second <= p) active.pop();
        if (active.empty()) continue;
        const uint32_t section = active.top().first;
        if (!segments_.empty() && segments_.back().end == p && segments_.back().section == section)
            segments_.back().end = points[j + 1];
        else
            segments_.push_back({p, points[j + 1], section});
    }
}
