#include <algorithm>

#include "feature_groups.h"

void assemble_features(const unsigned char*, uint64_t, const PEParsed&, float* features) {
    std::fill(features, features + NUM_FEATURES, 0.0f);
}
