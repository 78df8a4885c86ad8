// Printable-string features of arbitrary bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pe/features.h"

// Every slot starts as NaN, so a slot extract_strings leaves unwritten fails the finiteness check,
// as does a NaN or infinity it writes. abort stops the run and the fuzzer keeps the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    float out[STRINGS_SLICE];
    for (float& v : out) v = NAN;
    extract_strings(data, size, out);
    for (int i = 0; i < STRINGS_SLICE; ++i) {
        if (!std::isfinite(out[i])) {
            std::fprintf(stderr, "string feature %d not finite\n", i);
            std::abort();
        }
    }
    return 0;
}
