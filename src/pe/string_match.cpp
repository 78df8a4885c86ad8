// All substring rows of STRING_PATTERNS, and the needles of the url and
// registry-key detectors, are found in one pass per string: every needle is
// at least four bytes long, so the four bytes at each position of the string
// are hashed into a small table that says whether some needle could start
// there, and only then are the needles of that hash compared. Nearly every
// position of a real string is turned away by that one look-up, which has
// no chain of dependent steps from one byte to the next.
//
// The hashed key is the four bytes or'ed with 0x20 each, which lower-cases
// 'A' to 'Z' (and merges a few other pairs, such as '@' and '`'): a needle
// that matches at a position, exactly or in any case, always has that
// position's key, so the table misses nothing. The comparison that follows
// decides: byte for byte for exact rows, and for any-case rows with both
// sides lower-cased on 'A' to 'Z' only, which is what the C library's
// tolower does in the C locale for the bytes of a string.
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "string_match.h"

namespace {

// Needles of the url detector and of the registry-key detector, compared
// exactly. "KHEY_" and "KHLM" are kept as the model knows them.
const char* const URL_NEEDLES[] = {"http://", "https://", "ftp://"};
const char* const REGISTRY_NEEDLES[] = {"KHEY_", "KHLM", "HKCU"};

constexpr uint64_t KEY_BYTES = 4;  // the shortest needle
constexpr uint32_t KEY_FOLD = 0x20202020u;

// 2^13 one-byte entries: 8 KiB stays in the L1 cache next to the string and
// the character bins. The 69 distinct keys of the needles leave about one
// position in a hundred of an unrelated text to a needless look at its
// bucket; a table half this size costs more in those looks than it saves.
constexpr int HASH_BITS = 13;
constexpr uint32_t HASH_MULTIPLIER = 0x9E3779B1u;  // 2^32 / golden ratio, odd

uint32_t key_at(const unsigned char* p) {
    uint32_t key;
    std::memcpy(&key, p, KEY_BYTES);
    return key | KEY_FOLD;
}

uint32_t hash_of(uint32_t key) { return (key * HASH_MULTIPLIER) >> (32 - HASH_BITS); }

// ascii_lower as an inline test: it runs for every byte compared.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

struct Needle {
    uint32_t key;       // key_at() of its first four bytes
    uint32_t offset;    // of its bytes in NeedleIndex::bytes, lower-cased when any_case
    uint32_t length;
    uint32_t row;
    bool any_case;
};

// How often the characters that the detectors cannot match without occur in
// a string, or more often: the counts may take a byte twice, and they only
// say when a detector surely rejects the string. An IPv6 address holds 7
// colons, an IPv4 one 3 dots, a MAC 5 colons or dashes, a path "C:/" a colon,
// a wallet a '1' or a '3'.
struct SeparatorCounts {
    uint32_t colons = 0, dashes = 0, dots = 0;
    bool one_or_three = false;
};

constexpr uint32_t IPV6_MIN_COLONS = 7;
constexpr uint32_t IPV4_MIN_DOTS = 3;
constexpr uint32_t MAC_MIN_SEPARATORS = 5;

// Shortest text a wallet address can be: '1' or '3' and 25 more.
constexpr uint64_t BTC_MIN_TEXT = 26;

// The needles grouped by hash. bucket_of[h] is 0 when no needle has hash h,
// else one more than the index of its range in bucket_begin (there are 75
// needles, so a byte holds every bucket number). A bucket holds at most the
// five needles that begin with "http" in some case.
struct NeedleIndex {
    unsigned char bucket_of[size_t{1} << HASH_BITS] = {};
    std::vector<uint32_t> bucket_begin;  // needles[bucket_begin[b], bucket_begin[b + 1])
    std::vector<Needle> needles;
    std::vector<unsigned char> bytes;
    PatternMask btc, mac, ipv4, ipv6, file_path;  // detector rows by kind

    void add(const char* text, size_t length, bool any_case, size_t row) {
        Needle n;
        n.offset = static_cast<uint32_t>(bytes.size());
        n.length = static_cast<uint32_t>(length);
        n.row = static_cast<uint32_t>(row);
        n.any_case = any_case;
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            bytes.push_back(any_case ? lower(c) : c);
        }
        n.key = key_at(bytes.data() + n.offset);
        needles.push_back(n);
    }

