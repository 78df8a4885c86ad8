#include <algorithm>

#include "features.h"

void extract_section(const unsigned char*, uint64_t, const PEParsed&, float* out) { std::fill(out, out + SECTION_SLICE, 0.0f); }

std::vector<std::string> section_char_flags(uint32_t) { return {}; }
