// veldrin-verdict-server: answers POST /api/v1/scan on 127.0.0.1.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "policy.h"

namespace {

const char USAGE[] =
    "usage: veldrin-verdict-server [options]\n"
    "Answers POST /api/v1/scan on 127.0.0.1 and prints \"listening on 127.0.0.1:PORT\".\n"
    "The API key comes from --api-key-file or the VELDRIN_API_KEY environment variable.\n"
    "\n"
    "  --port N               port to listen on; 0 picks a free one (default 8000)\n"
    "  --api-key-file FILE    file whose first line is the API key\n"
    "  --deny FILE            SHA-256 list answered \"malicious\"\n"
    "  --suspect FILE         SHA-256 list answered \"suspicious\"\n"
    "  --allow FILE           SHA-256 list answered \"benign\"\n"
    "  --default-verdict TEXT verdict for any other file (default malicious)\n"
    "  --confidence X         confidence sent with each verdict (default 0.9)\n"
    "  --features N           number of feature values a request must carry (default 2568)\n"
    "  --tls-cert FILE        serve https with this PEM certificate (needs --tls-key)\n"
    "  --tls-key FILE         the certificate's PEM private key\n"
    "\n"
    "For testing clients:\n"
    "  --rate-limit N         answer 429 to the first N requests that carry the right key\n"
    "  --delay-ms MS          wait MS milliseconds before every answer\n"
    "  --status CODE          answer every request that carries the right key with CODE\n"
    "  --redirect URL         answer every request that carries the right key with a 307\n"
    "                         redirect to URL (a redirect that keeps the method and body)\n"
    "  --reply-body TEXT      answer 200 with exactly TEXT instead of a verdict\n"
    "  --huge-reply BYTES     answer 200 with a JSON body of BYTES bytes\n"
    "  --chunked              send --huge-reply without a Content-Length\n"
    "  --record-dir DIR       write request N as DIR/N.body (raw) and DIR/N.json (method, path,\n"
    "                         headers; the key's value is replaced by whether it was right)\n";

// Options after parsing; a zero or empty testing field means that behaviour is off, and port 0
// asks the system for a free port.
struct Config {
    int port = 8000;
    std::string api_key;
    VerdictPolicy policy;
    size_t feature_count = 2568;
    int rate_limit = 0;
    long delay_ms = 0;
    int status = 0;
    std::string redirect;
    // Kept apart from reply_body so that --reply-body with empty text still replaces the verdict.
    bool has_reply_body = false;
    std::string reply_body;
    size_t huge_reply = 0;
    bool chunked = false;
    std::string record_dir;
    std::string tls_cert;
    std::string tls_key;
};

// Set only by the signal thread; pause_before_answer and main read it to cut waits short and to
// tell a stop from a failed listen.
std::atomic<bool> g_stopping{false};
// Counts keyed requests across all handler threads; its fetch_add in handle_scan decides which
// ones get 429.
std::atomic<int> g_rate_limited{0};
// Advanced under g_record_mutex, so recorded requests are numbered 1, 2, 3 with no gaps or
// repeats.
std::atomic<int> g_request_number{0};
std::mutex g_record_mutex;

// Accepts only a whole decimal string within [min, max]: "80x", an empty string and values that
// overflow long long are refused, and out is left untouched on failure.
bool parse_number(const char* text, long long min, long long max, long long& out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || end == text || *end || v < min || v > max) return false;
    out = v;
    return true;
}

// The key is the first line only, with trailing CR, spaces and tabs removed; an empty file yields
// an empty key, which parse_args then refuses.
bool read_key_file(const std::string& path, std::string& key) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::getline(in, key);
    while (!key.empty() && (key.back() == '\r' || key.back() == ' ' || key.back() == '\t')) key.pop_back();
    return true;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "veldrin-verdict-server: %s\n%s", message.c_str(), USAGE);
    return 2;
}

