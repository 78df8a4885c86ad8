// Warning group: one flag per PEFILE_WARNINGS entry that some parser warning
// matched first, and the number of such entries.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "feature_groups.h"
#include "pe/tables.h"

namespace {

constexpr int WARNING_SLICE = feature_width(FeatureGroup::Warnings);
constexpr int WARNING_MATCH_COUNT = 87;

}  // namespace

void extract_warnings(const PEParsed& pe, float* out) {
    std::fill(out, out + WARNING_SLICE, 0.0f);
    if (!pe.valid) return;

    // A large section table repeats the same few texts many times; look each
    // distinct text up in the table once.
    std::unordered_map<std::string, int> seen;
    int matched = 0;
    for (const std::string& text : pe.warnings) {
        auto found = seen.find(text);
        if (found == seen.end()) found = seen.emplace(text, first_matching_warning(text)).first;
        const int entry = found->second;
        if (entry < 0 || entry >= WARNING_MATCH_COUNT) continue;
        if (out[entry] == 0.0f) {
            out[entry] = 1.0f;
            ++matched;
        }
    }
    out[WARNING_MATCH_COUNT] = static_cast<float>(matched);
}
