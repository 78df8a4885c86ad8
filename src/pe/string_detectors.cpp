// Detectors for wallet, MAC, IPv4, IPv6 addresses and Windows paths in one
// printable string. The character tests are explicit ASCII ranges: the bytes
// come from a hostile file and must not reach the C library's locale tables.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "string_match.h"

namespace {

// Character classes as one table of flags, built at compile time from
// explicit ASCII ranges.
enum : unsigned char { CLASS_DIGIT = 1, CLASS_HEX = 2, CLASS_ALNUM = 4, CLASS_BASE58 = 8 };

constexpr unsigned char class_flags(int c) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // Bitcoin's Base58 alphabet: no 0, O, I or l.
    const bool base58 = (digit && c != '0') || (upper && c != 'I' && c != 'O') || (lower && c != 'l');
    return static_cast<unsigned char>((digit ? CLASS_DIGIT : 0) | (hex ? CLASS_HEX : 0) |
                                      (digit || upper || lower ? CLASS_ALNUM : 0) |
                                      (base58 ? CLASS_BASE58 : 0));
}

struct ClassTable {
    unsigned char flags[256];
    constexpr ClassTable() : flags() {
        for (int c = 0; c < 256; ++c) flags[c] = class_flags(c);
    }
};

constexpr ClassTable CHAR_CLASSES;

bool is_digit(unsigned char c) { return CHAR_CLASSES.flags[c] & CLASS_DIGIT; }
bool is_hex(unsigned char c) { return CHAR_CLASSES.flags[c] & CLASS_HEX; }
bool is_alnum(unsigned char c) { return CHAR_CLASSES.flags[c] & CLASS_ALNUM; }
bool is_base58(unsigned char c) { return CHAR_CLASSES.flags[c] & CLASS_BASE58; }
bool is_mac_separator(unsigned char c) { return c == ':' || c == '-'; }

// A legacy address: '1' or '3' followed by 25 to 34 Base58 characters.
constexpr uint64_t BTC_MIN_TAIL = 25;
constexpr uint64_t BTC_MAX_TAIL = 34;
constexpr uint64_t BTC_MIN_RUN = BTC_MIN_TAIL + 1;

constexpr uint64_t MAC_TEXT_LEN = 17;  // HH:HH:HH:HH:HH:HH
constexpr uint64_t IPV6_COLONS = 7;    // eight groups
constexpr uint64_t IPV6_MAX_GROUP_DIGITS = 4;

// False only when s surely holds no run of BTC_MIN_RUN Base58 characters,
// which every address is: one test over the bytes instead of the walk
// below, for strings of 16 to 64 bytes, which most strings long enough to
// hold an address are. Longer ones are left to the walk.
bool may_hold_base58_run(ByteView s) {
#if defined(__SSE2__)
    constexpr uint64_t MAX_TESTED = 64;
    if (s.size < 16 || s.size > MAX_TESTED) return true;
    // Signed compares: bytes from 0x80 up are negative and fall in no range.
    auto in = [](__m128i v, char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                             _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(hi + 1)), v));
    };
    auto base58_bits = [&](uint64_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data + at));
        const __m128i ok = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(in(v, '1', '9'), in(v, 'A', 'H')), _mm_or_si128(in(v, 'J', 'N'), in(v, 'P', 'Z'))),
            _mm_or_si128(in(v, 'a', 'k'), in(v, 'm', 'z')));
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(ok))) << at;
    };
    // Sixteen bytes at a time; the last sixteen overlap the ones before
    // where the length is not a multiple of sixteen.
    uint64_t m = 0;
    for (uint64_t at = 0; at + 16 <= s.size; at += 16) m |= base58_bits(at);
    m |= base58_bits(s.size - 16);
    // Bit p of r16 is set when the sixteen bytes from p are base58; of r26
    // when the twenty-six are.
    static_assert(BTC_MIN_RUN == 26, "the run test below counts to 26");
    uint64_t r = m & (m >> 1);
    r &= r >> 2;
    r &= r >> 4;
    r &= r >> 8;
    return (r & (r >> 10)) != 0;
#else
    (void)s;
    return true;
#endif
}

}  // namespace

