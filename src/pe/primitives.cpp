/*
 * Shared numeric helpers: byte-value counting that feeds Shannon entropy, MurmurHash3 that feeds a
 * signed string hash and a bucketing feature hasher, and ASCII case folding through one lazily
 * built table. calc_entropy goes through count_bytes, add_byte_counts and calc_entropy_counts, so
 * entropy taken from counts gathered elsewhere equals entropy computed here.
 */
#include "primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void count_bytes(const unsigned char* data, uint64_t length, ByteCounts& counts) {
    std::fill(counts, counts + 256, uint64_t{0});
    add_byte_counts(data, length, counts);
}

void add_byte_counts(const unsigned char* data, uint64_t length, ByteCounts& counts) {
    // Four interleaved lanes, so that a run of one byte value does not make
    // every increment wait for the previous one; eight bytes per load. The
    // lanes are 32-bit (4 KiB in all, zeroed quickly for the many small
    // sections of a file) and are emptied into the totals before any could
    // overflow.
    constexpr uint64_t CHUNK = uint64_t{1} << 30;
    // Chunks of 2^30 bytes keep every 32-bit lane cell below 2^32 even when every byte has the
    // same value; 3 * 2^30 + 5 bytes take four rounds, the last one of 5 bytes.
    uint64_t done = 0;
    while (done < length) {
        const uint64_t n = std::min(CHUNK, length - done);
        const unsigned char* p = data + done;
        uint32_t lanes[4][256] = {};
        count_into_lanes(p, n, lanes);
        for (int b = 0; b < 256; ++b)
            counts[b] += static_cast<uint64_t>(lanes[0][b]) + lanes[1][b] + lanes[2][b] + lanes[3][b];
        done += n;
    }
}

double calc_entropy_counts(const ByteCounts& counts, uint64_t length) {
    // 256 distinct values once each give 8.0, and one repeated value gives 0.0 since log2(1) is 0;
    // length must equal the sum of the counts or the probabilities do not add up to 1.
    if (length == 0) return 0.0;
    const double total = static_cast<double>(length);
    double h = 0.0;
    for (int b = 0; b < 256; ++b) {
        if (counts[b] == 0) continue;
        const double p = static_cast<double>(counts[b]) / total;
        h = h - p * std::log2(p);
    }
    return h;
}

double calc_entropy(const unsigned char* data, uint64_t length) {
    if (length == 0) return 0.0;
    ByteCounts counts;
    count_bytes(data, length, counts);
    return calc_entropy_counts(counts, length);
}

namespace {

inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

}  // namespace

uint32_t murmurhash3_x86_32(const void* key, int32_t length, uint32_t seed) {
    const unsigned char* bytes = static_cast<const unsigned char*>(key);
    const uint32_t len = static_cast<uint32_t>(length);
    // Whole 4-byte blocks are assembled little-endian byte by byte, so the hash does not depend on
    // host byte order or alignment; the 0 to 3 leftover bytes go through the fall-through switch
    // below.
    const uint32_t nblocks = len / 4;
    const uint32_t c1 = 0xcc9e2d51u;
    const uint32_t c2 = 0x1b873593u;
    uint32_t h1 = seed;

    for (uint32_t i = 0; i < nblocks; ++i) {
        const unsigned char* p = bytes + 4 * static_cast<uint64_t>(i);
        uint32_t k1 = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                      (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64u;
    }

    const unsigned char* tail = bytes + 4 * static_cast<uint64_t>(nblocks);
    uint32_t k1 = 0;
    switch (len & 3) {
        case 3: k1 ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
        case 2: k1 ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
        case 1:
            k1 ^= tail[0];
            k1 *= c1;
            k1 = rotl32(k1, 15);
            k1 *= c2;
            h1 ^= k1;
    }

    h1 ^= len;
    return fmix32(h1);
}

int32_t signed_hash(const std::string& s) {
    const uint32_t u = murmurhash3_x86_32(s.data(), static_cast<int32_t>(s.size()), 0);
    int32_t h;
    // Reinterprets the bits, so 0xFFFFFFFF becomes -1, with no signed conversion.
    std::memcpy(&h, &u, sizeof h);
    return h;
}

uint32_t hash_magnitude(int32_t h) {
    // Negate in unsigned arithmetic so that INT32_MIN has no overflow.
    const uint32_t u = static_cast<uint32_t>(h);
    return h < 0 ? 0u - u : u;
}

std::vector<float> FeatureHasher::transform_strings(const std::vector<std::string>& items) const {
    std::vector<float> result(static_cast<size_t>(n_features), 0.0f);
    for (const std::string& item : items) {
        const int32_t h = signed_hash(item);
        // h = -7 with n_features 4 lands in bucket 3 and, with alternate_sign, adds -1; equal
        // strings add up, and strings of opposite sign in one bucket can cancel.
        const uint64_t bucket = static_cast<uint64_t>(hash_magnitude(h)) %
                                static_cast<uint64_t>(n_features);
        const float delta = (h < 0 && alternate_sign) ? -1.0f : 1.0f;
        result[bucket] = delta + result[bucket];
    }
    return result;
}

namespace {

struct LowerTable {
    unsigned char map[256];
    LowerTable() {
        for (int i = 0; i < 256; ++i)
            map[i] = static_cast<unsigned char>((i >= 'A' && i <= 'Z') ? i + 0x20 : i);
    }
};

// A function-local static, so the table is built once, on first use.
const LowerTable& lower_table() {
    static const LowerTable table;
    return table;
}

}  // namespace

unsigned char ascii_lower(unsigned char c) { return lower_table().map[c]; }

std::string tolower_str(const std::string& s) {
    const LowerTable& t = lower_table();
    std::string out(s);
    for (char& c : out) c = static_cast<char>(t.map[static_cast<unsigned char>(c)]);
    return out;
}
