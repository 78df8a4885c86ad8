#pragma once

#include <cstdint>
#include <string>

// SHA-256 of a byte buffer as 64 lower-case hexadecimal characters.
std::string sha256_compute(const unsigned char* bytes, uint64_t size);
