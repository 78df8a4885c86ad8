// The verdict request against the real verdict server on 127.0.0.1.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "engine/feature_layout.h"
#include "loopback_server.h"
#include "server/server_client.h"
#include "server/verdict_request.h"

namespace {

// A fixed 64-hex-digit digest that most tests send as sha256; PolicyVerdictsArriveAsSent puts it
// on the deny list.
const std::string SHA = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

class VerdictRequestTest : public ::testing::Test {
protected:
    // g_http_timings is global state read by the client, so each test saves it and shortens the
    // waits. A 20 ms wait after a 429, instead of the product's 30 s, keeps the retry tests quick.
    // The features start as NUM_FEATURES zeros, matching the count passed to send_to_server.
    void SetUp() override {
        saved_ = g_http_timings;
        g_http_timings.total_timeout_ms = 5000;
        g_http_timings.connect_timeout_ms = 2000;
        g_http_timings.rate_limit_wait_ms = 20;
        features_.assign(NUM_FEATURES, 0.0f);
    }
    // Restores the timings and frees the shared client, so the next test starts with no handle and
    // no leftover set-up error.
    void TearDown() override {
        g_http_timings = saved_;
        release_http_client();
        g_http_client.setup_error.clear();
    }

    // Sets the client up afresh for this server with the run's key, then sends one request with a
    // file size of 4096 and the fixture's features.
    ServerResult ask(const LoopbackServer& server, const std::string& name = "sample.exe") {
        init_http_client(server.base_url(), test_api_key());
        return send_to_server(SHA, name, 4096, features_.data(), NUM_FEATURES);
    }

