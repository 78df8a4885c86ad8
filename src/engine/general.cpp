#include <algorithm>

#include "feature_groups.h"

void extract_general(const unsigned char*, uint64_t, const PEParsed&, float* out) { std::fill(out, out + 7, 0.0f); }
void extract_histogram(const unsigned char*, uint64_t, float* out) { std::fill(out, out + 256, 0.0f); }
