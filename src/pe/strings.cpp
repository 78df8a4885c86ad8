#include <algorithm>

#include "features.h"

void extract_strings(const unsigned char*, uint64_t, float* out) { std::fill(out, out + STRINGS_SLICE, 0.0f); }
