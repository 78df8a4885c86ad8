// Real PE files from the Debian wine package (libwine), when installed: the
// byte-entropy and string slices agree bit for bit with the literal
// references. Skipped on a machine without them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "byteentropy_reference.h"
#include "pe/features.h"
#include "strings_reference.h"

namespace {

const char* const WINE_DIR = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/";
const char* const FILES[] = {"notepad.exe", "kernel32.dll", "wininet.dll", "ntdll.dll", "user32.dll"};

// A file that cannot be opened gives an empty vector. The test treats that as absent, as it does
// an empty file.
std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares raw bit patterns rather than float values, so 0.0 against -0.0, or two differing NaNs,
// fail. Each value must also be finite.
void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        uint32_t a, b;
        std::memcpy(&a, &got[i], 4);
        std::memcpy(&b, &want[i], 4);
        EXPECT_EQ(a, b) << what << " feature " << i << ": " << got[i] << " vs " << want[i];
        EXPECT_TRUE(std::isfinite(got[i])) << what << " feature " << i;
    }
}

TEST(RealFiles, SlicesAgreeWithReferences) {
    int found = 0;
    for (const char* name : FILES) {
        const std::vector<unsigned char> bytes = read_file(std::string(WINE_DIR) + name);
        // Missing files are passed over; each file that is found is checked.
        if (bytes.empty()) continue;
        ++found;

        // Both extractors write into a buffer the caller has sized to the slice length.
        std::vector<float> entropy(BYTEENTROPY_SLICE);
        extract_byteentropy(bytes.data(), bytes.size(), entropy.data());
        expect_same_bits(entropy, reference::byteentropy(bytes), std::string(name) + " byteentropy");

        std::vector<float> strings(STRINGS_SLICE), ref(STRINGS_SLICE);
        extract_strings(bytes.data(), bytes.size(), strings.data());
        reference::extract_strings(bytes.data(), bytes.size(), ref.data());
        expect_same_bits(strings, ref, std::string(name) + " strings");
        EXPECT_GT(strings[0], 100.0f) << name;  // a real DLL holds many strings
    }
    // Skips only when none of the files was found; each file that was found has already been
    // checked.
    if (found == 0) GTEST_SKIP() << "no wine PE files under " << WINE_DIR;
}

}  // namespace
