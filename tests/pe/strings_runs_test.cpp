// Runs of string bytes are found 64 bytes at a time from byte masks, with a
// second mask for runs of five or more. Runs of every length near the
// minimum, at every offset around the 64-byte borders, next to each other
// and at the end of the file must give the features of the literal
// reference.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pe/features.h"
#include "strings_reference.h"

namespace {

void expect_reference_values(const std::string& file, const std::string& what) {
    std::vector<float> fast(STRINGS_SLICE, -1.0f), ref(STRINGS_SLICE, -1.0f);
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    extract_strings(bytes, file.size(), fast.data());
    reference::extract_strings(bytes, file.size(), ref.data());
    for (size_t i = 0; i < STRINGS_SLICE; ++i) {
        uint32_t a, b;
        std::memcpy(&a, &fast[i], 4);
        std::memcpy(&b, &ref[i], 4);
        ASSERT_EQ(a, b) << what << ", feature " << i << ": " << fast[i] << " vs " << ref[i];
    }
}

TEST(StringRuns, EveryLengthAtEveryOffsetAroundTheBorders) {
    const size_t lengths[] = {3, 4, 5, 6, 7, 59, 60, 63, 64, 65, 127, 128, 129};
    for (size_t length : lengths) {
        for (size_t offset = 0; offset < 200; ++offset) {
            // A run, a one-byte gap, a second run of the same length; a
            // non-string byte (0x00, then 0x80 and up) around them.
            std::string file(offset, '\0');
            for (size_t i = 0; i < offset; i += 3) file[i] = static_cast<char>(0x80 + i % 100);
            file += std::string(length, 'a') + '\x1f' + std::string(length, 'b');
            const std::string what = std::to_string(length) + " at " + std::to_string(offset);
            expect_reference_values(file + std::string(70, '\0'), what);
            expect_reference_values(file, what + ", at the end");  // runs up to the last byte
        }
    }
}

TEST(StringRuns, AlternatingShortRunsAndWholeFileRun) {
    std::string file;
    for (size_t i = 0; i < 500; ++i) file += std::string(1 + i % 6, static_cast<char>('a' + i % 26)) + '\x07';
    expect_reference_values(file, "alternating");
    expect_reference_values(std::string(1000, '~'), "one run");
    expect_reference_values(std::string(64, 'x'), "exactly one chunk");
    expect_reference_values(std::string(4, 'x'), "too short");
    expect_reference_values(std::string(), "empty");
    std::string dels(300, '\x7f');  // DEL is a string byte, 0x80 is not
    dels[150] = '\x80';
    expect_reference_values(dels, "DEL runs");
}

}  // namespace
