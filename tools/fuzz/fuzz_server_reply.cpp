// The reader of the verdict server's reply body. The server is remote and
// its replies pass through the network, so they are as untrusted as a file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/verdict_request.h"

static void fail(const char* what) {
    std::fprintf(stderr, "reply reader: %s\n", what);
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const ServerResult r = read_verdict_reply(body);
    if (r.success == r.verdict.empty()) fail("success and verdict disagree");
    if (r.success != r.error.empty()) fail("success and error text disagree");
    if (!std::isfinite(r.confidence)) fail("confidence not finite");
    return 0;
}
