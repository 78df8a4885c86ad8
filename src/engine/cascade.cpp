#include <filesystem>

#include "engine/platform.h"
#include "scan.h"
#include "server/server_client.h"

namespace {

// The last element of the path: only the name goes to the server, never the
// folders above it.
std::string base_name(const std::string& path) {
    std::filesystem::path p;
    if (utf8_to_path(path, p)) {
        try {
            return path_to_utf8(p.filename());
        } catch (...) {
        }
    }
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void cascade_confirm(ScanResult& result, uint64_t n, const float* features) {
    result.server_queried = true;
    const ServerResult server = send_to_server(result.sha256, base_name(result.path), n, features, NUM_FEATURES);
    if (server.success) {
        result.server_verdict = server.verdict;
        result.server_confidence = server.confidence;
        result.server_malicious = server.verdict == "malicious";
        result.suspicious = server.verdict == "suspicious";
        result.malicious = result.server_malicious;
    } else {
        // The request failed, not the file: the local verdict stands.
        result.server_error = server.error;
    }
}
