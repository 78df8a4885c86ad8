// The verdict request body. A file's name is chosen by whoever made the file
// and the features come from its bytes; whatever they hold, the body must be
// valid JSON that gives the name back when it was UTF-8.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "server/verdict_request.h"

static void fail(const char* what) {
    std::fprintf(stderr, "request body: %s\n", what);
    std::abort();
}

// The first 32 bytes give eight feature values, the rest is the file name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    float features[8] = {0};
    const size_t feature_bytes = size < sizeof features ? size : sizeof features;
    std::memcpy(features, data, feature_bytes);
    const std::string name(reinterpret_cast<const char*>(data) + feature_bytes, size - feature_bytes);

    std::string body;
    const bool built = build_request_body(std::string(64, 'a'), name, size, features, 8, body);
    bool finite = true;
    for (float v : features) finite &= std::isfinite(v);
    if (built != finite) fail("refusal does not match the values");
    if (!built) return 0;

    const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) fail("not a JSON object");
    if (!parsed["file_name"].is_string()) fail("file_name is not a string");
    if (!parsed["features"].is_array() || parsed["features"].size() != 8) fail("features array");
    if (parsed["file_size"].get<uint64_t>() != size) fail("file_size");

    // A name that is valid UTF-8 comes back byte for byte.
    std::string round_trip;
    bool utf8 = true;
    try {
        round_trip = nlohmann::json(name).dump();
    } catch (const nlohmann::json::exception&) {
        utf8 = false;
    }
    if (utf8 && parsed["file_name"].get<std::string>() != name) fail("name changed");
    return 0;
}
