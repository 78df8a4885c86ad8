// The Cascade confirmation with hand-made results against the real server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "engine/feature_layout.h"
#include "engine/scan.h"
#include "loopback_server.h"
#include "server/server_client.h"

namespace {

const std::string SHA = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

class CascadeTest : public ::testing::Test {
protected:
    // g_http_timings and the HTTP client are globals shared across tests. The wait is shortened
    // for the test, and TearDown restores the saved copy. Only features_[0] is nonzero, and
    // SendsHashBaseNameAndBytesRead checks that value in the request body.
    void SetUp() override {
        saved_ = g_http_timings;
        g_http_timings.rate_limit_wait_ms = 20;
        features_.assign(NUM_FEATURES, 0.0f);
        features_[0] = 2048.0f;
    }
    // The client is released and setup_error is cleared, so the next test's init_http_client
    // starts from a clean global client.
    void TearDown() override {
        g_http_timings = saved_;
        release_http_client();
        g_http_client.setup_error.clear();
    }

    // A PE file that the model judged malicious and no local rule cleared.
    static ScanResult malicious_result(const std::string& path) {
        // This is the state cascade_confirm starts from: a PE file flagged malicious with model
        // score 0.8125, which the server must not overwrite.
        ScanResult r;
        r.path = path;
        r.sha256 = SHA;
        r.is_pe = true;
        r.score = 0.8125;
        r.malicious = true;
        return r;
    }

    // The global client is reinitialized on each call against the given server, so several servers
    // in one test each get their own client. 2048 is passed as the file size.
    ScanResult confirm(const LoopbackServer& server, const std::string& path = "/scans/deep/folder/tool.exe") {
        init_http_client(server.base_url(), test_api_key());
        ScanResult r = malicious_result(path);
        cascade_confirm(r, 2048, features_.data());
        return r;
    }

    HttpClientTimings saved_;
    std::vector<float> features_;
};

// Only the exact lowercase words count. "suspicious" clears malicious and sets suspicious. Only
// "malicious" sets server_malicious. Any other word clears all three flags.
TEST_F(CascadeTest, ServerVerdictDecides) {
    struct Case {
        const char* verdict;
        bool malicious;
        bool suspicious;
        bool server_malicious;
    };
    const Case cases[] = {
        {"malicious", true, false, true},
        {"suspicious", false, true, false},
        {"benign", false, false, false},
        {"Malicious", false, false, false},  // exact words only
        {"SUSPICIOUS", false, false, false},
    };
    for (const Case& c : cases) {
        LoopbackServer server({"--default-verdict", c.verdict, "--confidence", "0.625"});
        ASSERT_TRUE(server.running());
        const ScanResult r = confirm(server);
        EXPECT_TRUE(r.server_queried) << c.verdict;
        EXPECT_EQ(r.server_verdict, c.verdict);
        EXPECT_DOUBLE_EQ(r.server_confidence, 0.625);
        EXPECT_EQ(r.malicious, c.malicious) << c.verdict;
        EXPECT_EQ(r.suspicious, c.suspicious) << c.verdict;
        EXPECT_EQ(r.server_malicious, c.server_malicious) << c.verdict;
        EXPECT_TRUE(r.server_error.empty());
        // The model's score, the hash and the error fields are not the server's.
        EXPECT_DOUBLE_EQ(r.score, 0.8125);
        EXPECT_EQ(r.sha256, SHA);
        EXPECT_FALSE(r.has_error);
        EXPECT_TRUE(r.is_pe);
    }
}

// A failed request leaves the model's malicious verdict in place and records the HTTP status in
// server_error. has_error stays false, so a server failure does not mark the scan itself as
// failed.
TEST_F(CascadeTest, FailedRequestKeepsTheFileMalicious) {
    LoopbackServer server({"--status", "503"});
    ASSERT_TRUE(server.running());
    const ScanResult r = confirm(server);
    EXPECT_TRUE(r.server_queried);
    EXPECT_TRUE(r.malicious);
    EXPECT_FALSE(r.suspicious);
    EXPECT_FALSE(r.server_malicious);
    EXPECT_FALSE(r.has_error);
    EXPECT_EQ(r.server_error, "Server returned HTTP 503");
    EXPECT_TRUE(r.server_verdict.empty());
    EXPECT_DOUBLE_EQ(r.server_confidence, 0.0);
}

// An empty key stops cascade_confirm before any request is made, which request_count() == 0
// confirms.
TEST_F(CascadeTest, WithoutAKeyTheRowSaysWhy) {
    LoopbackServer server;
    ASSERT_TRUE(server.running());
    init_http_client(server.base_url(), "");
    ScanResult r = malicious_result("tool.exe");
    cascade_confirm(r, 2048, features_.data());
    EXPECT_TRUE(r.malicious);
    EXPECT_NE(r.server_error.find("No API key configured"), std::string::npos);
    EXPECT_EQ(server.request_count(), 0);
}

// The three paths have different directories but the same base name. request_body is indexed from
// 1, and file_size is the 2048 passed to cascade_confirm.
TEST_F(CascadeTest, SendsHashBaseNameAndBytesRead) {
    LoopbackServer server;
    ASSERT_TRUE(server.running());
    const std::string paths[] = {"/scans/deep/folder/tool.exe", "tool.exe", "./a/b/c/d/tool.exe"};
    for (const std::string& path : paths) confirm(server, path);
    ASSERT_EQ(server.request_count(), 3);
    for (int n = 1; n <= 3; ++n) {
        const nlohmann::json body = nlohmann::json::parse(server.request_body(n));
        EXPECT_EQ(body["sha256"], SHA);
        EXPECT_EQ(body["file_name"], "tool.exe");
        EXPECT_EQ(body["file_size"], 2048);
        EXPECT_EQ(body["features"].size(), static_cast<size_t>(NUM_FEATURES));
        EXPECT_EQ(body["features"][0], 2048.0);
    }
}

}  // namespace
