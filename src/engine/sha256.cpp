/*
 * Computes SHA-256 with two compression routines that give the same digest: a portable one and, on
 * x86 with GCC or Clang, one using the CPU's SHA instructions, chosen at run time from a CPUID
 * result that is cached. finish_digest compresses the whole blocks not yet hashed, pads the final
 * block and prints the state as hex. Sha256Counter lets the feature pass hash whole 64-byte blocks
 * while it counts byte values into four lanes, keeping the running state and the count of hashed
 * bytes. Its finish must receive the same buffer whose start was handed to count, and it hashes
 * everything from that count on.
 */
#include "sha256.h"

#include <cstdio>
#include <cstring>

#include "pe/primitives.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The fast path needs cpuid.h, the x86 intrinsics and GCC/Clang target attributes, so it is
// compiled only there.
#define SHA256_HAVE_X86_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define SHA256_HAVE_X86_EXTENSIONS 0
#endif

namespace {

const uint32_t SHA256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const uint32_t SHA256_H0[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Callers pass shift counts from 2 to 25, so x << (32 - n) never shifts by the full 32 bits.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The words are big-endian: bytes 01 02 03 04 give 0x01020304.
inline uint32_t load_be32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The compression function on `blocks` consecutive 64-byte blocks.
void compress_portable(uint32_t h[8], const unsigned char* data, uint64_t blocks) {
    for (uint64_t i = 0; i < blocks; ++i) {
        const unsigned char* block = data + 64 * i;
        uint32_t w[64];
        for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
        // Expands the 16 words of the block into the 64-word schedule that the 64 rounds use.
        for (int t = 16; t < 64; ++t) {
            const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        // Here k holds the eighth working variable, so it is not confused with the SHA256_K round
        // constants.
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int t = 0; t < 64; ++t) {
            const uint32_t t1 =
                k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + SHA256_K[t] + w[t];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the block's result to the incoming state chains the blocks together.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += k;
    }
}

#if SHA256_HAVE_X86_EXTENSIONS

// The same function with the SHA extensions: sha256rnds2 does two rounds on
// the state held as ABEF and CDGH, sha256msg1/msg2 extend the schedule four
// words at a time.
// With COUNT, the bytes of each block are also counted into lanes between
// the rounds: the rounds are one long chain of dependent instructions, and
// the counting, which needs other execution units, fills the gaps, so the
// two together cost little more than hashing alone.
template <bool COUNT>
__attribute__((target("sha,sse4.1"))) void compress_sha_extensions_impl(uint32_t h[8], const unsigned char* data,
                                                                         uint64_t blocks,
                                                                         uint16_t (*lanes)[4][256]) {
    // The mask reverses the bytes within each 32-bit lane, which turns little-endian loads into
    // the big-endian words SHA-256 reads.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));          // DCBA
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));   // HGFE
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                                          // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);                                    // EFGH
    // sha256rnds2 needs the state split as ABEF and CDGH rather than the DCBA/HGFE order in which
    // h is stored.
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                            // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                 // CDGH

    for (uint64_t i = 0; i < blocks; ++i) {
        const unsigned char* block = data + 64 * i;
        // Both halves are kept so they can be added back after the block's 64 rounds.
        const __m128i abef = state0, cdgh = state1;
        __m128i w[16];
        for (int g = 0; g < 4; ++g)
            w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), byte_swap);
        for (int g = 4; g < 16; ++g) {
            // W[t-16] + sigma0(W[t-15]), plus W[t-7], then sigma1(W[t-2]).
            __m128i x = _mm_sha256msg1_epu32(w[g - 4], w[g - 3]);
            // alignr picks schedule words t-7 to t-4 from across two neighbouring groups.
            x = _mm_add_epi32(x, _mm_alignr_epi8(w[g - 1], w[g - 2], 4));
            w[g] = _mm_sha256msg2_epu32(x, w[g - 1]);
        }
        for (int g = 0; g < 16; ++g) {
            __m128i msg =
                _mm_add_epi32(w[g], _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHA256_K + 4 * g)));
            // Each sha256rnds2 uses only the low two words of msg. The 0x0E shuffle brings the
            // upper two down for the next two rounds, so 16 groups give the 64 rounds.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            if constexpr (COUNT) {
                // Four bytes a group, the block's 64 over its 16 groups: the
                // most even spread between the rounds measured fastest.
                uint32_t word;
                // memcpy reads the four bytes without an unaligned or aliased load. Each lane
                // takes one byte position within the word, which keeps the four increment chains
                // independent.
                std::memcpy(&word, block + 4 * g, sizeof word);
                ++(*lanes)[0][word & 0xFF];
                ++(*lanes)[1][(word >> 8) & 0xFF];
                ++(*lanes)[2][(word >> 16) & 0xFF];
                ++(*lanes)[3][word >> 24];
            }
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }

    // Undoes the ABEF/CDGH split so h is left in the same order compress_portable uses.
    tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), state1);
}

