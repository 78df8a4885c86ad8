#pragma once

#include <cstdint>
#include <string>

#include "pe/primitives.h"

// SHA-256 of a byte buffer as 64 lower-case hexadecimal characters. Uses the
// CPU's SHA instructions when it has them; every path gives the same text.
std::string sha256_compute(const unsigned char* bytes, uint64_t size);

// The compression code to run, for tests and benchmarks that compare them.
// ShaExtensions falls back to Portable on a CPU without the instructions.
enum class Sha256Path { Portable, ShaExtensions };
std::string sha256_compute_with(const unsigned char* bytes, uint64_t size, Sha256Path path);

// Whether this CPU has the SHA extensions (with SSSE3 and SSE4.1).
bool sha256_has_sha_extensions();

// The SHA-256 of a file taken inside the feature pass's count of its bytes:
// the pass hands over its whole 1 KiB half-blocks from the start of the file
// in order, each hashed and counted together, and finish hashes whatever the
// pass did not hand over. The digest is sha256_compute's.
class Sha256Counter : public HalfBlockCounter {
public:
    explicit Sha256Counter(Sha256Path path = Sha256Path::ShaExtensions);
    void count(const unsigned char* block, uint64_t size, uint16_t (&lanes)[4][256]) override;
    // The digest of bytes[0, size), the buffer whose start was counted.
    std::string finish(const unsigned char* bytes, uint64_t size);

private:
    uint32_t h_[8];
    uint64_t done_ = 0;  // bytes hashed so far, a multiple of 64
    bool extensions_;
};