// A '1' or '3' at p counts the Base58 characters that follow it up to the
// end of their run. Inside one maximal Base58 run [a, b) that count is
// b - p - 1, so only the positions b - 35 .. b - 26 can match: each run is
// examined once instead of once per candidate start.
bool detect_btc_wallet(ByteView s) {
    if (!may_hold_base58_run(s)) return false;
    uint64_t i = 0;
    while (i < s.size) {
        if (!is_base58(s.data[i])) {
            ++i;
            continue;
        }
        const uint64_t a = i;
        while (i < s.size && is_base58(s.data[i])) ++i;
        const uint64_t b = i;
        if (b - a < BTC_MIN_TAIL + 1) continue;
        const uint64_t lo = b - a > BTC_MAX_TAIL + 1 ? b - BTC_MAX_TAIL - 1 : a;
        const uint64_t hi = b - BTC_MIN_TAIL - 1;
        for (uint64_t p = lo; p <= hi; ++p) {
            if (s.data[p] == '1' || s.data[p] == '3') return true;
        }
    }
    return false;
}

// HH S HH S HH S HH S HH S HH at any position, S being ':' or '-' (mixed
// separators allowed). At most 17 comparisons per start.
bool detect_mac_addr(ByteView s) {
    if (s.size < MAC_TEXT_LEN) return false;
    for (uint64_t start = 0; start <= s.size - MAC_TEXT_LEN; ++start) {
        if (!is_mac_separator(s.data[start + 2])) continue;  // cheap first rejection
        uint64_t j = 0;
        for (; j < MAC_TEXT_LEN; ++j) {
            const unsigned char c = s.data[start + j];
            const bool ok = (j % 3 == 2) ? is_mac_separator(c) : is_hex(c);
            if (!ok) break;
        }
        if (j == MAC_TEXT_LEN) return true;
    }
    return false;
}

// One pass with a digit count, the value of the current group and the
// number of dots seen. The third dot after groups of 1 to 3 digits of at
// most 255 is enough; the last group is never looked at.
bool detect_ipv4_addr(ByteView s) {
    int digits = 0;
    int value = 0;
    int dots = 0;
    for (uint64_t i = 0; i < s.size; ++i) {
        const unsigned char c = s.data[i];
        if (is_digit(c)) {
            ++digits;
            value = value * 10 + (c - '0');
            if (digits > 3 || value > 255) {
                digits = 0;
                value = 0;
                dots = 0;
            }
        } else if (c == '.' && digits > 0) {
            ++dots;
            if (dots == 3) return true;
            digits = 0;
            value = 0;
        } else {
            digits = 0;
            value = 0;
            dots = 0;
        }
    }
    return false;
}

// Exactly eight groups of 1 to 4 hex digits joined by single colons, from
// some start. Two bounds keep this linear: a start whose scan passes its
// seventh colon can no longer end with exactly seven, so it stops there; and
// of the starts inside one run of hex digits, those more than four digits
// before its end fail on their first group while the others scan the same
// bytes after it to the same end, so one start per run decides for all.
bool detect_ipv6_addr(ByteView s) {
    uint64_t i = 0;
    while (i < s.size) {
        if (!is_hex(s.data[i])) {
            ++i;  // such a start ends at once without a group
            continue;
        }
        uint64_t run_end = i;
        while (run_end < s.size && is_hex(s.data[run_end])) ++run_end;
        const uint64_t run_length = run_end - i;
        const uint64_t start =
            run_length > IPV6_MAX_GROUP_DIGITS ? run_end - IPV6_MAX_GROUP_DIGITS : i;

        uint64_t colons = 0;
        uint64_t group = 0;
        bool failed = false;
        for (uint64_t k = start; k < s.size; ++k) {
            const unsigned char c = s.data[k];
            if (is_hex(c)) {
                if (++group > IPV6_MAX_GROUP_DIGITS) {
                    failed = true;
                    break;
                }
            } else if (c == ':' && group > 0) {
                if (++colons > IPV6_COLONS) {
                    failed = true;
                    break;
                }
                group = 0;
            } else {
                break;
            }
        }
        if (!failed && colons == IPV6_COLONS && group > 0) return true;
        i = run_end;
    }
    return false;
}

// "C:/" at the start of the string or after a byte that is not a letter or
// digit; a backslash path does not count.
bool detect_file_path(ByteView s) {
    if (s.size < 3) return false;
    for (uint64_t i = 0; i + 3 <= s.size; ++i) {
        if (s.data[i] != 'C' || s.data[i + 1] != ':' || s.data[i + 2] != '/') continue;
        if (i == 0 || !is_alnum(s.data[i - 1])) return true;
    }
    return false;
}
