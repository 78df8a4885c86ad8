// The PE-file gate on bytes in memory, which the scan, the feature fuzz target
// and the seed replay share.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/scan_steps.h"

namespace {

TEST(PeGate, SizeAndSignatureBoundaries) {
    const struct {
        const char* name;
        const char* head;
        uint64_t size;
        bool passes;
    } cases[] = {
        {"a DOS header's 64 bytes", "MZ", 64, true},
        {"63 bytes", "MZ", 63, false},
        {"the largest file read", "MZ", MAX_FILE_SIZE, true},
        {"one byte over the limit", "MZ", MAX_FILE_SIZE + 1, false},
        {"reversed signature", "ZM", 64, false},
        {"lower-case signature", "mz", 64, false},
        {"second byte not Z", "MS", 64, false},
        {"first byte not M", "AZ", 64, false},
    };
    for (const auto& c : cases) {
        // Only the signature is set: the 100 MiB buffers stay untouched.
        const std::unique_ptr<unsigned char[]> bytes(new unsigned char[c.size]);
        std::memcpy(bytes.get(), c.head, 2);
        EXPECT_EQ(passes_pe_gate(bytes.get(), c.size), c.passes) << c.name;
    }
}

}  // namespace