    HttpClientTimings saved_;
    std::vector<float> features_;
};

// Walks the libcurl header list the client holds, in the order libcurl sends it.
std::vector<std::string> header_lines() {
    std::vector<std::string> lines;
    for (const curl_slist* h = g_http_client.headers; h; h = h->next) lines.push_back(h->data);
    return lines;
}

TEST_F(VerdictRequestTest, SendsTheExactRequest) {
    LoopbackServer server;
    ASSERT_TRUE(server.running());
    features_[0] = 1024.0f;
    features_[1] = 0.5f;
    features_[2] = -1.25f;
    init_http_client(server.base_url(), test_api_key());
    // The quotes in the name must arrive backslash-escaped in the body.
    const ServerResult r = send_to_server(SHA, "sample \"one\".exe", 1024, features_.data(), NUM_FEATURES);
    ASSERT_TRUE(r.success) << r.error;

    // The server records each request as N.json metadata and N.body raw bytes. api_key_ok and
    // api_key_headers confirm that exactly one key header arrived and that it matched.
    ASSERT_EQ(server.request_count(), 1);
    const nlohmann::json meta = nlohmann::json::parse(server.request_meta(1));
    EXPECT_EQ(meta["method"], "POST");
    EXPECT_EQ(meta["path"], "/api/v1/scan");
    EXPECT_EQ(meta["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(meta["api_key_ok"], true);
    EXPECT_EQ(meta["api_key_headers"], 1);

    // Features are printed in fixed notation with six decimals, so 0.5f becomes 0.500000 and
    // -1.25f becomes -1.250000. The whole body is compared byte for byte, with no spaces.
    std::string expected = "{\"sha256\":\"" + SHA +
                           "\",\"file_name\":\"sample \\\"one\\\".exe\",\"file_size\":1024,"
                           "\"features\":[1024.000000,0.500000,-1.250000";
    for (int i = 3; i < NUM_FEATURES; ++i) expected += ",0.000000";
    expected += "]}";
    EXPECT_EQ(server.request_body(1), expected);

    // Our two headers, in this order; libcurl adds only its own after them.
    EXPECT_EQ(header_lines(), (std::vector<std::string>{"Content-Type: application/json",
                                                        "X-API-Key: " + test_api_key()}));
}

// Calling init_http_client before each scan must rebuild the header list rather than add to it.
// That gives three set-ups, each with two headers, and six requests in all, two per set-up on one
// handle.
TEST_F(VerdictRequestTest, EverySetUpHoldsExactlyTwoHeadersAndReusesNothingStale) {
    LoopbackServer server;
    ASSERT_TRUE(server.running());
    for (int scan = 0; scan < 3; ++scan) {
        init_http_client(server.base_url(), test_api_key());
        EXPECT_EQ(header_lines().size(), 2u);
        EXPECT_EQ(g_http_client.url, server.base_url() + "/api/v1/scan");
        // Several files of one scan share the handle.
        EXPECT_TRUE(send_to_server(SHA, "a.exe", 1, features_.data(), NUM_FEATURES).success);
        EXPECT_TRUE(send_to_server(SHA, "b.exe", 2, features_.data(), NUM_FEATURES).success);
    }
    EXPECT_EQ(server.request_count(), 6);
}

TEST_F(VerdictRequestTest, PolicyVerdictsArriveAsSent) {
    TempDir lists;
    // A second digest, 63 zeros then a 1, goes on the allow list. A third of all 'e' is on neither
    // list, so it gets the --default-verdict.
    const std::string other = std::string(63, '0') + "1";
    write_file(lists.path() / "deny", SHA + "\n");
    write_file(lists.path() / "allow", other + "\n");
    LoopbackServer server({"--deny", (lists.path() / "deny").string(), "--allow", (lists.path() / "allow").string(),
                           "--default-verdict", "suspicious", "--confidence", "0.75"});
    ASSERT_TRUE(server.running());
    init_http_client(server.base_url(), test_api_key());

    struct Case {
        std::string sha;
        std::string verdict;
    };
    const Case cases[] = {{SHA, "malicious"}, {other, "benign"}, {std::string(64, 'e'), "suspicious"}};
    for (const Case& c : cases) {
        const ServerResult r = send_to_server(c.sha, "x.exe", 10, features_.data(), NUM_FEATURES);
        EXPECT_TRUE(r.success) << r.error;
        EXPECT_EQ(r.verdict, c.verdict);
        // Every answer is expected to carry the --confidence value, whichever list decided the
        // verdict.
        EXPECT_DOUBLE_EQ(r.confidence, 0.75);
        EXPECT_TRUE(r.error.empty());
    }
}

TEST_F(VerdictRequestTest, RateLimitedTwiceThenAnswered) {
    // With --rate-limit 2, the server is expected to answer 429 twice and then reply normally, so
    // the third attempt succeeds and three requests are recorded.
    LoopbackServer server({"--rate-limit", "2"});
    ASSERT_TRUE(server.running());
    testing::internal::CaptureStderr();
    const ServerResult r = ask(server);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.success) << r.error;
    EXPECT_EQ(r.verdict, "malicious");
    EXPECT_EQ(server.request_count(), 3);
    // Each progress line starts with a carriage return and the ANSI erase-line sequence, so it
    // overwrites the previous line. The retries must stop before a third one, and the key must
    // never appear in the output.
    EXPECT_NE(err.find("\r\x1b[2K[Rate limited] Waiting 1s before retry (1/3)...\n"), std::string::npos) << err;
    EXPECT_NE(err.find("(2/3)"), std::string::npos);
    EXPECT_EQ(err.find("(3/3)"), std::string::npos);
    EXPECT_EQ(err.find(test_api_key()), std::string::npos);
    // The same body is sent on every attempt.
    EXPECT_EQ(server.request_body(1), server.request_body(3));
}

TEST_F(VerdictRequestTest, RateLimitedBeyondTheRetriesFails) {
    LoopbackServer server({"--rate-limit", "100"});
    ASSERT_TRUE(server.running());
    testing::internal::CaptureStderr();
    const ServerResult r = ask(server);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Server returned HTTP 429");
    EXPECT_TRUE(r.verdict.empty());
    // One first attempt plus three retries makes four requests; after the last 429, the status
    // becomes the error.
    EXPECT_EQ(server.request_count(), 4);
    EXPECT_NE(err.find("(3/3)"), std::string::npos);
}

TEST_F(VerdictRequestTest, StatusOtherThan200FailsWithoutRetry) {
    // Only 200 counts as success, so even 201 fails, and none of these statuses is retried: each
    // gives exactly one request.
    for (const char* status : {"500", "201", "404"}) {
        LoopbackServer server({"--status", status});
        ASSERT_TRUE(server.running());
        const ServerResult r = ask(server);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, std::string("Server returned HTTP ") + status);
        EXPECT_EQ(server.request_count(), 1);
    }
}

// A followed redirect would send the key and the features to whatever host
// the reply names.
TEST_F(VerdictRequestTest, RedirectIsNotFollowed) {
    // The redirect points at a second live server, so a followed redirect would show up as a
    // request recorded there.
    LoopbackServer elsewhere;
    ASSERT_TRUE(elsewhere.running());
    LoopbackServer server({"--redirect", elsewhere.base_url() + "/api/v1/scan"});
    ASSERT_TRUE(server.running());
    const ServerResult r = ask(server);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Server returned HTTP 307");
    EXPECT_EQ(server.request_count(), 1);
    EXPECT_EQ(elsewhere.request_count(), 0);
}

TEST_F(VerdictRequestTest, WrongKeyIsRefusedAndNeverQuoted) {
    LoopbackServer server;
    ASSERT_TRUE(server.running());
    // The error must carry only the status and never the key that was sent.
    const std::string wrong = "wrong-" + test_api_key();
    init_http_client(server.base_url(), wrong);
    const ServerResult r = send_to_server(SHA, "a.exe", 1, features_.data(), NUM_FEATURES);
    EXPECT_EQ(r.error, "Server returned HTTP 401");
    EXPECT_EQ(r.error.find(wrong), std::string::npos);
}

TEST_F(VerdictRequestTest, MissingKeySendsNothingAndSaysWhy) {
    LoopbackServer server;
    ASSERT_TRUE(server.running());
    init_http_client(server.base_url(), "");
    // An empty key leaves no handle at all, so send_to_server must fail before any network use.
    EXPECT_EQ(g_http_client.handle, nullptr);
    const ServerResult r = send_to_server(SHA, "a.exe", 1, features_.data(), NUM_FEATURES);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.error.find("No API key configured"), std::string::npos) << r.error;
    EXPECT_EQ(server.request_count(), 0);
}

