#include <algorithm>

#include "features.h"

void extract_byteentropy(const unsigned char*, uint64_t, float* out) { std::fill(out, out + BYTEENTROPY_SLICE, 0.0f); }