void compress_sha_extensions(uint32_t h[8], const unsigned char* data, uint64_t blocks) {
    compress_sha_extensions_impl<false>(h, data, blocks, nullptr);
}

// Leaf 1 ECX bit 9 is SSSE3 (for the byte shuffle), bit 19 is SSE4.1 (for the blends), and leaf 7
// EBX bit 29 is SHA.
bool cpu_has_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

#else

bool cpu_has_sha_extensions() { return false; }

#endif

using CompressFn = void (*)(uint32_t h[8], const unsigned char* data, uint64_t blocks);

CompressFn compress_for(Sha256Path path) {
#if SHA256_HAVE_X86_EXTENSIONS
    // The CPU is checked even when the extensions are asked for, so a request on a machine without
    // them falls back to the portable code.
    if (path == Sha256Path::ShaExtensions && sha256_has_sha_extensions()) return compress_sha_extensions;
#else
    (void)path;
#endif
    return compress_portable;
}

// The digest of bytes[0, size) when h already holds the state after its
// first `done` bytes (a multiple of 64).
std::string finish_digest(uint32_t h[8], const unsigned char* bytes, uint64_t size, uint64_t done,
                          CompressFn compress) {
    const uint64_t whole = size / 64;
    // done must be a multiple of 64 and no more than 64 * whole. Only the whole blocks beyond it
    // are compressed here.
    compress(h, bytes + done, whole - done / 64);

    // The 0x80 marker and the 8-byte length may not fit after the tail bytes, so there is room for
    // two blocks.
    unsigned char tail[128] = {0};
    const uint64_t rest = size - 64 * whole;
    if (rest != 0) std::memcpy(tail, bytes + 64 * whole, static_cast<size_t>(rest));
    tail[rest] = 0x80;
    // rest 55 needs 55 + 9 = 64 bytes, so one block is enough, while rest 56 needs two. An empty
    // input gives rest 0 and one block holding 0x80 and a zero length.
    const uint64_t tail_len = (rest + 9 <= 64) ? 64 : 128;
    const uint64_t bits = size * 8;
    // The bit length goes big-endian into the last 8 bytes of the padded tail.
    for (unsigned i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compress(h, tail, tail_len / 64);

    // Eight 8-digit words make 64 characters; the 65th byte is for snprintf's terminating NUL.
    char text[65];
    std::snprintf(text, sizeof(text), "%08x%08x%08x%08x%08x%08x%08x%08x", h[0], h[1], h[2], h[3], h[4], h[5], h[6],
                  h[7]);
    return std::string(text, 64);
}

std::string digest(const unsigned char* bytes, uint64_t size, CompressFn compress) {
    uint32_t h[8];
    std::memcpy(h, SHA256_H0, sizeof(h));
    return finish_digest(h, bytes, size, 0, compress);
}

}  // namespace

bool sha256_has_sha_extensions() {
    // A function-local static runs CPUID once, and C++ makes its first initialisation thread-safe.
    static const bool has = cpu_has_sha_extensions();
    return has;
}

std::string sha256_compute_with(const unsigned char* bytes, uint64_t size, Sha256Path path) {
    return digest(bytes, size, compress_for(path));
}

std::string sha256_compute(const unsigned char* bytes, uint64_t size) {
    return digest(bytes, size, compress_for(Sha256Path::ShaExtensions));
}

Sha256Counter::Sha256Counter(Sha256Path path)
    : extensions_(path == Sha256Path::ShaExtensions && sha256_has_sha_extensions()) {
    std::memcpy(h_, SHA256_H0, sizeof(h_));
}

void Sha256Counter::count(const unsigned char* block, uint64_t size, uint16_t (&lanes)[4][256]) {
    // Whole 64-byte blocks only, from the start of the file on.
    const uint64_t blocks = size / 64;
#if SHA256_HAVE_X86_EXTENSIONS
    if (extensions_) {
        compress_sha_extensions_impl<true>(h_, block, blocks, &lanes);
        // The fused loop counts only whole blocks, so any bytes after them are counted separately.
        count_into_lanes(block + 64 * blocks, size - 64 * blocks, lanes);
        done_ += 64 * blocks;
        return;
    }
#endif
    // The portable path hashes first and then counts the whole range in a second pass.
    compress_portable(h_, block, blocks);
    count_into_lanes(block, size, lanes);
    done_ += 64 * blocks;
}

std::string Sha256Counter::finish(const unsigned char* bytes, uint64_t size) {
    // Resumes at done_, so bytes that were counted but not hashed, and any never handed over, are
    // hashed here.
    return finish_digest(h_, bytes, size, done_, compress_for(extensions_ ? Sha256Path::ShaExtensions : Sha256Path::Portable));
}
