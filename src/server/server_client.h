// The verdict server client.
#pragma once

#include <cstdint>
#include <string>

typedef void CURL;
struct curl_slist;

struct HttpClient {
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    std::string url;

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

extern HttpClient g_http_client;

void init_http_client(const std::string& server_url, const std::string& api_key);
size_t http_write_callback(char* ptr, size_t size, size_t nmemb, void* userdata);
ServerResult send_to_server(const std::string& sha256, const std::string& file_name, uint64_t file_size,
                            const float* feature_values, int feature_count);