TEST_F(VerdictRequestTest, KeyWithALineBreakIsNotSent) {
    LoopbackServer server;
    ASSERT_TRUE(server.running());
    // CR LF in the key would start a new header line, so the client refuses the key before
    // anything reaches the server.
    const std::string key = test_api_key() + "\r\nX-Injected: 1";
    init_http_client(server.base_url(), key);
    const ServerResult r = send_to_server(SHA, "a.exe", 1, features_.data(), NUM_FEATURES);
    EXPECT_EQ(r.error, "API key contains invalid characters");
    EXPECT_EQ(server.request_count(), 0);
}

TEST_F(VerdictRequestTest, NoHandleFailsAtOnce) {
    release_http_client();
    testing::internal::CaptureStderr();
    const ServerResult r = send_to_server(SHA, "a.exe", 1, features_.data(), NUM_FEATURES);
    // With no handle, nothing is printed and the call returns its error at once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "HTTP client not initialized");
}

TEST_F(VerdictRequestTest, RefusedConnectionFails) {
    // The port was bound and released just before, so the connection is expected to be refused,
    // and curl's text for COULDNT_CONNECT becomes the error.
    const int port = unused_loopback_port();
    ASSERT_GT(port, 0);
    init_http_client("http://127.0.0.1:" + std::to_string(port), test_api_key());
    const ServerResult r = send_to_server(SHA, "a.exe", 1, features_.data(), NUM_FEATURES);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, std::string("HTTP request failed: ") + curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

TEST_F(VerdictRequestTest, RateLimitThenRefusedEndsWithoutAnotherAttempt) {
    // A 1.5 s wait after the first 429 gives the stopper thread time to stop the server, so the
    // retry finds nothing listening.
    g_http_timings.rate_limit_wait_ms = 1500;
    auto server = std::make_unique<LoopbackServer>(std::vector<std::string>{"--rate-limit", "5"});
    ASSERT_TRUE(server->running());
    // Stop the server while the client waits after the first 429.
    std::atomic<bool> stopped{false};
    // A count of 1 means the first request has been recorded, so stopping the server then lands
    // inside the client's wait.
    std::thread stopper([&] {
        while (server->request_count() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server->stop();
        stopped = true;
    });
    testing::internal::CaptureStderr();
    const ServerResult r = ask(*server);
    const std::string err = testing::internal::GetCapturedStderr();
    stopper.join();
    EXPECT_TRUE(stopped);
    // The refused retry ends the call with a connection error, and no second retry message is
    // printed.
    EXPECT_EQ(r.error, std::string("HTTP request failed: ") + curl_easy_strerror(CURLE_COULDNT_CONNECT));
    EXPECT_NE(err.find("(1/3)"), std::string::npos);
    EXPECT_EQ(err.find("(2/3)"), std::string::npos);
}

// Stop pressed while a request waits, after a 429 or for a server that does
// not answer: the call ends soon after, with the stop as its failure, instead
// of after the product's 30-second wait or time-out.
TEST_F(VerdictRequestTest, StopEndsTheRateLimitWaitAndATransferInProgress) {
    // Restores the product's 30-second values, so only the stop flag can explain a quick return.
    g_http_timings = HttpClientTimings();  // the product's waits and time-outs
    // One server keeps answering 429 and the other delays its reply by two minutes, so the stop
    // must end both a wait between attempts and a transfer in progress.
    const std::vector<std::string> servers[] = {{"--rate-limit", "100"}, {"--delay-ms", "120000"}};
    for (const std::vector<std::string>& args : servers) {
        SCOPED_TRACE(args[0]);
        LoopbackServer server(args);
        ASSERT_TRUE(server.running());
        std::atomic<bool> stop{false};
        // The client is given the flag's address and is expected to check it during waits and
        // transfers.
        init_http_client(server.base_url(), test_api_key(), &stop);
        std::chrono::steady_clock::time_point stopped_at;
        std::thread stopper([&] {
            while (server.request_count() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The 300 ms pause puts the stop inside the wait or the server's delay rather than
            // before the request.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stopped_at = std::chrono::steady_clock::now();
            stop = true;
        });
        testing::internal::CaptureStderr();
        const ServerResult r = send_to_server(SHA, "a.exe", 1, features_.data(), NUM_FEATURES);
        const auto returned_at = std::chrono::steady_clock::now();
        testing::internal::GetCapturedStderr();
        stopper.join();
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, SERVER_REQUEST_STOPPED);
        // Exactly one request was recorded, so the stop came before any retry.
        EXPECT_EQ(server.request_count(), 1);
        // Far below the 30 seconds that the wait or the time-out would take.
        EXPECT_LT(returned_at - stopped_at, std::chrono::seconds(5));
    }
    // A flag already set sends nothing at all.
    LoopbackServer server;
    std::atomic<bool> stop{true};
    init_http_client(server.base_url(), test_api_key(), &stop);
    EXPECT_EQ(send_to_server(SHA, "a.exe", 1, features_.data(), NUM_FEATURES).error, SERVER_REQUEST_STOPPED);
    EXPECT_EQ(server.request_count(), 0);
}

TEST_F(VerdictRequestTest, SlowServerTimesOut) {
    // A 300 ms total limit against a 5 s server delay yields curl's time-out error.
    g_http_timings.total_timeout_ms = 300;
    LoopbackServer server({"--delay-ms", "5000"});
    ASSERT_TRUE(server.running());
    const ServerResult r = ask(server);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, std::string("HTTP request failed: ") + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
}

TEST_F(VerdictRequestTest, GarbageReplyIsAParseFailure) {
    // The body holds a verdict-looking fragment inside HTML; the reply must still be refused
    // because it is not JSON.
    LoopbackServer server({"--reply-body", "<html>not json \"verdict\":\"malicious\"</html>"});
    ASSERT_TRUE(server.running());
    const ServerResult r = ask(server);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Failed to parse server response");
}

TEST_F(VerdictRequestTest, ReplyOverOneMebibyteFails) {
    // With a declared length, and streamed without one (the write callback's cap).
    for (bool chunked : {false, true}) {
        // MAX_REPLY_BYTES + 1 is one byte past the limit. With --chunked the server sends no
        // length, so only the write callback's cap can stop the reply.
        std::vector<std::string> args = {"--huge-reply", std::to_string(MAX_REPLY_BYTES + 1)};
        if (chunked) args.push_back("--chunked");
        LoopbackServer server(args);
        ASSERT_TRUE(server.running());
        const ServerResult r = ask(server);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, "Server reply larger than 1 MiB") << (chunked ? "chunked" : "sized");
    }
}

TEST_F(VerdictRequestTest, ReplyOfExactlyOneMebibyteIsRead) {
    // A reply of exactly MAX_REPLY_BYTES, sent chunked, still passes, so the cap allows equality;
    // the reply is expected to carry a malicious verdict.
    LoopbackServer server({"--huge-reply", std::to_string(MAX_REPLY_BYTES), "--chunked"});
    ASSERT_TRUE(server.running());
    const ServerResult r = ask(server);
    EXPECT_TRUE(r.success) << r.error;
    EXPECT_EQ(r.verdict, "malicious");
}

TEST_F(VerdictRequestTest, NonFiniteFeatureIsNotSent) {
    LoopbackServer server;
    ASSERT_TRUE(server.running());
    // One NaN among the features stops the request before anything is sent.
    features_[100] = std::nanf("");
    const ServerResult r = ask(server);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(server.request_count(), 0);
}

TEST_F(VerdictRequestTest, NonAsciiNameArrivesAsValidJson) {
    LoopbackServer server;
    ASSERT_TRUE(server.running());
    // UTF-8 from the file system, and a byte that is not UTF-8 at all.
    const ServerResult r = ask(server, "caf\xC3\xA9 \xE2\x82\xAC \xFF.exe");
    EXPECT_TRUE(r.success) << r.error;  // the server rejects bodies that are not JSON
    const nlohmann::json body = nlohmann::json::parse(server.request_body(1));
    // Valid UTF-8 passes through unchanged, while the 0xFF byte is sent as EF BF BD.
    EXPECT_EQ(body["file_name"], "caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD.exe");
}

TEST_F(VerdictRequestTest, HttpsCertificateIsChecked) {
    // A self-signed certificate that no one trusts: the request must fail on
    // it, which shows that the client checks certificates at all.
    TempDir tls;
    const std::string cert = (tls.path() / "cert.pem").string();
    const std::string key = (tls.path() / "key.pem").string();
    // The certificate is made on the spot and is valid for one day. If openssl is missing, the
    // test is skipped rather than failed.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key +
                             "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a test certificate";
    LoopbackServer server({"--tls-cert", cert, "--tls-key", key});
    ASSERT_TRUE(server.running());
    init_http_client("https://127.0.0.1:" + std::to_string(server.port()), test_api_key());
    const ServerResult r = send_to_server(SHA, "a.exe", 1, features_.data(), NUM_FEATURES);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, std::string("HTTP request failed: ") + curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
    // The TLS handshake fails before any HTTP request is made, so nothing is recorded.
    EXPECT_EQ(server.request_count(), 0);
}

TEST_F(VerdictRequestTest, OnlyHttpAndHttpsAreSpoken) {
    TempDir dir;
    write_file(dir.path() / "reply", "{\"verdict\":\"benign\"}");
    // The client appends /api/v1/scan to the base, and the trailing # turns that into a fragment,
    // so the URL names the reply file. The call must still fail with UNSUPPORTED_PROTOCOL.
    init_http_client("file://" + dir.str() + "/reply#", test_api_key());
    const ServerResult r = send_to_server(SHA, "a.exe", 1, features_.data(), NUM_FEATURES);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, std::string("HTTP request failed: ") + curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
}

// Every test shortens the time limits, so the product's own are checked here.
TEST(HttpClientTimings, ProductDefaults) {
    // Values are in milliseconds: 30 s for the whole request, 10 s to connect and 30 s after a
    // 429.
    const HttpClientTimings defaults;
    const struct {
        const char* name;
        long ms;
        long expected;
    } cases[] = {
        {"whole request", defaults.total_timeout_ms, 30000},
        {"connecting", defaults.connect_timeout_ms, 10000},
        {"wait after a 429", defaults.rate_limit_wait_ms, 30000},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ms, c.expected) << c.name;
}

// --- reading the reply ---------------------------------------------------

TEST(ReadVerdictReply, TopLevelVerdictAndFiniteConfidence) {
    struct Case {
        const char* body;
        bool success;
        const char* verdict;
        double confidence;
    };
    // Success needs a non-empty string at the top-level verdict key. Confidence is taken only when
    // it is a finite number and otherwise stays 0.0. A failed reply still reports any confidence
    // it read, such as 0.4 when the verdict is missing, but truncated JSON or 1e999 gives 0.0.
    const Case cases[] = {
        {R"({"verdict":"malicious","confidence":0.97})", true, "malicious", 0.97},
        // Valid JSON with spaces reads the same.
        {R"({ "verdict" : "suspicious", "confidence" : 0.5 })", true, "suspicious", 0.5},
        {R"({"confidence":0.25,"verdict":"benign"})", true, "benign", 0.25},
        // A nested "verdict" is not the answer.
        {R"({"detail":{"verdict":"benign"},"verdict":"malicious","confidence":1})", true, "malicious", 1.0},
        {R"({"detail":{"verdict":"benign"},"confidence":0.4})", false, "", 0.4},
        // Escapes are decoded.
        {R"({"verdict":"mal\"icious"})", true, "mal\"icious", 0.0},
        {R"({"verdict":"Malicious","confidence":"0.9"})", true, "Malicious", 0.0},
        {R"({"verdict":"","confidence":0.3})", false, "", 0.3},
        {R"({"verdict":null,"confidence":0.3})", false, "", 0.3},
        {R"({"verdict":7})", false, "", 0.0},
        {R"({"confidence":0.4})", false, "", 0.4},
        {R"(["verdict","malicious"])", false, "", 0.0},
        {R"("verdict":"malicious")", false, "", 0.0},
        {"", false, "", 0.0},
        {R"({"verdict":"malicious","confidence":0.9)", false, "", 0.0},
        // Out of range for a double: no finite confidence, so not JSON we can use.
        {R"({"verdict":"malicious","confidence":1e999})", false, "", 0.0},
    };
    for (const Case& c : cases) {
        const ServerResult r = read_verdict_reply(c.body);
        EXPECT_EQ(r.success, c.success) << c.body;
        EXPECT_EQ(r.verdict, c.verdict) << c.body;
        EXPECT_DOUBLE_EQ(r.confidence, c.confidence) << c.body;
        EXPECT_EQ(r.error, c.success ? "" : "Failed to parse server response") << c.body;
    }
}

