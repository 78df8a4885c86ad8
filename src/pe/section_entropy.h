// Entropy of every section's raw data, for the whole section table at once.
#pragma once

#include <vector>

#include "byte_reader.h"
#include "pe_parsed.h"

// Sets `entropy` of each section: the entropy of its raw range when that is
// non-empty and lies wholly inside the file, else 0.0. Bit-identical to
// calc_entropy over each range, but a table of 65,535 headers that all cover
// a large file costs about one pass over the file, not 65,535.
void compute_section_entropies(const ByteView& file, std::vector<PESection>& sections);
