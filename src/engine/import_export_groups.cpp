#include <algorithm>

#include "feature_groups.h"

void extract_imports(const PEParsed&, float* out) { std::fill(out, out + 1282, 0.0f); }
void extract_exports(const PEParsed&, float* out) { std::fill(out, out + 129, 0.0f); }