    NeedleIndex() {
        for (size_t row = 0; row < STRING_PATTERN_COUNT; ++row) {
            const StringPattern& p = STRING_PATTERNS[row];
            switch (p.kind) {
                case PATTERN_SUBSTRING: add(p.needle, p.needle_len, p.case_insensitive, row); break;
                case PATTERN_URL:
                    for (const char* n : URL_NEEDLES) add(n, std::strlen(n), false, row);
                    break;
                case PATTERN_REGISTRY_KEY:
                    for (const char* n : REGISTRY_NEEDLES) add(n, std::strlen(n), false, row);
                    break;
                case PATTERN_BTC_WALLET: btc.set(row); break;
                case PATTERN_MAC_ADDR: mac.set(row); break;
                case PATTERN_IPV4_ADDR: ipv4.set(row); break;
                case PATTERN_IPV6_ADDR: ipv6.set(row); break;
                case PATTERN_FILE_PATH: file_path.set(row); break;
                default: break;
            }
        }

        // Sort by hash (stable, so rows keep their order inside a bucket)
        // and number the buckets in that order.
        std::vector<Needle> sorted;
        for (uint32_t h = 0; h < (uint32_t{1} << HASH_BITS); ++h) {
            const size_t first = sorted.size();
            for (const Needle& n : needles)
                if (hash_of(n.key) == h) sorted.push_back(n);
            if (sorted.size() == first) continue;
            bucket_begin.push_back(static_cast<uint32_t>(first));
            bucket_of[h] = static_cast<unsigned char>(bucket_begin.size());
        }
        bucket_begin.push_back(static_cast<uint32_t>(sorted.size()));
        needles = sorted;
    }

    bool matches_at(const Needle& n, const unsigned char* p) const {
        const unsigned char* want = bytes.data() + n.offset;
        if (!n.any_case) return std::memcmp(p, want, n.length) == 0;
        for (uint32_t i = 0; i < n.length; ++i)
            if (lower(p[i]) != want[i]) return false;
        return true;
    }

    // Rows of the needles that begin at position i of s, whose key is key.
    // A row found before is not compared again: a string counts once per
    // row, and a hostile run of one needle then costs one comparison.
    void check_bucket(unsigned bucket, uint32_t key, ByteView s, uint64_t i, PatternMask& found) const {
        for (uint32_t k = bucket_begin[bucket - 1]; k < bucket_begin[bucket]; ++k) {
            const Needle& n = needles[k];
            if (n.key != key || found.has(n.row) || !s.contains(i, n.length)) continue;
            if (matches_at(n, s.data + i)) found.set(n.row);
        }
    }
};

// SeparatorCounts of s. Most strings are shorter than 32 bytes, so short
// ones take no loop: one or two loads that overlap where the string is
// shorter than they are.
SeparatorCounts count_separators(ByteView s) {
    SeparatorCounts counts;
#if defined(__SSE2__)
    if (s.size >= 4) {
        const __m128i colon = _mm_set1_epi8(':'), dash = _mm_set1_epi8('-'), dot = _mm_set1_epi8('.');
        const __m128i not_two = _mm_set1_epi8(~2), one = _mm_set1_epi8('1');
        // Byte counters: subtracting a compare's -1 adds one, saturating at
        // 127, which keeps every count at or above its threshold.
        __m128i colons = _mm_setzero_si128(), dashes = colons, dots = colons, digits = colons;
        auto add = [&](__m128i v) {
            colons = _mm_subs_epi8(colons, _mm_cmpeq_epi8(v, colon));
            dashes = _mm_subs_epi8(dashes, _mm_cmpeq_epi8(v, dash));
            dots = _mm_subs_epi8(dots, _mm_cmpeq_epi8(v, dot));
            // '1' and '3' differ in bit 1 only, and no other byte becomes '1'
            // when it is cleared.
            digits = _mm_or_si128(digits, _mm_cmpeq_epi8(_mm_and_si128(v, not_two), one));
        };
        if (s.size >= 16) {
            uint64_t at = 0;
            for (; s.contains(at, 32); at += 16) add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data + at)));
            // Sixteen bytes at at are still inside s, and the last sixteen
            // overlap them as far as needed.
            add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data + at)));
            add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data + s.size - 16)));
        } else if (s.size >= 8) {
            add(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.data)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.data + s.size - 8))));
        } else {
            // The lanes left zero match none of the characters.
            uint32_t head, tail;
            std::memcpy(&head, s.data, 4);
            std::memcpy(&tail, s.data + s.size - 4, 4);
            add(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(head)), _mm_cvtsi32_si128(static_cast<int>(tail))));
        }
        auto total = [](__m128i counters) {
            const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
            return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        };
        counts.colons = total(colons);
        counts.dashes = total(dashes);
        counts.dots = total(dots);
        counts.one_or_three = _mm_movemask_epi8(digits) != 0;
        return counts;
    }
