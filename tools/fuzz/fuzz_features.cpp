// Whole feature path of one file: parse, then every feature group, as the
// scanner runs it on a file that passed the PE-file gate.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/feature_groups.h"
#include "engine/scan.h"
#include "engine/scan_steps.h"
#include "engine/sha256.h"
#include "pe/pe_parsed.h"
#include "pe/rva_map.h"

static void fail(const char* what, size_t index, float value) {
    std::fprintf(stderr, "feature %zu: %s (%g)\n", index, what, static_cast<double>(value));
    std::abort();
}

static void require_category(const std::vector<float>& f, size_t index, float max) {
    const float v = f[index];
    if (!(v >= 0.0f && v <= max) || v != std::floor(v)) fail("category out of range", index, v);
}

// The parser's indexed RVA look-up must answer exactly as the plain walk over
// the section table. Probes: the edges and middle of every section's range,
// the entry point and the data directories.
static void check_rva_map(const PEParsed& pe, const uint8_t* data, size_t size) {
    const RvaMap indexed(pe.sections, size, true);
    auto probe = [&](uint32_t rva) {
        if (indexed.lookup(rva) != rva_to_offset(pe, rva, data, size)) {
            std::fprintf(stderr, "RVA 0x%x: indexed 0x%x, walk 0x%x\n", rva, indexed.lookup(rva),
                         rva_to_offset(pe, rva, data, size));
            std::abort();
        }
    };
    const size_t probed_sections = pe.sections.size() < 64 ? pe.sections.size() : 64;
    for (size_t i = 0; i < probed_sections; ++i) {
        const PESection& s = pe.sections[i];
        const uint32_t span = s.virtual_size > s.size_of_raw_data ? s.virtual_size : s.size_of_raw_data;
        for (uint32_t rva : {s.virtual_address - 1, s.virtual_address, s.virtual_address + span / 2,
                             s.virtual_address + span - 1, s.virtual_address + span})
            probe(rva);
    }
    probe(pe.address_of_entry_point);
    for (const PEDataDirectory& d : pe.data_directories) probe(d.virtual_address);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PEParsed pe = parse_pe(data, size);
    check_rva_map(pe, data, size);
    if (!passes_pe_gate(data, size)) return 0;

    // Start from NaN so that a value the assembly forgot to clear shows up.
    std::vector<float> f(NUM_FEATURES, NAN);
    assemble_features(data, size, pe, f.data());
    for (size_t i = 0; i < NUM_FEATURES; ++i)
        if (!std::isfinite(f[i])) fail("not finite", i, f[i]);

    // Columns the model reads as categories hold small exact integers.
    require_category(f, 2, 1.0f);
    for (size_t i = 3; i <= 6; ++i) require_category(f, i, 255.0f);
    require_category(f, 701, 35.0f);
    require_category(f, 702, 13.0f);

    // The scan's own path: section entropies left to the feature pass, the
    // SHA-256 taken in it. Same features to the bit, same digest.
    const PEParsed pending = parse_pe(data, size, SectionEntropies::Pending);
    std::vector<float> g(NUM_FEATURES, NAN);
    Sha256Counter digest;
    assemble_features(data, size, pending, g.data(), &digest);
    if (std::memcmp(f.data(), g.data(), sizeof(float) * NUM_FEATURES) != 0) {
        for (size_t i = 0; i < NUM_FEATURES; ++i)
            if (std::memcmp(&f[i], &g[i], sizeof(float)) != 0) fail("differs in the scan's path", i, g[i]);
    }
    if (digest.finish(data, size) != sha256_compute_with(data, size, Sha256Path::Portable)) {
        std::fprintf(stderr, "digest taken in the feature pass differs\n");
        std::abort();
    }
    return 0;
}
