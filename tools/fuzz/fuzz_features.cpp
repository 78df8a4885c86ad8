// Whole feature path of one file: parse, then every feature group, as the
// scanner runs it on a file that passed the PE-file gate.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/feature_groups.h"
#include "engine/scan.h"
#include "pe/pe_parsed.h"

static void fail(const char* what, int index, float value) {
    std::fprintf(stderr, "feature %d: %s (%g)\n", index, what, static_cast<double>(value));
    std::abort();
}

static void require_category(const std::vector<float>& f, int index, float max) {
    const float v = f[index];
    if (!(v >= 0.0f && v <= max) || v != std::floor(v)) fail("category out of range", index, v);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PEParsed pe = parse_pe(data, size);
    if (size < MIN_PE_FILE_SIZE || data[0] != 0x4D || data[1] != 0x5A) return 0;

    // Start from NaN so that a value the assembly forgot to clear shows up.
    std::vector<float> f(NUM_FEATURES, NAN);
    assemble_features(data, size, pe, f.data());
    for (int i = 0; i < NUM_FEATURES; ++i)
        if (!std::isfinite(f[i])) fail("not finite", i, f[i]);

    // Columns the model reads as categories hold small exact integers.
    require_category(f, 2, 1.0f);
    for (int i = 3; i <= 6; ++i) require_category(f, i, 255.0f);
    require_category(f, 701, 35.0f);
    require_category(f, 702, 13.0f);
    return 0;
}