#endif
    for (uint64_t i = 0; i < s.size; ++i) {
        const unsigned char c = s.data[i];
        counts.colons += c == ':';
        counts.dashes += c == '-';
        counts.dots += c == '.';
        counts.one_or_three = counts.one_or_three || c == '1' || c == '3';
    }
    return counts;
}

const NeedleIndex& needle_index() {
    static const NeedleIndex index;
    return index;
}

// The needles that begin at positions i to i + 3 of s, window holding the
// eight bytes from i. Kept out of the scan loop: it runs for fewer than one
// window in ten of real strings, and inlined its comparisons would crowd the loop's
// registers. Keys for positions too close to the end of s (when the window
// holds bytes past it) find no needle there, as check_bucket keeps every
// needle inside s.
[[gnu::noinline]] void check_window(const NeedleIndex& index, uint64_t window, ByteView s, uint64_t i,
                                    PatternMask& found) {
    for (int k = 0; k < 4; ++k) {
        const uint32_t key = static_cast<uint32_t>(window >> (8 * k));
        const unsigned bucket = index.bucket_of[hash_of(key)];
        if (bucket != 0) index.check_bucket(bucket, key, s, i + static_cast<uint64_t>(k), found);
    }
}

// Four positions from one eight-byte window: a table look-up each and one
// branch for the four, as nearly all of them miss.
inline void scan_window(const NeedleIndex& index, uint64_t window, ByteView s, uint64_t i, PatternMask& found) {
    window |= uint64_t{KEY_FOLD} << 32 | KEY_FOLD;
    const unsigned hit = index.bucket_of[hash_of(static_cast<uint32_t>(window))] |
                         index.bucket_of[hash_of(static_cast<uint32_t>(window >> 8))] |
                         index.bucket_of[hash_of(static_cast<uint32_t>(window >> 16))] |
                         index.bucket_of[hash_of(static_cast<uint32_t>(window >> 24))];
    if (hit != 0) check_window(index, window, s, i, found);
}

}  // namespace

PatternMask match_string_patterns(ByteView s) {
    const NeedleIndex& index = needle_index();
    PatternMask found;
    if (s.size >= KEY_BYTES) {
        uint64_t i = 0;
        for (; s.contains(i, 8); i += 4) {
            uint64_t window;
            std::memcpy(&window, s.data + i, sizeof window);
            scan_window(index, window, s, i, found);
        }
        // The last one to four positions, from the four to seven bytes left:
        // the last four bytes loaded over the first four, the rest zero.
        // With none left, the last position is taken again, which finds
        // nothing new, rather than branching on the length.
        i = std::min(i, s.size - KEY_BYTES);
        uint32_t head, tail;
        std::memcpy(&head, s.data + i, 4);
        std::memcpy(&tail, s.data + s.size - 4, 4);
        scan_window(index, head | uint64_t{tail} << (8 * (s.size - 4 - i)), s, i, found);
    }

    // Most strings hold too few of the characters that the detectors need
    // (see SeparatorCounts): the detectors are skipped for them, which
    // changes no answer, as each would reject such a string anyway.
    const SeparatorCounts seen = count_separators(s);
    if (s.size >= BTC_MIN_TEXT && seen.one_or_three && detect_btc_wallet(s)) found |= index.btc;
    if (seen.colons + seen.dashes >= MAC_MIN_SEPARATORS && detect_mac_addr(s)) found |= index.mac;
    if (seen.dots >= IPV4_MIN_DOTS && detect_ipv4_addr(s)) found |= index.ipv4;
    if (seen.colons >= IPV6_MIN_COLONS && detect_ipv6_addr(s)) found |= index.ipv6;
    if (seen.colons != 0 && detect_file_path(s)) found |= index.file_path;
    return found;
}
