// Data-directory group: the sixteen (size, address) pairs and the
// base-relocation flag.
#include <algorithm>

#include "feature_groups.h"

namespace {

constexpr int DATADIRECTORY_SLICE = feature_width(FeatureGroup::DataDirectories);
constexpr int RELOCATION_FLAG = 32;
constexpr int BASERELOC_DIRECTORY = 5;

}  // namespace

void extract_datadirectories(const PEParsed& pe, float* out) {
    std::fill(out, out + DATADIRECTORY_SLICE, 0.0f);
    if (!pe.valid) return;

    const uint32_t kept = std::min<uint32_t>(pe.number_of_rva_and_sizes, PE_NUM_DATA_DIRECTORIES);
    for (uint32_t k = 0; k < kept; ++k) {
        out[2 * k] = static_cast<float>(pe.data_directories[k].size);
        out[2 * k + 1] = static_cast<float>(pe.data_directories[k].virtual_address);
    }
    // The stored count decides, not the number of entries kept.
    if (pe.number_of_rva_and_sizes > BASERELOC_DIRECTORY && pe.data_directories[BASERELOC_DIRECTORY].size != 0)
        out[RELOCATION_FLAG] = 1.0f;
    // The last slot of the slice is part of the layout the model expects and
    // is always 0.
}
