// Slow, literal model of the printable-string features, written step by step
// from the written algorithm and kept deliberately naive (a list of copied
// strings, 77 separate searches, tolower per character, detectors that rescan
// from every start). The fast extractor must agree with it bit for bit.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pe/tables.h"

namespace reference {

// Splits the buffer into maximal runs of bytes 0x20..0x7F, DEL included, and keeps only runs of
// five or more bytes; any other byte ends a run. Example: "abcd\0abcde" yields only "abcde".
inline std::vector<std::string> collect_strings(const unsigned char* bytes, uint64_t size) {
    std::vector<std::string> list;
    std::string current;
    for (uint64_t i = 0; i < size; ++i) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c <= 0x7F) {
            current.push_back(static_cast<char>(c));
        } else {
            if (current.size() > 4) list.push_back(current);
            current.clear();
        }
    }
    // A run that reaches the end of the buffer is kept under the same length rule.
    if (current.size() > 4) list.push_back(current);
    return list;
}

// Strings hold only bytes 0x20..0x7F, so the C library calls below never see
// a byte >= 0x80.
inline int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }
inline bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
inline bool hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
inline bool digit(char c) { return c >= '0' && c <= '9'; }

inline bool base58(char c) {
    static const char* const ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    return c != '\0' && std::strchr(ALPHABET, c) != nullptr;
}

inline bool contains_exact(const std::string& s, const char* needle, size_t len) {
    return s.find(std::string(needle, len)) != std::string::npos;
}

// Compares every window, folding case per character, so the cost is string length times needle
// length.
inline bool contains_any_case(const std::string& s, const char* needle, size_t len) {
    if (s.size() < len) return false;
    for (size_t i = 0; i + len <= s.size(); ++i) {
        bool all = true;
        for (size_t j = 0; j < len; ++j) {
            if (lower(s[i + j]) != lower(needle[j])) {
                all = false;
                break;
            }
        }
        if (all) return true;
    }
    return false;
}

// Tries each '1' or '3' as a start and counts the base58 characters up to the first other byte;
// only a count of 25..34 matches. Example: '1' then 40 base58 characters gives k = 40 and no match
// from that start, though a '1' or '3' inside the run starts a shorter count.
inline bool btc_wallet(const std::string& s) {
    for (size_t p = 0; p < s.size(); ++p) {
        if (s[p] != '1' && s[p] != '3') continue;
        if (p + 1 == s.size()) continue;
        size_t k = 0;
        for (size_t q = p + 1; q < s.size() && base58(s[q]); ++q) ++k;
        if (k >= 25 && k <= 34) return true;
    }
    return false;
}

// Checks every 17-byte window for six hex pairs joined by ':' or '-'. The separators may be mixed,
// so "00:1A-2b:3C-4d:5E" matches.
inline bool mac_addr(const std::string& s) {
    if (s.size() < 17) return false;
    for (size_t i = 0; i + 17 <= s.size(); ++i) {
        bool ok = true;
        for (size_t g = 0; g < 6; ++g) {
            if (!hex(s[i + 3 * g]) || !hex(s[i + 3 * g + 1])) ok = false;
            if (g < 5 && s[i + 3 * g + 2] != ':' && s[i + 3 * g + 2] != '-') ok = false;
        }
        if (ok) return true;
    }
    return false;
}

// Scans left to right. A group of one to three digits whose value is at most 255, followed by a
// dot, adds a dot, and the third dot returns true. This means "10.0.0." already matches. A fourth
// digit, a value over 255 or any other byte clears the count.
inline bool ipv4_addr(const std::string& s) {
    int digits = 0, value = 0, dots = 0;
    for (char c : s) {
        if (digit(c)) {
            digits += 1;
            value = value * 10 + (c - '0');
            if (digits > 3 || value > 255) digits = value = dots = 0;
        } else if (c == '.' && digits > 0) {
            dots += 1;
            if (dots == 3) return true;
            digits = value = 0;
        } else {
            digits = value = dots = 0;
        }
    }
    return false;
}

