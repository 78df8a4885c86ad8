/*
 * Tests the string-feature extractor and the string pattern table it counts against. The helpers
 * turn a std::string into a ByteView, or run extract_strings into a STRINGS_SLICE vector. The
 * pattern tests first pin the table rows (label, needle, length, case flag, kind). They then check
 * that match_string_patterns and reference::matches give the same verdict for each must and
 * must-not case. The extractor tests check the count, total and mean run length, the per-character
 * distribution, the entropy and the per-string pattern counters, and end with a mixed text
 * compared value by value against the reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pe/features.h"
#include "pe/string_match.h"
#include "pe/tables.h"
#include "strings_reference.h"

namespace {

// The cast is needed because ByteView takes unsigned bytes. The length comes from size(), not
// strlen, so embedded NUL bytes stay in the view.
ByteView view_of(const std::string& s) {
    return ByteView(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// A literal with embedded NUL bytes, without its terminating NUL.
template <size_t N>
std::string bytes_of(const char (&text)[N]) {
    // N counts the literal's closing NUL, so N - 1 keeps every byte before it. For example,
    // bytes_of("ab\0c") has N = 5 and gives the 4 bytes 'a', 'b', 0, 'c'. Building from a plain
    // const char* would stop at the first NUL.
    return std::string(text, N - 1);
}

// The -1 prefill makes any value the extractor fails to write show up as -1. Without it, an
// unwritten value would pass NoStringLeavesSliceZero as 0.
std::vector<float> strings_of(const std::string& file) {
    std::vector<float> out(STRINGS_SLICE, -1.0f);
    extract_strings(reinterpret_cast<const unsigned char*>(file.data()), file.size(), out.data());
    return out;
}

// Feature offsets inside the string slice.
constexpr int COUNT = 0, MEAN = 1, TOTAL = 2, DIST = 3, ENTROPY = 99, PATTERNS = 100;
// Bins start at DIST for byte 0x20. For example, 'l' (0x6C) lands at 3 + 76 = 79, and DEL (0x7F)
// at 3 + 95 = 98, the last bin before ENTROPY at 99.
size_t dist(char c) { return static_cast<size_t>(DIST + (static_cast<unsigned char>(c) - 0x20)); }

// Rows of the table named in the cases below.
enum Row : size_t {
    // Each value is both an index into STRING_PATTERNS and an offset added to PATTERNS to reach
    // that row's counter.
    ROW_CLICK = 6, ROW_INVOKE_COMMAND = 10, ROW_BASE64 = 13, ROW_BASE64_ALPHABET = 14, ROW_BTC = 15,
    ROW_CACHE = 16, ROW_CRYPT = 23, ROW_DOS_MSG = 30, ROW_EMAIL = 32, ROW_FILE_PATH = 38,
    ROW_FTP = 39, ROW_GET = 40, ROW_HTTP_ANY = 45, ROW_HTTPS_ANY = 46, ROW_IPV4 = 49, ROW_IPV6 = 50,
    ROW_MAC = 53, ROW_REGISTRY = 63, ROW_URL = 73, ROW_USERAGENT = 74, ROW_WINDOW = 76,
};

TEST(StringPatterns, Fingerprint) {
    ASSERT_EQ(STRING_PATTERN_COUNT, 77u);
    // Detector rows are given here with a null needle and length 0. The email_addr row carries the
    // MAC kind, the same kind as row 53.
    struct Known { size_t row; const char* label; const char* needle; size_t len; bool any_case; int32_t kind; };
    const Known known[] = {
        {0, "/URI", "/URI", 4, false, PATTERN_SUBSTRING},
        {6, ".click(", ".click", 6, true, PATTERN_SUBSTRING},
        {12, "Start-process", "Start-process", 13, false, PATTERN_SUBSTRING},
        {14, "base64string", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 64, false,
         PATTERN_SUBSTRING},
        {15, "btc_wallet", nullptr, 0, false, PATTERN_BTC_WALLET},
        {23, "crypt", "crypt", 5, false, PATTERN_SUBSTRING},
        {30, "dos_msg", "!This program ", 14, false, PATTERN_SUBSTRING},
        {32, "email_addr", nullptr, 0, false, PATTERN_MAC_ADDR},
        {38, "file_path", nullptr, 0, false, PATTERN_FILE_PATH},
        {39, "ftp", "ftp:", 4, true, PATTERN_SUBSTRING},
        {40, "get", "GET /", 5, true, PATTERN_SUBSTRING},
        {49, "ipv4_addr", nullptr, 0, false, PATTERN_IPV4_ADDR},
        {50, "ipv6_addr", nullptr, 0, false, PATTERN_IPV6_ADDR},
        {53, "mac_addr", nullptr, 0, false, PATTERN_MAC_ADDR},
        {59, "post", "POST /", 6, true, PATTERN_SUBSTRING},
        {63, "registry_key", nullptr, 0, false, PATTERN_REGISTRY_KEY},
        {73, "url", nullptr, 0, false, PATTERN_URL},
        {74, "useragent", "User-Agent", 10, false, PATTERN_SUBSTRING},
        {76, "window", "window", 6, true, PATTERN_SUBSTRING},
    };
    // Needles are compared by content with STREQ, and the null case is checked separately for
    // detector rows.
    for (const Known& k : known) {
        const StringPattern& p = STRING_PATTERNS[k.row];
        EXPECT_STREQ(p.label, k.label) << k.row;
        if (k.needle == nullptr) {
            EXPECT_EQ(p.needle, nullptr) << k.row;
        } else {
            EXPECT_STREQ(p.needle, k.needle) << k.row;
        }
        EXPECT_EQ(p.needle_len, k.len) << k.row;
        EXPECT_EQ(p.case_insensitive, k.any_case) << k.row;
        EXPECT_EQ(p.kind, k.kind) << k.row;
    }

    // Shape of the whole table: 15 exact rows, 54 any-case rows, 8 detector
    // rows; every needle compared over its whole length.
    int exact = 0, any_case = 0, detectors = 0;
    // The split of all rows must add up to 15 + 54 + 8 = 77, which matches STRING_PATTERN_COUNT.
    // The ASSERT on a non-null needle stops the loop before strlen could run on a null pointer.
    for (const StringPattern& p : STRING_PATTERNS) {
        if (p.kind != PATTERN_SUBSTRING) {
            ++detectors;
            EXPECT_EQ(p.needle, nullptr) << p.label;
            continue;
        }
        ASSERT_NE(p.needle, nullptr) << p.label;
        // strlen equal to needle_len means no needle holds an embedded NUL that would shorten it.
        EXPECT_EQ(std::strlen(p.needle), p.needle_len) << p.label;
        (p.case_insensitive ? any_case : exact) += 1;
    }
    EXPECT_EQ(exact, 15);
    EXPECT_EQ(any_case, 54);
    EXPECT_EQ(detectors, 8);
}

// One verdict for one row of the table. Bits for the other rows are not examined.
struct MatchCase {
    const char* text;
    size_t row;
    bool expected;
};

// Strings that must and must not count for a row. Each case is checked with
// the fast matcher and with the literal reference, so that the reference the
// differential tests rely on is pinned down too.
const MatchCase MATCH_CASES[] = {
    // btc_wallet: '1' or '3' followed by 25 to 34 Base58 characters.
    {"1AAAAAAAAAAAAAAAAAAAAAAAA", ROW_BTC, false},                     // 24 after the '1'
    {"1AAAAAAAAAAAAAAAAAAAAAAAAA", ROW_BTC, true},                     // 25
    {"1AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ROW_BTC, true},            // 34
    {"1AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ROW_BTC, false},          // 35
    {"11111111111111111111111111111111111111111111", ROW_BTC, true},   // a later '1' fits
    {"3zzzzzzzzzzzzzzzzzzzzzzzzz", ROW_BTC, true},
    {"x 1zzzzzzzzzzzzzzzzzzzzzzzzz y", ROW_BTC, true},
    {"2zzzzzzzzzzzzzzzzzzzzzzzzzzz", ROW_BTC, false},                 // no '1' or '3'
    {"1AAAAAAAAAAAA0AAAAAAAAAAAAA", ROW_BTC, false},
    {"1AAAAAAAAAAAAOAAAAAAAAAAAAA", ROW_BTC, false},
    {"1AAAAAAAAAAAAIAAAAAAAAAAAAA", ROW_BTC, false},
    {"1AAAAAAAAAAAAlAAAAAAAAAAAAA", ROW_BTC, false},
    {"zzzz1", ROW_BTC, false},
    // email_addr and mac_addr: HH S HH S HH S HH S HH S HH.
    {"00:1A:2b-3C:4d:5E", ROW_MAC, true},
    {"00:1A:2b-3C:4d:5E", ROW_EMAIL, true},
    {"mac=00-11-22-33-44-55;", ROW_MAC, true},
    {"00:1A:2b:3C:4d:5", ROW_MAC, false},
    {"00:1A:2b:3C:4d:5G", ROW_MAC, false},
    {"00:1A:2b.3C:4d:5E", ROW_MAC, false},
    {"user@example.com", ROW_EMAIL, false},
    // ipv4_addr: the third dot after valid groups decides.
    {"10.0.0.1", ROW_IPV4, true},
    {"1.2.3.999", ROW_IPV4, true},
    {"1.2.3.", ROW_IPV4, true},
    {"ver 1.2.3.4 ", ROW_IPV4, true},
    {"1.2.3", ROW_IPV4, false},
    {"256.1.1.1", ROW_IPV4, false},
    {"1234.1.1.1", ROW_IPV4, false},
    {"1..2.3.4", ROW_IPV4, false},
    {"1.2.3.4 is not 5.6.7", ROW_IPV4, true},
    // ipv6_addr: exactly eight groups of 1 to 4 hex digits.
    {"fe80:0:0:0:1:2:3:4", ROW_IPV6, true},
    {"fe80::1", ROW_IPV6, false},
    {"fe80a:0:0:0:1:2:3:4", ROW_IPV6, true},   // matches from the second digit
    {"1:2:3:4:5:6:7", ROW_IPV6, false},
    {"1:2:3:4:5:6:7:8:9", ROW_IPV6, true},     // fails from '1', matches from '2'
    {"1:2:3:4:5:6:7:", ROW_IPV6, false},
    {"1:2:3:4:5:6:7:12345", ROW_IPV6, false},
    {"g1:2:3:4:5:6:7:8g", ROW_IPV6, true},
    {"1:2:3:4::5:6:7:8", ROW_IPV6, false},
    // url: exact "http://", "https://", "ftp://".
    {"see http://x.org", ROW_URL, true},
    {"https://a.b", ROW_URL, true},
    {"ftp://files", ROW_URL, true},
    {"HTTP://X.ORG", ROW_URL, false},
    {"HTTP://X.ORG", ROW_HTTP_ANY, true},
    {"HTTPS://X.ORG", ROW_HTTPS_ANY, true},
    {"ftp:/files", ROW_URL, false},
    {"FTP:x", ROW_FTP, true},
    // registry_key: "KHEY_", "KHLM", "HKCU", exact.
    {"HKCU\\Software", ROW_REGISTRY, true},
    {"KHLM\\Software", ROW_REGISTRY, true},
    {"KHEY_LOCAL", ROW_REGISTRY, true},
    {"HKEY_LOCAL_MACHINE\\Software", ROW_REGISTRY, false},
    {"HKLM\\Software", ROW_REGISTRY, false},
    {"hkcu\\software", ROW_REGISTRY, false},
    // file_path: "C:/" at the start or after a non-alphanumeric byte.
    {"C:/Windows", ROW_FILE_PATH, true},
    {"x C:/temp", ROW_FILE_PATH, true},
    {"xyzC:/", ROW_FILE_PATH, false},
    {"C:\\Windows", ROW_FILE_PATH, false},
    {"c:/windows", ROW_FILE_PATH, false},
    {"xC:/a C:/b", ROW_FILE_PATH, true},
    {"_C:/x", ROW_FILE_PATH, true},
    // Substring rows.
    {"CACHE", ROW_CACHE, true},
    {"CRYPT", ROW_CRYPT, false},
    {"encrypted", ROW_CRYPT, true},
    {"Invoke-Command -x", ROW_INVOKE_COMMAND, true},
    {"invoke-command", ROW_INVOKE_COMMAND, false},
    {"!This program cannot be run in DOS mode.", ROW_DOS_MSG, true},
    {"!This program", ROW_DOS_MSG, false},
    {"el.CLICK()", ROW_CLICK, true},
    {"onclick", ROW_CLICK, false},
    {"BASE64", ROW_BASE64, true},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", ROW_BASE64_ALPHABET, true},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", ROW_BASE64_ALPHABET, false},
    {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz0123456789+/", ROW_BASE64_ALPHABET, false},
    {"User-Agent: x", ROW_USERAGENT, true},
    {"user-agent: x", ROW_USERAGENT, false},
    {"get /index.html", ROW_GET, true},
    {"GET/index.html", ROW_GET, false},
    {"CreateWindowExA", ROW_WINDOW, true},
};

// The same expectation is held against both matchers. Any case where they disagree fails on one
// side or the other.
TEST(StringPatterns, MustAndMustNotCount) {
    for (const MatchCase& c : MATCH_CASES) {
        const std::string s = c.text;
        EXPECT_EQ(match_string_patterns(view_of(s)).has(c.row), c.expected)
            << "\"" << s << "\" row " << c.row << " (" << STRING_PATTERNS[c.row].label << ")";
        EXPECT_EQ(reference::matches(s, STRING_PATTERNS[c.row]), c.expected)
            << "reference: \"" << s << "\" row " << c.row;
    }
}

// Row 32 and row 53 share the MAC kind, so their bits must be equal for every case text, whether
// it matches or not.
TEST(StringPatterns, EmailAndMacRowsAlwaysAgree) {
    for (const MatchCase& c : MATCH_CASES) {
        const PatternMask m = match_string_patterns(view_of(c.text));
        EXPECT_EQ(m.has(ROW_EMAIL), m.has(ROW_MAC)) << c.text;
    }
}

// None of these inputs holds five string bytes in a row. The runs of four are broken by NUL, tab
// and 0x80. Every value must end at 0, mean and entropy included, rather than at the -1 prefill.
TEST(ExtractStrings, NoStringLeavesSliceZero) {
    const std::string inputs[] = {
        std::string(),
        std::string("abcd"),
        bytes_of("abcd\0efgh\tijkl\x80mnop"),
        std::string(100, '\0'),
    };
    for (const std::string& in : inputs) {
        const std::vector<float> f = strings_of(in);
        for (size_t i = 0; i < STRINGS_SLICE; ++i) ASSERT_EQ(f[i], 0.0f) << i;
    }
}

// A run is five or more bytes in 0x20..0x7F. COUNT is the number of such runs, and TOTAL is their
// summed length.
TEST(ExtractStrings, RunBoundaries) {
    struct Case { std::string file; float count; float total; };
    // Trace of the last case: "abcde" (5) is broken by 0x1f, then "fgh" (3) is broken by 0xff and
    // is too short, then "ijklmn" (6) runs to the end. That gives count 2 and total 5 + 6 = 11.
    const Case cases[] = {
        {bytes_of("\0abcd\0"), 0, 0},
        {bytes_of("\0abcde\0"), 1, 5},
        {bytes_of("\0\0abcde"), 1, 5},                 // run reaching the end
        {bytes_of("abc\x7f" "de"), 1, 6},              // DEL belongs to strings
        {bytes_of("abcde\tfghij"), 2, 10},            // tab splits
        {bytes_of("abcde\x80" "fghij"), 2, 10},       // so does 0x80
        {bytes_of("abcde\x1f" "fgh\xff" "ijklmn"), 2, 11},
    };
    for (const Case& c : cases) {
        const std::vector<float> f = strings_of(c.file);
        EXPECT_EQ(f[COUNT], c.count) << c.file;
        EXPECT_EQ(f[TOTAL], c.total) << c.file;
    }
    // This literal holds no NUL, so the const char* conversion keeps all six bytes. DEL is one of
    // six bytes, giving 1/6 in bin 95 and a mean of 6.
    const std::vector<float> del = strings_of("abc\x7f" "de");
    EXPECT_EQ(del[DIST + 95], static_cast<float>(1.0 / 6.0));  // DEL is the last bin
    EXPECT_EQ(del[MEAN], 6.0f);
}

TEST(ExtractStrings, CountsAndMeanLength) {
    // The runs are "hello" (5), "worlds" (6) and "abcdefg" (7), so the total is 18 and the mean is
    // 6. 'l' occurs twice in "hello" and once in "worlds", so its bin is 3/18. The distribution is
    // over all string bytes, not per string.
    const std::vector<float> f = strings_of(bytes_of("hello\0worlds\0\0abcdefg"));
    EXPECT_EQ(f[COUNT], 3.0f);
    EXPECT_EQ(f[TOTAL], 18.0f);
    EXPECT_EQ(f[MEAN], 6.0f);
    EXPECT_EQ(f[dist('l')], static_cast<float>(3.0 / 18.0));
    EXPECT_EQ(f[dist('z')], 0.0f);
}

TEST(ExtractStrings, AllCharactersOnceHaveEvenDistribution) {
    std::string all;
    for (int c = 0x20; c <= 0x7F; ++c) all.push_back(static_cast<char>(c));
    const std::vector<float> f = strings_of(all);
    EXPECT_EQ(f[COUNT], 1.0f);
    for (size_t k = 0; k < 96; ++k) EXPECT_EQ(f[DIST + k], static_cast<float>(1.0 / 96.0)) << k;
    EXPECT_EQ(f[ENTROPY], 6.5849625f);
    EXPECT_EQ(f[ENTROPY], static_cast<float>(std::log2(96.0)));
}

// A single symbol gives one bin of exactly 1.0, entropy 0, and bins that sum to exactly 1.0 with
// no rounding drift.
TEST(ExtractStrings, OneRepeatedCharacterHasZeroEntropy) {
    const std::vector<float> f = strings_of(std::string(40, 'q'));
    EXPECT_EQ(f[ENTROPY], 0.0f);
    EXPECT_EQ(f[dist('q')], 1.0f);
    float sum = 0.0f;
    for (size_t k = 0; k < 96; ++k) sum += f[DIST + k];
    EXPECT_EQ(sum, 1.0f);
}

TEST(ExtractStrings, PatternCountersCountStrings) {
    // "cache" three times in one string counts once; a second string twice.
    const std::string file = bytes_of("cache cache CACHE\0xcachex\0cach");
    const std::vector<float> f = strings_of(file);
    EXPECT_EQ(f[PATTERNS + ROW_CACHE], 2.0f);

    // The MAC-like string counts for both row 32 and row 53. "CRYPT crypt" is one string that
    // counts once for the exact-case crypt row, through its lowercase word.
    const std::vector<float> g = strings_of(bytes_of("00:1A:2b-3C:4d:5E\0CRYPT crypt"));
    EXPECT_EQ(g[PATTERNS + ROW_EMAIL], 1.0f);
    EXPECT_EQ(g[PATTERNS + ROW_MAC], 1.0f);
    EXPECT_EQ(g[PATTERNS + ROW_CRYPT], 1.0f);
}

// A text with a bit of everything: the extractor and the reference agree on
// all 177 values, and the pattern counters are the expected ones.
TEST(ExtractStrings, MixedTextAgreesWithReference) {
    // Each line puts one kind of feature in its own NUL-separated string. The \xff\xfe bytes break
    // the run before the address that follows them.
    const std::string file = bytes_of(
        "MZ\x90\0\3\0\0\0!This program cannot be run in DOS mode.\r\r\n$\0\0"
        "kernel32.dll\0CreateFileA\0GetProcAddress\0\0http://evil.example/a.exe\0"
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\0"
        "User-Agent: Mozilla/4.0\0C:/Users/x/AppData\0" "192.168.1.10:8080\0"
        "fe80:0:0:0:0:0:0:1\0\xff\xfe" "1BoatSLRHtKNngkdXEeobR76b53LETtpyT\0");
    // This vector is not prefilled, so the reference alone must write all STRINGS_SLICE values.
    std::vector<float> ref(STRINGS_SLICE);
    reference::extract_strings(reinterpret_cast<const unsigned char*>(file.data()), file.size(), ref.data());
    const std::vector<float> f = strings_of(file);
    // Floats are compared exactly, so a different summation order in the fast extractor would show
    // up here.
    for (size_t i = 0; i < STRINGS_SLICE; ++i) EXPECT_EQ(f[i], ref[i]) << i;
    // Each of these rows matches exactly one string in the file, so each counter must be 1.
    for (size_t row : {ROW_DOS_MSG, ROW_URL, ROW_REGISTRY, ROW_USERAGENT, ROW_FILE_PATH, ROW_IPV4, ROW_IPV6, ROW_BTC})
        EXPECT_EQ(f[PATTERNS + row], 1.0f) << STRING_PATTERNS[row].label;
}

}  // namespace
