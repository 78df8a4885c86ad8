// Matching one printable string against the rows of STRING_PATTERNS.
//
// A string here is a run of bytes 0x20 to 0x7F taken from the file. Every
// function below is linear in the length of the string (with a small constant
// factor), so that a single huge run in a hostile file cannot stall a scan.
#pragma once

#include <cstdint>

#include "byte_reader.h"
#include "tables.h"

// The set of STRING_PATTERNS rows that one string matches, one bit per row.
struct PatternMask {
    uint64_t words[2] = {0, 0};

    bool has(size_t row) const { return (words[row / 64] >> (row % 64)) & 1u; }
    void set(size_t row) { words[row / 64] |= uint64_t{1} << (row % 64); }
    PatternMask& operator|=(const PatternMask& other) {
        words[0] |= other.words[0];
        words[1] |= other.words[1];
        return *this;
    }
};

// Every row of STRING_PATTERNS that s matches.
PatternMask match_string_patterns(ByteView s);

// The detectors without a fixed needle (the url and registry-key detectors
// are plain substring searches and run with the other needles).
bool detect_btc_wallet(ByteView s);
bool detect_mac_addr(ByteView s);
bool detect_ipv4_addr(ByteView s);
bool detect_ipv6_addr(ByteView s);
bool detect_file_path(ByteView s);
