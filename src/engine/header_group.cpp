#include <algorithm>

#include "feature_groups.h"

void extract_header(const PEParsed&, float* out) { std::fill(out, out + 74, 0.0f); }
