// The verdict server client.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

typedef void CURL;
struct curl_slist;

struct HttpClient {
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    std::string url;
    // Why the last set-up left no handle, in words fit for the result list
    // (for example a missing API key); empty when there is nothing to say.
    std::string setup_error;
    // Set when the user stops the scan: a rate-limit wait ends and a
    // transfer in progress is aborted. Null: nothing stops a request.
    const std::atomic<bool>* stop_flag = nullptr;

    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();
};

struct ServerResult {
    bool success = false;
    std::string verdict;
    double confidence = 0.0;
    std::string error;
};

// Time limits of the verdict request. The defaults are the product's; tests
// shorten them so that rate limiting and time-outs take moments, not minutes.
struct HttpClientTimings {
    long total_timeout_ms = 30000;
    long connect_timeout_ms = 10000;
    long rate_limit_wait_ms = 30000;
};

// A server that keeps answering 429 gets this many retries, each after one wait.
constexpr int MAX_RATE_LIMIT_RETRIES = 3;
// A verdict reply is a few dozen bytes; anything near this size is broken or
// hostile, and holding it would only cost memory.
constexpr size_t MAX_REPLY_BYTES = 1024 * 1024;

// What the write callback fills for one request.
struct ReplyBuffer {
    std::string body;
    bool too_large = false;
    bool out_of_memory = false;
};

extern HttpClient g_http_client;
extern HttpClientTimings g_http_timings;

// A request that the stop flag cut short ends with this error; the file
// keeps its local verdict.
constexpr char SERVER_REQUEST_STOPPED[] = "Stopped before the server answered";
// How often a rate-limit wait looks at the stop flag.
constexpr long STOP_POLL_MS = 100;

// Read by init_http_client, so a change takes effect at the next scan.
// stop_flag, when given, cuts a request short once it is set.
void init_http_client(const std::string& server_url, const std::string& api_key,
                      const std::atomic<bool>* stop_flag = nullptr);
// Frees the handle and the header list now (the entry calls this before
// curl_global_cleanup); the destructor then has nothing left to do.
void release_http_client();
// True once the client's stop flag is set.
bool http_stop_requested(const HttpClient& client);
// libcurl write function; userdata is a ReplyBuffer.
size_t http_write_callback(char* ptr, size_t size, size_t nmemb, void* userdata);
ServerResult send_to_server(const std::string& sha256, const std::string& file_name, uint64_t file_size,
                            const float* feature_values, int feature_count);
