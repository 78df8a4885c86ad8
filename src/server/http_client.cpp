#include <curl/curl.h>

#include <cstdint>
#include <new>

#include "server_client.h"

HttpClient g_http_client;
HttpClientTimings g_http_timings;

namespace {

void free_client(HttpClient& client) {
    // The handle points at the list, so the list goes first and the handle
    // right after it, before anything could use the handle again.
    if (client.headers) {
        curl_slist_free_all(client.headers);
        client.headers = nullptr;
    }
    if (client.handle) {
        curl_easy_cleanup(client.handle);
        client.handle = nullptr;
    }
}

// A header value with a line break would let the configuration smuggle in
// headers of its own; a control byte has no place in a key anyway.
bool api_key_is_sendable(const std::string& key) {
    for (char ch : key) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

int http_progress_callback(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const HttpClient* client = static_cast<const HttpClient*>(clientp);
    return client && http_stop_requested(*client) ? 1 : 0;
}

}  // namespace

bool http_stop_requested(const HttpClient& client) { return client.stop_flag && client.stop_flag->load(); }

HttpClient::~HttpClient() { free_client(*this); }

void release_http_client() { free_client(g_http_client); }

void init_http_client(const std::string& server_url, const std::string& api_key,
                      const std::atomic<bool>* stop_flag) {
    HttpClient& client = g_http_client;
    free_client(client);
    client.setup_error.clear();
    client.stop_flag = stop_flag;

    // Without a usable key every request would be refused; say why instead.
    // The key itself never goes into a text.
    if (api_key.empty()) {
        client.setup_error = "No API key configured (set VELDRIN_API_KEY or api_key in veldrin.ini)";
        return;
    }
    if (!api_key_is_sendable(api_key)) {
        client.setup_error = "API key contains invalid characters";
        return;
    }

    client.handle = curl_easy_init();
    if (!client.handle) return;

    client.url = server_url + "/api/v1/scan";
    client.headers = curl_slist_append(client.headers, "Content-Type: application/json");
    {
        std::string key_header = "X-API-Key: " + api_key;
        client.headers = curl_slist_append(client.headers, key_header.c_str());
        key_header.assign(key_header.size(), '\0');
    }

    CURL* h = client.handle;
    curl_easy_setopt(h, CURLOPT_URL, client.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, client.headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, http_write_callback);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, g_http_timings.total_timeout_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, g_http_timings.connect_timeout_ms);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    // The worker thread must not take signals for time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The key header must never follow a redirect to another host, and the
    // verdict comes from the server we were given, so redirects stay off.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    // https is checked like any client would: peer certificate and host name.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#if defined(_WIN32) && LIBCURL_VERSION_NUM >= 0x074700
    // Windows has no CA bundle file; trust what the system trusts.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    // libcurl asks about once a second, also while it waits for a
    // connection or a reply, whether to go on: a Stop aborts the transfer.
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, http_progress_callback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &client);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // A declared length over the cap ends the transfer before any byte is kept.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_REPLY_BYTES));
}

size_t http_write_callback(char* ptr, size_t size, size_t nmemb, void* userdata) {
    // Runs inside libcurl's C code: nothing may be thrown from here.
    ReplyBuffer* reply = static_cast<ReplyBuffer*>(userdata);
    if (!reply) return 0;
    if (size != 0 && nmemb > SIZE_MAX / size) {
        reply->too_large = true;
        return 0;
    }
    size_t n = size * nmemb;
    if (n > MAX_REPLY_BYTES - reply->body.size()) {
        reply->too_large = true;
        return 0;
    }
    try {
        reply->body.append(ptr, n);
    } catch (...) {
        reply->out_of_memory = true;
        return 0;
    }
    return n;
}