// Restarts at every position and walks groups of one to four hex digits joined by single colons;
// "::" or a fifth digit in a group stops that start. It needs exactly seven colons and a nonempty
// final group, so in a longer chain a later start finds the last eight groups.
inline bool ipv6_addr(const std::string& s) {
    for (size_t j = 0; j < s.size(); ++j) {
        int colons = 0, group = 0;
        bool failed = false;
        for (size_t i = j; i < s.size(); ++i) {
            if (hex(s[i])) {
                group += 1;
                if (group == 5) {
                    failed = true;
                    break;
                }
            } else if (s[i] == ':' && group > 0) {
                colons += 1;
                group = 0;
            } else {
                break;
            }
        }
        if (!failed && colons == 7 && group > 0) return true;
    }
    return false;
}

inline bool url(const std::string& s) {
    return s.find("http://") != std::string::npos || s.find("https://") != std::string::npos ||
           s.find("ftp://") != std::string::npos;
}

inline bool registry_key(const std::string& s) {
    return s.find("KHEY_") != std::string::npos || s.find("KHLM") != std::string::npos ||
           s.find("HKCU") != std::string::npos;
}

// Only uppercase "C:/" counts, and only at the start of the string or after a byte that is not a
// letter or digit. "aC:/" does not match, but "aC:/ C:/" does.
inline bool file_path(const std::string& s) {
    size_t pos = s.find("C:/");
    while (pos != std::string::npos) {
        if (pos == 0 || !alnum(s[pos - 1])) return true;
        pos = s.find("C:/", pos + 1);
    }
    return false;
}

// Each pattern kind maps to one predicate, and substring rows follow the row's case flag.
inline bool matches(const std::string& s, const StringPattern& p) {
    switch (p.kind) {
        case PATTERN_SUBSTRING:
            return p.case_insensitive ? contains_any_case(s, p.needle, p.needle_len)
                                      : contains_exact(s, p.needle, p.needle_len);
        case PATTERN_BTC_WALLET: return btc_wallet(s);
        case PATTERN_MAC_ADDR: return mac_addr(s);
        case PATTERN_IPV4_ADDR: return ipv4_addr(s);
        case PATTERN_IPV6_ADDR: return ipv6_addr(s);
        case PATTERN_URL: return url(s);
        case PATTERN_REGISTRY_KEY: return registry_key(s);
        case PATTERN_FILE_PATH: return file_path(s);
    }
    return false;
}

// Fills 177 floats with the string count, mean length, total characters, 96 character frequencies
// and their entropy. The per-row match counts follow from index 100.
inline void extract_strings(const unsigned char* bytes, uint64_t size, float* out) {
    for (int i = 0; i < 177; ++i) out[i] = 0.0f;
    const std::vector<std::string> list = collect_strings(bytes, size);
    // With no strings every output stays zero; this also avoids dividing by a zero count or total.
    if (list.empty()) return;

    const size_t count = list.size();
    double length_sum = 0.0;
    for (const std::string& s : list) length_sum += static_cast<double>(s.size());
    const double mean = length_sum / static_cast<double>(count);

    double bins[96] = {0.0};
    double total = 0.0;
    for (const std::string& s : list) {
        for (char c : s) {
            // Every byte of a kept string lies in 0x20..0x7F, so c - 0x20 falls in 0..95.
            bins[static_cast<unsigned char>(c) - 0x20] += 1.0;
            total += 1.0;
        }
    }
    double h = 0.0;
    for (int k = 0; k < 96; ++k) {
        if (bins[k] == 0.0) continue;
        const double p = bins[k] / total;
        // Gives Shannon entropy in bits. For example, two characters used equally often give 1.0.
        h = h - p * std::log2(p);
    }

    // Each row counts strings, not occurrences, so a string that holds a needle many times adds
    // one.
    int32_t counters[STRING_PATTERN_COUNT] = {0};
    for (const std::string& s : list)
        for (size_t row = 0; row < STRING_PATTERN_COUNT; ++row)
            if (matches(s, STRING_PATTERNS[row])) counters[row] += 1;

    out[0] = static_cast<float>(count);
    out[1] = static_cast<float>(mean);
    out[2] = static_cast<float>(total);
    for (int k = 0; k < 96; ++k) out[3 + k] = static_cast<float>(bins[k] / total);
    out[99] = static_cast<float>(h);
    for (size_t row = 0; row < STRING_PATTERN_COUNT; ++row) out[100 + row] = static_cast<float>(counters[row]);
}

}  // namespace reference
