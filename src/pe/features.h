// Feature extractors of the PE analysis. Each zeroes its whole slice first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe_parsed.h"
#include "primitives.h"

constexpr int BYTEENTROPY_SLICE = 256;
constexpr int STRINGS_SLICE = 177;
constexpr int SECTION_SLICE = 224;

// 16 x 16 byte-entropy histogram; out points at 256 floats.
void extract_byteentropy(const unsigned char* bytes, uint64_t size, float* out);

// The same histogram, and in the same pass over the file the count of every
// byte value over the whole file (for the whole-file entropy and the byte
// histogram of the general groups), and the counts of the given ranges.
class RangeCounts;
void extract_byteentropy_counting(const unsigned char* bytes, uint64_t size, float* out, ByteCounts& counts,
                                  RangeCounts* ranges = nullptr, HalfBlockCounter* counter = nullptr);

// Printable-string features; out points at 177 floats.
void extract_strings(const unsigned char* bytes, uint64_t size, float* out);

// Section features; out points at 224 floats.
void extract_section(const unsigned char* bytes, uint64_t size, const PEParsed& pe, float* out);

// The same group with the entropies already known: section_entropies[i] for
// pe.sections[i] (or, when null, their `entropy` fields) and the overlay's
// (0.0 when overlay_in_file is false).
void extract_section_counted(uint64_t size, const PEParsed& pe, const double* section_entropies,
                             double overlay_entropy, float* out);

// Whether the overlay is non-empty and inside a file of `size` bytes: the
// range whose entropy the section group reports.
bool overlay_in_file(const PEParsed& pe, uint64_t size);

// Names of the section characteristic flags set in a Characteristics value.
std::vector<std::string> section_char_flags(uint32_t characteristics);
