// Import and export groups: libraries, library:function items and export
// names folded into fixed bucket slices by their MurmurHash3.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "feature_groups.h"
#include "pe/primitives.h"

namespace {

constexpr int IMPORT_SLICE = feature_width(FeatureGroup::Imports);
constexpr int IMPORT_LIBRARY_BUCKETS = 256;
constexpr int IMPORT_ITEM_BUCKETS = 1024;
constexpr int EXPORT_SLICE = feature_width(FeatureGroup::Exports);
constexpr int EXPORT_BUCKETS = 128;

// Offsets inside the slices.
constexpr int IMPORT_ITEM_COUNT = 0;
constexpr int IMPORT_LIBRARY_COUNT = 1;
constexpr int IMPORT_LIBRARY_FIRST = 2;
constexpr int IMPORT_ITEM_FIRST = IMPORT_LIBRARY_FIRST + IMPORT_LIBRARY_BUCKETS;
constexpr int EXPORT_PRESENT = 0;
constexpr int EXPORT_FIRST = 1;
static_assert(IMPORT_ITEM_FIRST + IMPORT_ITEM_BUCKETS == IMPORT_SLICE, "import slice layout");
static_assert(EXPORT_FIRST + EXPORT_BUCKETS == EXPORT_SLICE, "export slice layout");

// Bucket counts are powers of two, so masking the magnitude is its remainder;
// the most negative hash has magnitude 2^31 and lands in bucket 0.
uint32_t bucket_of(int32_t h, uint32_t buckets) { return hash_magnitude(h) & (buckets - 1); }

}  // namespace

void extract_imports(const PEParsed& pe, float* out) {
    std::fill(out, out + IMPORT_SLICE, 0.0f);
    if (!pe.valid || pe.imports.empty()) return;

    std::unordered_set<std::string> libraries;
    libraries.reserve(pe.imports.size());
    uint64_t item_count = 0;
    std::string item;  // reused so that a long list costs no allocation per name
    // Descriptors may share a thunk array (a hostile image shares one among
    // thousands): an entry with the library and names of the entry before
    // it has the same items, so their buckets are counted again, in the same
    // order, without hashing every item again.
    std::string last_library;
    const PEImportEntry* last_entry = nullptr;
    std::vector<uint32_t> last_buckets;
    for (const PEImportEntry& entry : pe.imports) {
        std::string library = tolower_str(entry.dll);
        libraries.insert(library);
        if (last_entry == nullptr || library != last_library || entry.functions != last_entry->functions) {
            last_buckets.clear();
            for (const std::string& function : entry.functions) {
                item.assign(library);
                item += ':';
                item += function;  // function names keep their case
                last_buckets.push_back(bucket_of(signed_hash(item), IMPORT_ITEM_BUCKETS));
            }
            last_library = std::move(library);
            last_entry = &entry;
        }
        for (uint32_t bucket : last_buckets) out[IMPORT_ITEM_FIRST + bucket] += 1.0f;
        item_count += last_buckets.size();
    }
    // The library buckets count each distinct name once, whatever its sign.
    for (const std::string& library : libraries)
        out[IMPORT_LIBRARY_FIRST + bucket_of(signed_hash(library), IMPORT_LIBRARY_BUCKETS)] += 1.0f;

    out[IMPORT_ITEM_COUNT] = static_cast<float>(item_count);
    out[IMPORT_LIBRARY_COUNT] = static_cast<float>(libraries.size());
}

void extract_exports(const PEParsed& pe, float* out) {
    std::fill(out, out + EXPORT_SLICE, 0.0f);
    if (!pe.valid || pe.exports.empty()) return;

    for (const std::string& name : pe.exports) {
        const int32_t h = signed_hash(name);
        float& bucket = out[EXPORT_FIRST + bucket_of(h, EXPORT_BUCKETS)];
        if (h < 0)
            bucket -= 1.0f;
        else
            bucket += 1.0f;
    }
    // A presence marker the model was trained with: the bucket count, not the
    // number of exports.
    out[EXPORT_PRESENT] = static_cast<float>(EXPORT_BUCKETS);
}
