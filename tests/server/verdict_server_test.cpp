// The verdict server's own checks: what it refuses before it gives a verdict.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "loopback_server.h"

namespace {

// Posts body as a JSON request to /api/v1/scan with key in the X-API-Key header and returns the
// HTTP status. It returns 0 when the transfer itself fails, because the status is only read after
// CURLE_OK. Whatever body arrived, possibly none, is copied to *reply when one is given.
long post(const LoopbackServer& server, const std::string& body, const std::string& key, std::string* reply = nullptr) {
    CURL* h = curl_easy_init();
    std::string url = server.base_url() + "/api/v1/scan";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, ("X-API-Key: " + key).c_str());
    std::string sink;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    // The unary + turns the captureless lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning s * n tells curl every byte was taken; any other count
    // would abort the transfer.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(p, s * n);
        return s * n;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The header list is freed only here because curl reads it during curl_easy_perform.
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (reply) *reply = sink;
    return status;
}

// sha and size are pasted in unquoted, so "-1" or "1.5" reach the server as JSON numbers. For
// example, count 3 with value "0.5" gives "features":[0.5,0.5,0.5].
std::string body_with(const std::string& sha, const std::string& size, int count, const std::string& value = "0.5") {
    std::string b = "{\"sha256\":\"" + sha + "\",\"file_name\":\"x.exe\",\"file_size\":" + size + ",\"features\":[";
    for (int i = 0; i < count; ++i) b += (i ? "," : "") + value;
    return b + "]}";
}

TEST(VerdictServer, RefusesWrongKeysAndMalformedBodies) {
    // With "--features" "4", four is the only accepted count, so the cases with 3 and 5 test both
    // sides of it.
    LoopbackServer server({"--features", "4"});
    ASSERT_TRUE(server.running());
    const std::string sha(64, 'c');
    struct Case {
        const char* name;
        std::string body;
        std::string key;
        long status;
    };
    // Each case differs from "valid" in one point. "key prefix" cuts the right key to its first 42
    // characters, and "wrong key" appends one character.
    const Case cases[] = {
        {"valid", body_with(sha, "10", 4), test_api_key(), 200},
        {"wrong key", body_with(sha, "10", 4), test_api_key() + "x", 401},
        {"key prefix", body_with(sha, "10", 4), test_api_key().substr(0, 42), 401},
        {"empty key", body_with(sha, "10", 4), "", 401},
        {"not JSON", "verdict please", test_api_key(), 400},
        {"array", "[]", test_api_key(), 400},
        {"upper-case hash", body_with(std::string(64, 'C'), "10", 4), test_api_key(), 400},
        {"short hash", body_with(std::string(63, 'c'), "10", 4), test_api_key(), 400},
        {"negative size", body_with(sha, "-1", 4), test_api_key(), 400},
        {"fractional size", body_with(sha, "1.5", 4), test_api_key(), 400},
        {"too few features", body_with(sha, "10", 3), test_api_key(), 400},
        {"too many features", body_with(sha, "10", 5), test_api_key(), 400},
        {"string feature", body_with(sha, "10", 4, "\"1\""), test_api_key(), 400},
        {"missing name", "{\"sha256\":\"" + sha + "\",\"file_size\":1,\"features\":[1,2,3,4]}", test_api_key(), 400},
    };
    for (const Case& c : cases) {
        std::string reply;
        EXPECT_EQ(post(server, c.body, c.key, &reply), c.status) << c.name << ": " << reply;
        // No reply may echo the configured key, whatever its status.
        EXPECT_EQ(reply.find(test_api_key()), std::string::npos) << c.name;
    }
}

}  // namespace
