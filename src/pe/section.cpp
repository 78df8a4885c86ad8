// Section group, F[770] to F[993]: section statistics, hashed section names
// with their sizes and entropies, hashed flag items, the entry section's name
// and the overlay.
//
// A file may carry up to 65,535 section headers, so every step is one pass
// over the sections, and the hashed lists are folded as they are produced
// instead of being collected first.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "features.h"
#include "primitives.h"

namespace {

constexpr uint32_t SCN_MEM_EXECUTE = 0x20000000;
constexpr uint32_t SCN_MEM_READ = 0x40000000;
constexpr uint32_t SCN_MEM_WRITE = 0x80000000;
constexpr uint32_t SCN_ALIGN_MASK = 0x00F00000;

// Positions inside the slice.
constexpr int POS_COUNTS = 0;
constexpr int POS_ENTROPY_MAX = 5;
constexpr int POS_RAW_SIZE_BUCKETS = 11;
constexpr int POS_VIRTUAL_SIZE_BUCKETS = 61;
constexpr int POS_ENTROPY_BUCKETS = 111;
constexpr int POS_FLAG_BUCKETS = 161;
constexpr int POS_ENTRY_BUCKETS = 211;
constexpr int POS_OVERLAY = 221;

constexpr int32_t PAIR_BUCKETS = 50;
constexpr int32_t FLAG_BUCKETS = 50;
constexpr int32_t ENTRY_BUCKETS = 10;

struct SectionFlag {
    uint32_t value;
    const char* name;
};

// Section characteristic flags in the order their names are reported. The
// ALIGN_ entries are values of the 4-bit alignment field, not bits.
constexpr SectionFlag SECTION_FLAGS[] = {
    {0x00000008, "TYPE_NO_PAD"},
    {0x00000020, "CNT_CODE"},
    {0x00000040, "CNT_INITIALIZED_DATA"},
    {0x00000080, "CNT_UNINITIALIZED_DATA"},
    {0x00000100, "LNK_OTHER"},
    {0x00000200, "LNK_INFO"},
    {0x00000800, "LNK_REMOVE"},
    {0x00001000, "LNK_COMDAT"},
    {0x00004000, "NO_DEFER_SPEC_EXC"},
    {0x00008000, "GPREL"},
    {0x00100000, "ALIGN_1BYTES"},
    {0x00200000, "ALIGN_2BYTES"},
    {0x00300000, "ALIGN_4BYTES"},
    {0x00400000, "ALIGN_8BYTES"},
    {0x00500000, "ALIGN_16BYTES"},
    {0x00600000, "ALIGN_32BYTES"},
    {0x00700000, "ALIGN_64BYTES"},
    {0x00800000, "ALIGN_128BYTES"},
    {0x00900000, "ALIGN_256BYTES"},
    {0x00A00000, "ALIGN_512BYTES"},
    {0x00B00000, "ALIGN_1024BYTES"},
    {0x00C00000, "ALIGN_2048BYTES"},
    {0x00D00000, "ALIGN_4096BYTES"},
    {0x00E00000, "ALIGN_8192BYTES"},
    {0x01000000, "LNK_NRELOC_OVFL"},
    {0x02000000, "MEM_DISCARDABLE"},
    {0x04000000, "MEM_NOT_CACHED"},
    {0x08000000, "MEM_NOT_PAGED"},
    {0x10000000, "MEM_SHARED"},
    {0x20000000, "MEM_EXECUTE"},
    {0x40000000, "MEM_READ"},
    {0x80000000, "MEM_WRITE"},
};
static_assert(sizeof(SECTION_FLAGS) / sizeof(SECTION_FLAGS[0]) == 32, "section flag table size is fixed");

struct FlagEntry {
    uint32_t value;
    std::string name;
    bool is_alignment;
};

bool section_holds(const PESection& s, uint32_t rva) {
    // 32-bit sum: a section whose end wraps past 2^32 holds nothing.
    return s.virtual_address <= rva && rva < s.virtual_address + s.virtual_size;
}

// Name of the section holding the entry point; when there is none, or its
// name is empty, the name of the first executable section.
std::string entry_section_name(const PEParsed& pe) {
    for (const PESection& s : pe.sections) {
        if (!section_holds(s, pe.address_of_entry_point)) continue;
        if (!s.name.empty()) return s.name;
        break;
    }
    for (const PESection& s : pe.sections)
        if ((s.characteristics & SCN_MEM_EXECUTE) != 0) return s.name;
    return std::string();
}

// Adds a signed contribution to the bucket of a name: the FeatureHasher
// rule (magnitude of the signed hash modulo the bucket count, subtract when
// the hash is negative) with an arbitrary value in place of 1.
void add_signed(float* buckets, int32_t n_buckets, int32_t h, float value) {
    const uint64_t bucket = static_cast<uint64_t>(hash_magnitude(h)) % static_cast<uint64_t>(n_buckets);
    buckets[bucket] = h < 0 ? buckets[bucket] - value : buckets[bucket] + value;
}

}  // namespace

std::vector<std::string> section_char_flags(uint32_t characteristics) {
    static const std::vector<FlagEntry> flags = [] {
        std::vector<FlagEntry> table;
        for (const SectionFlag& f : SECTION_FLAGS)
            table.push_back({f.value, f.name, std::string(f.name).compare(0, 6, "ALIGN_") == 0});
        return table;
    }();
    const uint32_t alignment = characteristics & SCN_ALIGN_MASK;
    std::vector<std::string> names;
    for (const FlagEntry& f : flags) {
        const bool match = f.is_alignment ? alignment == f.value : (characteristics & f.value) != 0;
        if (match) names.push_back(f.name);
    }
    return names;
}

