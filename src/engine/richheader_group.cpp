// Rich group: the number of (comp.id, count) pairs and the use counts summed
// into 32 signed buckets by the hash of the comp.id in decimal.
#include <algorithm>
#include <string>

#include "feature_groups.h"
#include "pe/primitives.h"

namespace {

constexpr int RICH_SLICE = feature_width(FeatureGroup::RichHeader);
constexpr int RICH_PAIR_COUNT = 0;
constexpr int RICH_FIRST = 1;
constexpr uint32_t RICH_BUCKETS = 32;
static_assert(RICH_FIRST + RICH_BUCKETS == RICH_SLICE, "rich slice layout");

}  // namespace

// Runs whatever pe.valid says: the parser leaves the list empty unless it read
// the headers.
void extract_richheader(const PEParsed& pe, float* out) {
    std::fill(out, out + RICH_SLICE, 0.0f);
    const std::vector<uint32_t>& values = pe.rich_values;
    const size_t pairs = values.size() / 2;  // a trailing odd value is ignored
    out[RICH_PAIR_COUNT] = static_cast<float>(pairs);

    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        // The whole comp.id (product and build together) as unsigned decimal.
        const int32_t h = signed_hash(std::to_string(values[i]));
        const float weight = static_cast<float>(values[i + 1]);
        float& bucket = out[RICH_FIRST + (hash_magnitude(h) & (RICH_BUCKETS - 1))];
        if (h < 0)
            bucket -= weight;
        else
            bucket += weight;
    }
}
