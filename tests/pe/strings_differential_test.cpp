// The fast string extractor (streamed runs, hashed needle filter, bounded detectors)
// against the literal reference, on random and crafted inputs; and the
// hostile long runs that would make a literal implementation quadratic.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pe/features.h"
#include "pe/string_match.h"
#include "pe/tables.h"
#include "strings_reference.h"

namespace {

constexpr size_t MIB = 1024 * 1024;

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::vector<float> fast_strings(const std::string& file) {
    std::vector<float> out(STRINGS_SLICE, -1.0f);
    extract_strings(bytes_of(file), file.size(), out.data());
    return out;
}

std::vector<float> reference_strings(const std::string& file) {
    std::vector<float> out(STRINGS_SLICE, -1.0f);
    reference::extract_strings(bytes_of(file), file.size(), out.data());
    return out;
}

// One string, every row: the fast matcher against the reference.
void expect_same_matches_of_string(const std::string& s) {
    const PatternMask fast = match_string_patterns(ByteView(bytes_of(s), s.size()));
    for (size_t row = 0; row < STRING_PATTERN_COUNT; ++row) {
        const bool want = reference::matches(s, STRING_PATTERNS[row]);
        ASSERT_EQ(fast.has(row), want) << "row " << row << " (" << STRING_PATTERNS[row].label << ") on \""
                                       << s.substr(0, 200) << "\"";
    }
}

// Every string of the file, every row, reported per string so that a
// failure names its input.
void expect_same_matches(const std::string& file) {
    for (const std::string& s : reference::collect_strings(bytes_of(file), file.size())) {
        expect_same_matches_of_string(s);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

void expect_same_features(const std::string& file) {
    const std::vector<float> fast = fast_strings(file);
    const std::vector<float> ref = reference_strings(file);
    for (size_t i = 0; i < STRINGS_SLICE; ++i) {
        uint32_t a, b;
        std::memcpy(&a, &fast[i], 4);
        std::memcpy(&b, &ref[i], 4);
        ASSERT_EQ(a, b) << "feature " << i << ": " << fast[i] << " vs " << ref[i] << " (size " << file.size() << ")";
    }
}

// Random inputs built from pieces that come close to every row: needles in
// mixed case, cut short or altered; near-miss wallets, MAC, IPv4 and IPv6
// texts; paths; printable noise; and the bytes that end a run.
class FileGenerator {
public:
    explicit FileGenerator(uint32_t seed) : rng_(seed) {}

    std::string file(size_t pieces) {
        std::string out;
        for (size_t i = 0; i < pieces; ++i) out += piece();
        return out;
    }

    std::string piece() {
        switch (pick(12)) {
            case 0: case 1: return needle();
            case 2: return wallet();
            case 3: return mac();
            case 4: return ipv4();
            case 5: return ipv6();
            case 6: return literal();
            case 7: case 8: return noise(1 + pick(12));
            default: return separator();
        }
    }

    std::string noise(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(0x20 + pick(96)));
        return s;
    }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    bool chance(int percent) { return pick(100) < static_cast<size_t>(percent); }
    char from(const char* set) { return set[pick(std::strlen(set))]; }

    std::string mutate(std::string s) {
        if (!s.empty() && chance(15)) s.erase(pick(s.size()), 1);
        if (!s.empty() && chance(10)) s[pick(s.size())] = static_cast<char>(0x20 + pick(96));
        return s;
    }

    std::string needle() {
        const StringPattern* p = nullptr;
        while (p == nullptr || p->needle == nullptr) p = &STRING_PATTERNS[pick(STRING_PATTERN_COUNT)];
        std::string s(p->needle, p->needle_len);
        for (char& c : s) {
            if (chance(30)) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            }
        }
        return mutate(s);
    }

    std::string literal() {
        static const char* const TEXTS[] = {"http://", "https://", "ftp://", "HTTP://", "KHEY_", "KHLM",
                                            "HKCU", "HKEY_", "HKLM", "C:/", "C:\\", "c:/", "xC:/", " C:/",
                                            "!This program ", "User-Agent", "::", ":", ".", "-"};
        return mutate(TEXTS[pick(sizeof TEXTS / sizeof TEXTS[0])]);
    }

    std::string wallet() {
        static const char* const BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
        std::string s(1, chance(50) ? '1' : '3');
        const size_t n = 20 + pick(22);
        for (size_t i = 0; i < n; ++i) s.push_back(chance(3) ? from("0OIl") : from(BASE58));
        return s;
    }

    std::string mac() {
        std::string s;
        for (int g = 0; g < 6; ++g) {
            if (g > 0) s.push_back(chance(5) ? from(".; ") : from(":-"));
            s.push_back(from("0123456789abcdefABCDEF"));
            s.push_back(chance(3) ? 'g' : from("0123456789abcdefABCDEF"));
        }
        return mutate(s);
    }

    std::string ipv4() {
        std::string s;
        const size_t groups = 2 + pick(4);
        for (size_t g = 0; g < groups; ++g) {
            if (g > 0) s += chance(5) ? ".." : ".";
            const size_t digits = chance(10) ? 4 : 1 + pick(3);
            for (size_t d = 0; d < digits; ++d) s.push_back(static_cast<char>('0' + pick(10)));
        }
        return s;
    }

    std::string ipv6() {
        std::string s;
        const size_t groups = 5 + pick(6);
        for (size_t g = 0; g < groups; ++g) {
            if (g > 0) s += chance(5) ? "::" : ":";
            const size_t digits = chance(8) ? 5 : 1 + pick(4);
            for (size_t d = 0; d < digits; ++d) s.push_back(from("0123456789abcdefABCDEF"));
        }
        return s;
    }

    std::string separator() {
        static const unsigned char ENDS[] = {0x00, 0x09, 0x0A, 0x0D, 0x1F, 0x80, 0xC3, 0xFF};
        std::string s(1, static_cast<char>(ENDS[pick(sizeof ENDS)]));
        if (chance(20)) s.push_back(0x7F);  // DEL continues a run
        return s;
    }

    std::mt19937 rng_;
};

TEST(StringsDifferential, RandomFilesAgreeWithReference) {
    FileGenerator gen(4);
    for (size_t iter = 0; iter < 3000; ++iter) {
        const std::string file = gen.file(1 + iter % 150);
        expect_same_matches(file);
        expect_same_features(file);
        if (HasFatalFailure()) return;
    }
}

TEST(StringsDifferential, RandomStringsAgreeWithReference) {
    // Long pieces without separators: many rows hit inside one string.
    FileGenerator gen(1105);
    for (int iter = 0; iter < 3000; ++iter) {
        std::string s;
        const int pieces = 1 + iter % 12;
        for (int i = 0; i < pieces; ++i) {
            std::string p = gen.piece();
            if (p.size() == 1 || (p.size() == 2 && p[1] == 0x7F)) p = gen.noise(1);  // keep one run
            s += p;
        }
        while (s.size() < 5) s += gen.noise(1);
        expect_same_matches(s);
        if (HasFatalFailure()) return;
    }
}

TEST(StringsDifferential, CraftedLongRunsAgreeWithReference) {
    auto repeat = [](const std::string& unit, size_t times) {
        std::string s;
        for (size_t i = 0; i < times; ++i) s += unit;
        return s;
    };
    const std::string cases[] = {
        std::string(8192, '1'),
        repeat("0:", 4096),
        repeat("0:", 4096) + "0",
        repeat("00:", 3000),
        repeat("00-", 3000) + "00",
        repeat("1.", 4096),
        repeat("255.", 2000),
        repeat("abcd:", 2000) + "ef",
        repeat("3z", 3000),
        repeat("1AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA0", 200),
        repeat("C:/", 3000),
        repeat("aC:/", 3000),
        repeat("HKC", 3000) + "U",
        repeat("cache", 2000),
        std::string(5000, ' ') + std::string(1, '\0') + std::string(5000, 0x7F),
        repeat("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+", 100) + "/",
    };
    for (const std::string& file : cases) {
        expect_same_matches(file);
        expect_same_features(file);
        if (HasFatalFailure()) return;
    }
}

// Every needle and a text of each detector, at every alignment to the
// four-byte steps of the matcher, from the very start to the very end of a
// string: as written, in both cases, and one byte short or off at either
// end. Then texts where needles overlap, repeat or share their first four
// bytes (and so a bucket).
TEST(StringsDifferential, NeedlesAtEveryOffsetAgreeWithReference) {
    std::vector<std::string> texts = {
        "http://", "https://", "ftp://", "KHEY_", "KHLM", "HKCU",
        "1BoatSLRHtKNngkdXEeobR76b53LETtpyT", "00:1A:2b-3C:4d:5E", "10.0.0.1", "fe80:0:0:0:0:0:0:1", "C:/x",
    };
    for (size_t row = 0; row < STRING_PATTERN_COUNT; ++row)
        if (STRING_PATTERNS[row].needle != nullptr) texts.emplace_back(STRING_PATTERNS[row].needle, STRING_PATTERNS[row].needle_len);
    std::vector<std::string> variants;
    for (const std::string& t : texts) {
        std::string upper = t, lower = t, last_off = t, first_off = t;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        last_off.back() = '#';
        first_off.front() = '#';
        variants.insert(variants.end(), {t, upper, lower, last_off, first_off, t.substr(1), t.substr(0, t.size() - 1)});
    }
    const char* const OVERLAPS[] = {
        "httphttps://", "hTTp://x", "HTTP/https://", "hhttp://", "htthttp://", "xHKHCU", "KHKHLM", "KHEY_HKCU",
        "KHEYKHEY_", "ftp:/ftp://", "FTP://", "base64base6", "onclickclick(", ".click.CLICK", "GET GET /",
        "POST POST /", "/proc/process", "!This program!This program ", "User-AgentUser-Agent", "user-Agent",
        "desktopdesktop", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
        "Invoke-CommandInvoke-Expression", "filefile", "cryptCRYPT", "http:/https:/ftp:/",
    };
    variants.insert(variants.end(), std::begin(OVERLAPS), std::end(OVERLAPS));
    for (const std::string& v : variants) {
        for (size_t before = 0; before < 5; ++before) {
            for (size_t after = 0; after < 5; ++after) {
                expect_same_matches_of_string(std::string(before, '_') + v + std::string(after, '~'));
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Wallet texts around the limits of their run: 24 to 36 base58 characters
// after a '1' or '3', inside strings of 26 to 70 bytes, broken by a
// character outside the alphabet at every place, so that the run test in
// front of the detector is checked on both sides of its limits.
TEST(StringsDifferential, WalletRunsAroundTheirLimits) {
    const std::string alphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    for (size_t tail = 24; tail <= 36; ++tail) {
        std::string run = "1";
        for (size_t i = 0; i < tail; ++i) run += alphabet[(i * 7) % alphabet.size()];
        for (const std::string& pad : {std::string(), std::string("0"), std::string(8, ' '), std::string(30, 'l')}) {
            expect_same_matches_of_string(pad + run);
            expect_same_matches_of_string(run + pad);
            expect_same_matches_of_string(pad + "3" + run.substr(1) + pad);
            for (size_t cut = 0; cut < run.size(); cut += 3) {
                std::string broken = pad + run;
                broken[pad.size() + cut] = 'O';
                expect_same_matches_of_string(broken);
            }
            if (HasFatalFailure()) return;
        }
    }
}

// Long runs of needles, of their first four bytes and of near misses: each
// counts its rows once per string, and a needle cut by the end of a run is
// not found.
TEST(StringsDifferential, RepeatedNeedlesAgreeWithReference) {
    auto repeat = [](const std::string& unit, size_t bytes) {
        std::string s;
        while (s.size() < bytes) s += unit;
        return s;
    };
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string cases[] = {
        repeat("http", MIB),
        repeat("httphttps:/", MIB),
        repeat("FiLe", MIB),
        repeat(alphabet, MIB),
        repeat(alphabet.substr(0, 63), MIB),
        repeat("KHEYKHLMHKC", MIB),
        repeat("cachecach", MIB),
        repeat(std::string("http:") + '\0' + "//HKC" + '\x80' + "U-User-Age" + '\n' + "nt ", 4096),
        repeat(std::string("xABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+") + '\0', 4096),
    };
    for (const std::string& file : cases) {
        expect_same_features(file);
        if (HasFatalFailure()) return;
    }
}

// Hostile inputs that a literal implementation handles in quadratic time.
// They must complete; the time per MiB is printed for the record, never
// asserted.
double run_timed(const std::string& file, std::vector<float>& out, const char* name) {
    out.assign(STRINGS_SLICE, -1.0f);
    const auto start = std::chrono::steady_clock::now();
    extract_strings(bytes_of(file), file.size(), out.data());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double mib = static_cast<double>(file.size()) / (1024.0 * 1024.0);
    std::printf("[ timing   ] %s: %.1f ms for %.1f MiB, %.2f ms/MiB\n", name, ms, mib, ms / mib);
    return ms;
}

constexpr int PATTERNS = 100;

TEST(StringsStress, MebibyteOfOnes) {
    std::vector<float> f;
    run_timed(std::string(MIB, '1'), f, "1 MiB of '1'");
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], static_cast<float>(MIB));
    EXPECT_EQ(f[3 + ('1' - 0x20)], 1.0f);
    for (size_t row = 0; row < STRING_PATTERN_COUNT; ++row)
        EXPECT_EQ(f[PATTERNS + row], row == 15 ? 1.0f : 0.0f) << STRING_PATTERNS[row].label;
}

TEST(StringsStress, MebibyteOfZeroColon) {
    std::string file;
    for (size_t i = 0; i < MIB / 2; ++i) file += "0:";
    std::vector<float> f;
    run_timed(file, f, "1 MiB of '0:'");
    EXPECT_EQ(f[0], 1.0f);
    for (size_t row = 0; row < STRING_PATTERN_COUNT; ++row) EXPECT_EQ(f[PATTERNS + row], 0.0f) << row;

    // With a final group the last eight groups form an address.
    file.back() = '0';
    run_timed(file, f, "1 MiB of '0:' ending in a group");
    EXPECT_EQ(f[PATTERNS + 50], 1.0f);
}

TEST(StringsStress, MebibyteOfMacLikeText) {
    std::string file;
    for (size_t i = 0; i < MIB / 3; ++i) file += "0a:";
    std::vector<float> f;
    run_timed(file, f, "1 MiB of '0a:'");
    EXPECT_EQ(f[PATTERNS + 32], 1.0f);
    EXPECT_EQ(f[PATTERNS + 53], 1.0f);
}

TEST(StringsStress, TwentyMebibytesOfText) {
    FileGenerator gen(20);
    std::string file;
    file.reserve(20 * MIB + 4096);
    while (file.size() < 20 * MIB) {
        std::string line;
        const size_t words = 1 + file.size() % 13;
        for (size_t w = 0; w < words; ++w) line += (w ? " " : "") + gen.piece();
        file += line;
        file.push_back(file.size() % 3 ? '\n' : '\0');
    }
    // Count the strings and their characters independently.
    uint64_t count = 0, chars = 0, run = 0;
    for (size_t i = 0; i <= file.size(); ++i) {
        const unsigned char c = i < file.size() ? static_cast<unsigned char>(file[i]) : 0;
        if (c >= 0x20 && c <= 0x7F) {
            ++run;
            continue;
        }
        if (run >= 5) {
            ++count;
            chars += run;
        }
        run = 0;
    }
    std::vector<float> f;
    run_timed(file, f, "20 MiB of text");
    EXPECT_EQ(f[0], static_cast<float>(count));
    EXPECT_EQ(f[2], static_cast<float>(chars));
    EXPECT_GT(f[PATTERNS + 16], 0.0f);  // some "cache" among the needles
}

}  // namespace