// Returns 0 to run, else the exit code.
int parse_args(int argc, char** argv, Config& config) {
    std::string key_file;
    // Every option except --help and --chunked takes the next argument as its value, so a trailing
    // option, even an unknown one, is reported as missing its value; a repeated scalar option
    // keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            // 1 tells main to exit 0 after the help text.
            return 1;
        }
        if (arg == "--chunked") {
            config.chunked = true;
            continue;
        }
        if (i + 1 >= argc) return usage_error("missing value for " + arg);
        const char* value = argv[++i];
        long long n = 0;
        std::string error;
        if (arg == "--port") {
            if (!parse_number(value, 0, 65535, n)) return usage_error("bad port");
            config.port = static_cast<int>(n);
        } else if (arg == "--api-key-file") {
            key_file = value;
        } else if (arg == "--deny" || arg == "--suspect" || arg == "--allow") {
            std::set<std::string>& list = arg == "--deny"      ? config.policy.deny
                                          : arg == "--suspect" ? config.policy.suspect
                                                               : config.policy.allow;
            if (!read_hash_list(value, list, error)) return usage_error(error);
        } else if (arg == "--default-verdict") {
            config.policy.default_verdict = value;
        } else if (arg == "--confidence") {
            char* end = nullptr;
            const double c = std::strtod(value, &end);
            // The whole text must be a finite number; no range is enforced, so 1.5 or -1 is sent
            // as given.
            if (end == value || *end || !std::isfinite(c)) return usage_error("bad confidence");
            config.policy.confidence = c;
        } else if (arg == "--features") {
            if (!parse_number(value, 0, 1 << 20, n)) return usage_error("bad feature count");
            config.feature_count = static_cast<size_t>(n);
        } else if (arg == "--rate-limit") {
            if (!parse_number(value, 0, 1 << 30, n)) return usage_error("bad rate limit");
            config.rate_limit = static_cast<int>(n);
        } else if (arg == "--delay-ms") {
            if (!parse_number(value, 0, 3600000, n)) return usage_error("bad delay");
            config.delay_ms = static_cast<long>(n);
        } else if (arg == "--status") {
            if (!parse_number(value, 100, 599, n)) return usage_error("bad status");
            config.status = static_cast<int>(n);
        } else if (arg == "--redirect") {
            config.redirect = value;
        } else if (arg == "--reply-body") {
            config.has_reply_body = true;
            config.reply_body = value;
        } else if (arg == "--huge-reply") {
            if (!parse_number(value, 1, 1LL << 32, n)) return usage_error("bad reply size");
            config.huge_reply = static_cast<size_t>(n);
        } else if (arg == "--tls-cert") {
            config.tls_cert = value;
        } else if (arg == "--tls-key") {
            config.tls_key = value;
        } else if (arg == "--record-dir") {
            config.record_dir = value;
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    // A key file takes precedence; VELDRIN_API_KEY is consulted only when --api-key-file is
    // absent.
    if (!key_file.empty()) {
        if (!read_key_file(key_file, config.api_key)) return usage_error("cannot read " + key_file);
    } else if (const char* env = std::getenv("VELDRIN_API_KEY")) {
        config.api_key = env;
    }
    // Giving just one of the two is an error; giving neither means plain http.
    if (config.tls_cert.empty() != config.tls_key.empty()) return usage_error("--tls-cert and --tls-key go together");
    if (config.api_key.empty()) return usage_error("no API key: pass --api-key-file or set VELDRIN_API_KEY");
    return 0;
}

// Writes the raw body to DIR/N.body and method, path and headers to DIR/N.json, leaving the key
// header out and recording instead whether it matched and how many X-API-Key headers came; the
// mutex keeps the number and both files of one request together across handler threads.
void record_request(const Config& config, const httplib::Request& req, bool key_ok) {
    if (config.record_dir.empty()) return;
    std::lock_guard<std::mutex> lock(g_record_mutex);
    const std::string stem = config.record_dir + "/" + std::to_string(++g_request_number);
    nlohmann::json meta;
    meta["method"] = req.method;
    meta["path"] = req.path;
    meta["api_key_ok"] = key_ok;
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& h : req.headers) {
        if (h.first == "X-API-Key" || h.first == "x-api-key") continue;
        headers[h.first] = h.second;
    }
    meta["headers"] = headers;
    meta["api_key_headers"] = req.get_header_value_count("X-API-Key");
    std::ofstream(stem + ".body", std::ios::binary) << req.body;
    // The replace handler substitutes invalid UTF-8 in header values instead of letting dump
    // throw.
    std::ofstream(stem + ".json", std::ios::binary)
        << meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns early once g_stopping is set, checked every 10 ms.