bool overlay_in_file(const PEParsed& pe, uint64_t size) {
    return pe.overlay_size != 0 && pe.overlay_offset <= size && pe.overlay_size <= size - pe.overlay_offset;
}

void extract_section(const unsigned char* bytes, uint64_t size, const PEParsed& pe, float* out) {
    double overlay_entropy = 0.0;
    if (overlay_in_file(pe, size)) {
        const ByteView overlay = ByteView(bytes, size).slice(pe.overlay_offset, pe.overlay_size);
        overlay_entropy = calc_entropy(overlay.data, overlay.size);
    }
    extract_section_counted(size, pe, nullptr, overlay_entropy, out);
}

void extract_section_counted(uint64_t size, const PEParsed& pe, const double* section_entropies,
                             double overlay_entropy, float* out) {
    std::fill(out, out + SECTION_SLICE, 0.0f);
    if (!pe.valid || pe.sections.empty()) return;

    const std::string entry_name = entry_section_name(pe);
    const double file_size = static_cast<double>(size);

    // The three lists of the statistics each also hold a 0.0 (and the
    // overlay's values), so only their extremes are kept.
    uint32_t zero_raw = 0, empty_name = 0, read_execute = 0, writable = 0;
    double entropy_max = 0.0, entropy_min = 0.0;
    double raw_file_max = 0.0, raw_file_min = 0.0;
    double raw_virtual_max = 0.0, raw_virtual_min = 0.0;

    float* raw_buckets = out + POS_RAW_SIZE_BUCKETS;
    float* virtual_buckets = out + POS_VIRTUAL_SIZE_BUCKETS;
    float* entropy_buckets = out + POS_ENTROPY_BUCKETS;
    float* flag_buckets = out + POS_FLAG_BUCKETS;
    std::string item;

    for (size_t i = 0; i < pe.sections.size(); ++i) {
        const PESection& s = pe.sections[i];
        const double entropy = section_entropies != nullptr ? section_entropies[i] : s.entropy;
        if (s.size_of_raw_data == 0) ++zero_raw;
        if (s.name.empty()) ++empty_name;
        // MEM_EXECUTE, MEM_READ and MEM_WRITE lie outside the alignment
        // field, so their names are reported exactly when their bits are set.
        if ((s.characteristics & SCN_MEM_READ) != 0 && (s.characteristics & SCN_MEM_EXECUTE) != 0) ++read_execute;
        if ((s.characteristics & SCN_MEM_WRITE) != 0) ++writable;

        entropy_max = std::max(entropy_max, entropy);
        entropy_min = std::min(entropy_min, entropy);
        const double raw_file = static_cast<double>(s.size_of_raw_data) / file_size;
        raw_file_max = std::max(raw_file_max, raw_file);
        raw_file_min = std::min(raw_file_min, raw_file);
        const double raw_virtual =
            s.virtual_size == 0 ? 0.0 : static_cast<double>(s.size_of_raw_data) / static_cast<double>(s.virtual_size);
        raw_virtual_max = std::max(raw_virtual_max, raw_virtual);
        raw_virtual_min = std::min(raw_virtual_min, raw_virtual);

        // The pairs hash the name alone; the value only weighs the bucket.
        const int32_t h = signed_hash(s.name);
        add_signed(raw_buckets, PAIR_BUCKETS, h, static_cast<float>(s.size_of_raw_data));
        add_signed(virtual_buckets, PAIR_BUCKETS, h, static_cast<float>(s.virtual_size));
        add_signed(entropy_buckets, PAIR_BUCKETS, h, static_cast<float>(entropy));

        // Flag items "name:FLAG", folded as they are formed: the FeatureHasher
        // rule, +1 or -1 by the sign of the item's hash.
        for (const std::string& flag : section_char_flags(s.characteristics)) {
            item.assign(s.name);
            item += ':';
            item += flag;
            add_signed(flag_buckets, FLAG_BUCKETS, signed_hash(item), 1.0f);
        }
    }

    // Overlay: its entropy is the only value of this group that needs the
    // file's bytes.
    const double overlay_ratio = overlay_in_file(pe, size) ? static_cast<double>(pe.overlay_size) / file_size : 0.0;
    entropy_max = std::max(entropy_max, overlay_entropy);
    entropy_min = std::min(entropy_min, overlay_entropy);
    raw_file_max = std::max(raw_file_max, overlay_ratio);
    raw_file_min = std::min(raw_file_min, overlay_ratio);

    out[POS_COUNTS + 0] = static_cast<float>(pe.sections.size());
    out[POS_COUNTS + 1] = static_cast<float>(zero_raw);
    out[POS_COUNTS + 2] = static_cast<float>(empty_name);
    out[POS_COUNTS + 3] = static_cast<float>(read_execute);
    out[POS_COUNTS + 4] = static_cast<float>(writable);
    out[POS_ENTROPY_MAX + 0] = static_cast<float>(entropy_max);
    out[POS_ENTROPY_MAX + 1] = static_cast<float>(entropy_min);
    out[POS_ENTROPY_MAX + 2] = static_cast<float>(raw_file_max);
    out[POS_ENTROPY_MAX + 3] = static_cast<float>(raw_file_min);
    out[POS_ENTROPY_MAX + 4] = static_cast<float>(raw_virtual_max);
    out[POS_ENTROPY_MAX + 5] = static_cast<float>(raw_virtual_min);

    const std::vector<float> entry = FeatureHasher{ENTRY_BUCKETS, true}.transform_strings({entry_name});
    std::copy(entry.begin(), entry.end(), out + POS_ENTRY_BUCKETS);

    out[POS_OVERLAY + 0] = static_cast<float>(pe.overlay_size);
    out[POS_OVERLAY + 1] = static_cast<float>(overlay_ratio);
    out[POS_OVERLAY + 2] = static_cast<float>(overlay_entropy);
}
