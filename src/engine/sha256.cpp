#include "sha256.h"

std::string sha256_compute(const unsigned char*, uint64_t) { return std::string(64, '0'); }
