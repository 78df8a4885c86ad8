// Feature groups owned by the scan engine, and the assembly of the vector.
#pragma once

#include <cstdint>

#include "feature_layout.h"
#include "pe/pe_parsed.h"
#include "pe/primitives.h"

// Indexes 0..6: size, whole-file entropy, parse-valid flag, bytes 0..3.
void extract_general(const unsigned char* bytes, uint64_t n, const PEParsed& pe, float* out);
// Indexes 7..262: share of each byte value.
void extract_histogram(const unsigned char* bytes, uint64_t n, float* out);
// The same two groups from the file's byte counts (count_bytes, or the pass
// of extract_byteentropy_counting), which they share: the file is not read
// again.
void extract_general_counted(const ByteCounts& counts, const unsigned char* bytes, uint64_t n, const PEParsed& pe,
                             float* out);
void extract_histogram_counted(const ByteCounts& counts, uint64_t n, float* out);
// Indexes 696..769.
void extract_header(const PEParsed& pe, float* out);
// Indexes 994..2275.
void extract_imports(const PEParsed& pe, float* out);
// Indexes 2276..2404.
void extract_exports(const PEParsed& pe, float* out);
// Indexes 2405..2438.
void extract_datadirectories(const PEParsed& pe, float* out);
// Indexes 2439..2471.
void extract_richheader(const PEParsed& pe, float* out);
// Indexes 2472..2479.
void extract_authenticode(const unsigned char* data, unsigned long long size, const PEParsed& pe, float* out);
// Indexes 2480..2567.
void extract_warnings(const PEParsed& pe, float* out);

// Clears the vector and runs every group in the fixed order on an already
// parsed image. features points at NUM_FEATURES floats. A counter, when
// given, counts the whole half-blocks of the one pass over the file's bytes
// (and reads them for itself on the way: the scan's SHA-256).
void assemble_features(const unsigned char* bytes, uint64_t n, const PEParsed& pe, float* features,
                       HalfBlockCounter* counter = nullptr);
