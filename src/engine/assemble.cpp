#include <algorithm>

#include "feature_groups.h"
#include "pe/features.h"
#include "range_entropies.h"

// The groups of the PE analysis fill slices of their own width; the layout
// gives them exactly that much room.
static_assert(feature_width(FeatureGroup::ByteEntropy) == BYTEENTROPY_SLICE, "byte-entropy slice");
static_assert(feature_width(FeatureGroup::Strings) == STRINGS_SLICE, "strings slice");
static_assert(feature_width(FeatureGroup::Section) == SECTION_SLICE, "section slice");

void assemble_features(const unsigned char* bytes, uint64_t n, const PEParsed& pe, float* features,
                       HalfBlockCounter* counter) {
    float* const f = features;
    std::fill(f, f + NUM_FEATURES, 0.0f);

    // One pass over the file gives the byte-entropy histogram, the byte
    // counts that the general group and the byte histogram share, and the
    // counts of the section and overlay ranges whose entropies the section
    // group reports.
    RangeEntropies ranges(bytes, n, pe);
    ByteCounts counts;
    extract_byteentropy_counting(bytes, n, f + FEATURE_BYTEENTROPY, counts, ranges.counts(), counter);
    extract_general_counted(counts, bytes, n, pe, f + FEATURE_GENERAL);
    extract_histogram_counted(counts, n, f + FEATURE_HISTOGRAM);
    extract_strings(bytes, n, f + FEATURE_STRINGS);
    if (pe.valid) extract_header(pe, f + FEATURE_HEADER);
    ranges.extract_section(pe, f + FEATURE_SECTION);
    if (pe.valid) {
        extract_imports(pe, f + FEATURE_IMPORTS);
        extract_exports(pe, f + FEATURE_EXPORTS);
        extract_datadirectories(pe, f + FEATURE_DATADIRECTORIES);
    }
    // Runs for every image: its list is simply empty unless the parser got
    // far enough to read the Rich header.
    extract_richheader(pe, f + FEATURE_RICHHEADER);
    if (pe.valid) {
        extract_authenticode(bytes, n, pe, f + FEATURE_AUTHENTICODE);
        extract_warnings(pe, f + FEATURE_WARNINGS);
    }
}