TEST(ReadVerdictReply, DeepNestingDoesNotCrash) {
    // 400000 levels of nesting before a top-level verdict must still yield benign, and 500000
    // unclosed brackets must fail without crashing.
    std::string body = "{\"x\":" + std::string(400000, '[') + std::string(400000, ']') + ",\"verdict\":\"benign\"}";
    EXPECT_EQ(read_verdict_reply(body).verdict, "benign");
    body = std::string(500000, '[');
    EXPECT_FALSE(read_verdict_reply(body).success);
}

// --- building the body ---------------------------------------------------

TEST(RequestBody, FileNameIsEscapedAsValidUtf8Json) {
    struct Case {
        std::string name;
        std::string sent;
    };
    const Case cases[] = {
        {"plain.exe", "\"plain.exe\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("a\x01\nb\x1f", 5), "\"a\\u0001\\u000ab\\u001f\""},
        {"\x7f", "\"\x7f\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"\xFF", "\"\xEF\xBF\xBD\""},
        {"a\xC3", "\"a\xEF\xBF\xBD\""},                                   // cut short
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                      // overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},      // surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        std::string out;
        append_json_string(out, c.name);
        EXPECT_EQ(out, c.sent);
        // Every output must also parse as JSON.
        EXPECT_FALSE(nlohmann::json::parse(out, nullptr, false).is_discarded()) << out;
    }
}

