// Entropy of every section's raw data, for the whole section table at once.
#pragma once

#include <vector>

#include "byte_reader.h"
#include "pe_parsed.h"
#include "range_counts.h"

// The distinct raw ranges of the sections that are non-empty and lie wholly
// inside the file, in ascending order: the ranges whose entropy is taken.
std::vector<ByteRange> section_raw_ranges(const ByteView& file, const std::vector<PESection>& sections);

// The entropy of each range. Bit-identical to calc_entropy over each, but
// 65,535 ranges that all cover a large file cost about one pass over the
// file, not 65,535.
std::vector<double> range_entropies(const ByteView& file, const std::vector<ByteRange>& ranges);

// Each section's entropy from the entropies of the ranges above (one value
// per range, in their order); 0.0 for a section without a range.
std::vector<double> entropies_by_section(const ByteView& file, const std::vector<PESection>& sections,
                                         const std::vector<ByteRange>& ranges, const std::vector<double>& values);

// Sets `entropy` of each section: the entropy of its raw range when that is
// non-empty and lies wholly inside the file, else 0.0. Bit-identical to
// calc_entropy over each range, but a table of 65,535 headers that all cover
// a large file costs about one pass over the file, not 65,535.
void compute_section_entropies(const ByteView& file, std::vector<PESection>& sections);
