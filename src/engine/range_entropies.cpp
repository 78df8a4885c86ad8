#include "range_entropies.h"

#include "pe/features.h"
#include "pe/limits.h"
#include "pe/section_entropy.h"

RangeEntropies::RangeEntropies(const unsigned char* bytes, uint64_t n, const PEParsed& pe) : file_(bytes, n) {
    std::vector<ByteRange> counted;
    if (pe.section_entropies_pending) {
        section_ranges_ = section_raw_ranges(file_, pe.sections);
        // One place is kept for the overlay; a table of more distinct ranges
        // than any real image has gets the pass of its own.
        sections_counted_ = section_ranges_.size() < MAX_COUNTED_RANGES;
        if (sections_counted_)
            counted = section_ranges_;
        else
            section_values_ = range_entropies(file_, section_ranges_);
    }
    if (pe.valid && !pe.sections.empty() && overlay_in_file(pe, n)) {
        overlay_ = counted.size();
        counted.push_back({pe.overlay_offset, pe.overlay_size});
    }
    counts_ = RangeCounts(std::move(counted));
}

void RangeEntropies::extract_section(const PEParsed& pe, float* out) const {
    const double overlay = overlay_ != NONE ? counts_.entropy(overlay_) : 0.0;
    if (!pe.section_entropies_pending) {
        extract_section_counted(file_.size, pe, nullptr, overlay, out);
        return;
    }
    // Counted ranges come first in counts_, in the order of section_ranges_.
    std::vector<double> counted;
    if (sections_counted_) {
        counted.resize(section_ranges_.size());
        for (size_t i = 0; i < counted.size(); ++i) counted[i] = counts_.entropy(i);
    }
    const std::vector<double> entropies =
        entropies_by_section(file_, pe.sections, section_ranges_, sections_counted_ ? counted : section_values_);
    extract_section_counted(file_.size, pe, entropies.data(), overlay, out);
}