TEST(RequestBody, NumbersKeepTheirFormat) {
    // file_size UINT64_MAX is printed as an exact integer. 18446744073709551615.0f rounds to the
    // float 2^64, printed as 18446744073709551616.000000, and 1e-7f shows as 0.000000 at six
    // decimals.
    const float values[] = {0.0f, 0.5f, 1024.0f, -1.25f, 1e-7f, 18446744073709551615.0f, FLT_MAX, -FLT_MAX};
    std::string body;
    ASSERT_TRUE(build_request_body("ab", "n", UINT64_MAX, values, 8, body));
    const std::string prefix = "{\"sha256\":\"ab\",\"file_name\":\"n\",\"file_size\":18446744073709551615,\"features\":[";
    ASSERT_EQ(body.compare(0, prefix.size(), prefix), 0) << body;
    EXPECT_NE(body.find("[0.000000,0.500000,1024.000000,-1.250000,0.000000,18446744073709551616.000000,"),
              std::string::npos)
        << body;
    // The largest float is printed whole, not cut off by a short buffer.
    const nlohmann::json parsed = nlohmann::json::parse(body);
    EXPECT_EQ(parsed["features"][6].get<double>(), static_cast<double>(FLT_MAX));
    EXPECT_EQ(parsed["features"][7].get<double>(), -static_cast<double>(FLT_MAX));
}

