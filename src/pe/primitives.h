// Entropy, hashing and case-folding helpers shared by the feature groups.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Shannon entropy in bits (0.0 to 8.0) of a byte range; 0.0 for an empty one.
double calc_entropy(const unsigned char* data, uint64_t length);

// How often each byte value occurs in a range.
using ByteCounts = uint64_t[256];

// Adds the byte values of [p, p + n) to four interleaved lane tables, so that
// a run of one byte value does not make every increment wait for the
// previous one; eight bytes per load. The caller sums the lanes, choosing a
// counter width that cannot overflow for its n.
template <typename Counter>
inline void count_into_lanes(const unsigned char* p, uint64_t n, Counter (&lanes)[4][256]) {
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        ++lanes[0][w & 0xFF];
        ++lanes[1][(w >> 8) & 0xFF];
        ++lanes[2][(w >> 16) & 0xFF];
        ++lanes[3][(w >> 24) & 0xFF];
        ++lanes[0][(w >> 32) & 0xFF];
        ++lanes[1][(w >> 40) & 0xFF];
        ++lanes[2][(w >> 48) & 0xFF];
        ++lanes[3][w >> 56];
    }
    for (; i < n; ++i) ++lanes[0][p[i]];
}
void count_bytes(const unsigned char* data, uint64_t length, ByteCounts& counts);
// The same counts added to what counts already holds.
void add_byte_counts(const unsigned char* data, uint64_t length, ByteCounts& counts);

// Counts whole 1 KiB half-blocks of a file into four 16-bit lane tables for
// the byte-entropy pass, in file order from the file's start, and may read
// the same bytes for a purpose of its own while they are at hand (the
// engine takes the file's SHA-256 so, in the same pass).
class HalfBlockCounter {
public:
    virtual ~HalfBlockCounter() = default;
    virtual void count(const unsigned char* block, uint64_t size, uint16_t (&lanes)[4][256]) = 0;
};

// calc_entropy of a range whose byte counts are already known; length is the
// range's length (the sum of the counts). The same value to the last bit.
double calc_entropy_counts(const ByteCounts& counts, uint64_t length);

// MurmurHash3, x86 32-bit variant. Every caller passes seed 0.
uint32_t murmurhash3_x86_32(const void* key, int32_t length, uint32_t seed);

// Hash of a string's bytes read as a signed 32-bit value.
int32_t signed_hash(const std::string& s);

// |h| as an unsigned number: -2147483648 has magnitude 2147483648.
uint32_t hash_magnitude(int32_t h);

// Folds strings into n_features buckets, +1 per string, or -1 when its hash
// is negative and alternate_sign is set.
struct FeatureHasher {
    int32_t n_features = 1;
    bool alternate_sign = true;

    std::vector<float> transform_strings(const std::vector<std::string>& items) const;
};

// ASCII lower-casing of every byte 'A'..'Z'; bytes >= 0x80 stay as they are.
std::string tolower_str(const std::string& s);

// The same folding for one byte, as a table look-up.
unsigned char ascii_lower(unsigned char c);