void pause_before_answer(long ms) {
    // In small steps, so that a stop request is not held up by a long delay.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_stopping && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void set_json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Checks run in a fixed order, the first that applies giving the answer: wrong key 401, rate limit
// 429, forced status, redirect, fixed body, huge reply, invalid request 400, then the policy's
// verdict; recording and the delay come before all of them, so rejected requests are recorded and
// delayed too.
void handle_scan(const Config& config, const httplib::Request& req, httplib::Response& res) {
    // The key must match and appear exactly once; two X-API-Key headers fail even if one of them
    // is right.
    const bool key_ok = keys_equal(req.get_header_value("X-API-Key"), config.api_key) &&
                        req.get_header_value_count("X-API-Key") == 1;
    record_request(config, req, key_ok);
    if (config.delay_ms > 0) pause_before_answer(config.delay_ms);

    if (!key_ok) return set_json(res, 401, {{"error", "invalid API key"}});
    // fetch_add returns the count before this request: with --rate-limit 2 the first two keyed
    // requests see 0 and 1 and get 429, the third sees 2 and goes on; with 0 nothing is limited.
    if (g_rate_limited.fetch_add(1) < config.rate_limit) return set_json(res, 429, {{"error", "rate limited"}});
    if (config.status) return set_json(res, config.status, {{"error", "status forced for testing"}});
    // 307 rather than 302 so the client repeats the POST with its body.
    if (!config.redirect.empty()) return res.set_redirect(config.redirect, 307);
    if (config.has_reply_body) {
        res.status = 200;
        res.set_content(config.reply_body, "application/json");
        return;
    }
    if (config.huge_reply) {
        // {"verdict":"malicious","pad":"xxxx..."}: valid JSON, just too big.
        const std::string head = "{\"verdict\":\"malicious\",\"pad\":\"";
        const std::string tail = "\"}";
        // The body never shrinks below head plus tail (30 + 2 bytes), so --huge-reply 10 still
        // yields 32 bytes with no padding.
        const size_t total = std::max(config.huge_reply, head.size() + tail.size());
        res.status = 200;
        if (!config.chunked) {
            std::string body = head + std::string(total - head.size() - tail.size(), 'x') + tail;
            res.set_content(body, "application/json");
            return;
        }
        // offset is how many bytes were already sent; each call sends at most 65536 padding bytes,
        // led by the head on the first call and followed by the tail once padding reaches pad_end.
        // For total 100 the first call sends head, 68 x's and tail, and the next sees offset 100
        // and ends the stream.
        res.set_chunked_content_provider("application/json", [head, tail, total](size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
                sink.done();
                return true;
            }
            std::string piece;
            if (offset == 0) piece = head;
            const size_t pad_end = total - tail.size();
            // On the first call the head fills offsets 0..29, so padding starts at head.size(),
            // not at offset.
            const size_t from = std::max(offset, head.size());
            if (from < pad_end) piece += std::string(std::min<size_t>(pad_end - from, 65536), 'x');
            if (offset + piece.size() >= pad_end) piece += tail;
            return sink.write(piece.data(), piece.size());
        });
        return;
    }

    std::string sha256, error;
    if (!validate_request(req.body, config.feature_count, sha256, error)) {
        return set_json(res, 400, {{"error", error}});
    }
    set_json(res, 200, {{"verdict", decide_verdict(config.policy, sha256)}, {"confidence", config.policy.confidence}});
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    const int rc = parse_args(argc, argv, config);
    // 1 from parse_args means help was printed, which counts as success.
    if (rc) return rc == 1 ? 0 : rc;

    // Signals go to the one thread that waits for them, not to the pool.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any server thread exists, so every thread inherits the mask and only sigwait
    // in the waiter receives SIGINT and SIGTERM.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Ignored so that a client hanging up mid-answer makes the write fail instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<httplib::Server> holder;
    if (config.tls_cert.empty()) {
        holder = std::make_unique<httplib::Server>();
    } else {
        holder = std::make_unique<httplib::SSLServer>(config.tls_cert.c_str(), config.tls_key.c_str());
        if (!holder->is_valid()) {
            std::fprintf(stderr, "veldrin-verdict-server: cannot use the TLS certificate or key\n");
            return 1;
        }
    }
    httplib::Server& server = *holder;
    server.set_payload_max_length(4 * 1024 * 1024);
    server.Post("/api/v1/scan", [&config](const httplib::Request& req, httplib::Response& res) {
        handle_scan(config, req, res);
    });

    // Loopback only: the server is for this machine.
    int port = config.port;
    if (port == 0) {
        // bind_to_any_port returns the port the system chose, which the listening line reports.
        port = server.bind_to_any_port("127.0.0.1");
        if (port < 0) {
            std::fprintf(stderr, "veldrin-verdict-server: cannot bind 127.0.0.1\n");
            return 1;
        }
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        std::fprintf(stderr, "veldrin-verdict-server: cannot bind 127.0.0.1:%d\n", port);
        return 1;
    }

    std::thread waiter([&server, signals]() {
        int sig = 0;
        sigwait(&signals, &sig);
        g_stopping = true;
        server.stop();
        // Idle keep-alive connections would hold the pool for seconds; a
        // stopped server has nothing left to finish, so do not wait for them.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fflush(stdout);
        // _exit skips destructors and stdio flushing, hence the explicit fflush.
        _exit(0);
    });

    // Printed only after binding succeeded, so a client reading this line can connect at once; the
    // flush matters when stdout is a pipe.
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
    if (!g_stopping) {
        std::fprintf(stderr, "veldrin-verdict-server: listening failed\n");
        // _exit rather than return, since returning would destroy the still-joinable waiter thread
        // and call std::terminate.
        _exit(1);
    }
    waiter.join();  // the waiter ends the process
    return 0;
}