TEST(RequestBody, NonFiniteValueIsRefused) {
    // NaN and both infinities each make build_request_body return false.
    for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        const float values[] = {1.0f, bad};
        std::string body;
        EXPECT_FALSE(build_request_body("ab", "n", 1, values, 2, body));
    }
}

// --- the write callback --------------------------------------------------

TEST(HttpWriteCallback, AppendsPiecesInOrderUpToTheCap) {
    // Two pieces, passed as 1 × n and n × 1, are appended in order, and each call returns the
    // bytes it took; a zero-length piece returns 0.
    ReplyBuffer reply;
    char a[] = "{\"verdict\":";
    char b[] = "\"benign\"}";
    EXPECT_EQ(http_write_callback(a, 1, sizeof a - 1, &reply), sizeof a - 1);
    EXPECT_EQ(http_write_callback(b, sizeof b - 1, 1, &reply), sizeof b - 1);
    EXPECT_EQ(http_write_callback(b, 1, 0, &reply), 0u);
    EXPECT_EQ(reply.body, "{\"verdict\":\"benign\"}");
    EXPECT_FALSE(reply.too_large);

    // Filling to exactly MAX_REPLY_BYTES is accepted. One more byte returns 0, short of the count,
    // which makes libcurl abort; it also sets too_large and leaves the body at the cap.
    std::string big(MAX_REPLY_BYTES - reply.body.size(), 'x');
    EXPECT_EQ(http_write_callback(&big[0], 1, big.size(), &reply), big.size());
    EXPECT_EQ(http_write_callback(a, 1, 1, &reply), 0u);  // one byte past the cap
    EXPECT_TRUE(reply.too_large);
    EXPECT_EQ(reply.body.size(), MAX_REPLY_BYTES);

    ReplyBuffer other;
    // A size times count that would wrap size_t returns 0, and so does a null buffer pointer.
    EXPECT_EQ(http_write_callback(a, SIZE_MAX, 2, &other), 0u);  // size * count would wrap
    EXPECT_EQ(http_write_callback(a, 1, 1, nullptr), 0u);
}

}  // namespace
