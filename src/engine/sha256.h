#pragma once

#include <cstdint>
#include <string>

// SHA-256 of a byte buffer as 64 lower-case hexadecimal characters. Uses the
// CPU's SHA instructions when it has them; every path gives the same text.
std::string sha256_compute(const unsigned char* bytes, uint64_t size);

// The compression code to run, for tests and benchmarks that compare them.
// ShaExtensions falls back to Portable on a CPU without the instructions.
enum class Sha256Path { Portable, ShaExtensions };
std::string sha256_compute_with(const unsigned char* bytes, uint64_t size, Sha256Path path);

// Whether this CPU has the SHA extensions (with SSSE3 and SSE4.1).
bool sha256_has_sha_extensions();
