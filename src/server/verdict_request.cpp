/*
 * Turns one file's hash, name, size and features into a compact JSON body, posts it through the
 * shared g_http_client handle and reads the reply into a ServerResult. send_to_server wraps
 * request_verdict, which builds the body once, then loops: set the per-request options, perform,
 * clear them, and on HTTP 429 wait g_http_timings.rate_limit_wait_ms and retry. Both the loop and
 * the wait watch the client's stop flag. The handle comes from init_http_client; when it is null,
 * the setup error is reported instead.
 */
#include "verdict_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 if none starts there
// (stray continuation bytes, overlong forms, surrogates, past U+10FFFF).
size_t utf8_sequence_length(const std::string& text, size_t i) {
    // Needs i < text.size(). cont(k) is false past the end, so a sequence cut short by the end of
    // text gives 0. Example: C3 A9 gives 2, a lone C3 at the end gives 0, and C0, C1, leads F5 to
    // FF and bare continuation bytes 80 to BF all give 0.
    const size_t left = text.size() - i;
    const unsigned char c0 = static_cast<unsigned char>(text[i]);
    auto cont = [&](size_t k) { return k < left && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80; };
    if (c0 < 0x80) return 1;
    if (c0 >= 0xC2 && c0 <= 0xDF) return cont(1) ? 2 : 0;
    if (c0 >= 0xE0 && c0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
        if (c0 == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c0 == 0xED && c1 >= 0xA0) return 0;  // UTF-16 surrogate
        return 3;
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
        if (c0 == 0xF0 && c1 < 0x90) return 0;   // overlong
        if (c0 == 0xF4 && c1 >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

// Waits ms milliseconds in short steps, so that a Stop ends the wait at
// once. False when the wait was cut short.
bool wait_unless_stopped(long ms, const HttpClient& client) {
    // steady_clock is not moved by wall-clock changes. Sleeps last at most STOP_POLL_MS, so a
    // 30000 ms wait wakes about 300 times and sees a Stop within about 100 ms; ms of zero or less
    // returns true at once unless a stop is already set.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (http_stop_requested(client)) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(STOP_POLL_MS)));
    }
}

}  // namespace

void append_json_string(std::string& out, const std::string& text) {
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            out += esc;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            const size_t len = utf8_sequence_length(text, i);
            if (len == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD for each byte that is not UTF-8
                ++i;
            } else {
                out.append(text, i, len);
                i += len;
            }
        }
    }
    out += '"';
}

bool build_request_body(const std::string& sha256, const std::string& file_name, uint64_t file_size,
                        const float* feature_values, int feature_count, std::string& body) {
    // A null array or a negative count sends an empty "features":[] rather than failing.
    if (!feature_values || feature_count < 0) feature_count = 0;
    body.clear();
    body.reserve(static_cast<size_t>(feature_count) * 12 + 256);
    body += "{\"sha256\":";
    append_json_string(body, sha256);
    body += ",\"file_name\":";
    append_json_string(body, file_name);
    body += ",\"file_size\":";
    body += std::to_string(file_size);
    body += ",\"features\":[";
    for (int i = 0; i < feature_count; ++i) {
        // Each float is widened to double for isfinite and printf. With six decimals 0.5f prints
        // 0.500000 and 1e-7 prints 0.000000.
        const double v = feature_values[i];
        if (!std::isfinite(v)) return false;
        // FLT_MAX prints as 39 integer digits, so 64 bytes hold any float.
        char num[64];
        std::snprintf(num, sizeof num, "%.6f", v);
        if (i) body += ',';
        body += num;
    }
    body += "]}";
    return true;
}

ServerResult read_verdict_reply(const std::string& body) {
    ServerResult result;
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_discarded() && reply.is_object()) {
        const auto confidence = reply.find("confidence");
        if (confidence != reply.end() && confidence->is_number()) {
            const double c = confidence->get<double>();
            // A missing, non-numeric or non-finite confidence leaves 0.0 and does not fail the
            // reply.
            if (std::isfinite(c)) result.confidence = c;
        }
        const auto verdict = reply.find("verdict");
        if (verdict != reply.end() && verdict->is_string()) result.verdict = verdict->get<std::string>();
    }
    // Success rests on the verdict string alone; "verdict":"" counts as a failure.
    if (result.verdict.empty()) {
        result.error = "Failed to parse server response";
    } else {
        result.success = true;
    }
    return result;
}

namespace {

ServerResult request_verdict(const std::string& sha256, const std::string& file_name, uint64_t file_size,
                             const float* feature_values, int feature_count) {
    ServerResult result;
    CURL* h = g_http_client.handle;
    if (!h) {
        result.error = g_http_client.setup_error.empty() ? "HTTP client not initialized" : g_http_client.setup_error;
        return result;
    }

    std::string body;
    // Built once and reused by every retry below.
    if (!build_request_body(sha256, file_name, file_size, feature_values, feature_count, body)) {
        result.error = "Feature vector holds a value that is not a number";
        return result;
    }

    const long wait_ms = g_http_timings.rate_limit_wait_ms;
    int retries = 0;
    for (;;) {
        if (http_stop_requested(g_http_client)) {
            result.error = SERVER_REQUEST_STOPPED;
            return result;
        }
        // A fresh buffer for each attempt, so a 429 reply's body and flags do not carry into the
        // next one.
        ReplyBuffer reply;
        // libcurl keeps only the pointer: body lives until this call ends.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
        const CURLcode rc = curl_easy_perform(h);
        // Leave no pointer to this frame's strings in the long-lived handle.
        curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));

        if (rc != CURLE_OK) {
            // Checked in this order: a user stop first, so it is not reported as a transfer error,
            // then size, then memory, then libcurl's own text.
            if (rc == CURLE_ABORTED_BY_CALLBACK && http_stop_requested(g_http_client)) {
                result.error = SERVER_REQUEST_STOPPED;
            } else if (reply.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
                result.error = "Server reply larger than 1 MiB";
            } else if (reply.out_of_memory) {
                result.error = "Out of memory reading server reply";
            } else {
                result.error = std::string("HTTP request failed: ") + curl_easy_strerror(rc);
            }
            return result;
        }

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status == 429) {
            // With MAX_RATE_LIMIT_RETRIES at 3, there are at most four attempts and three waits; a
            // fourth 429 is returned as an error.
            if (retries >= MAX_RATE_LIMIT_RETRIES) {
                result.error = "Server returned HTTP 429";
                return result;
            }
            ++retries;
            // The wait is shown in whole seconds, rounded up: 1500 ms prints 2, 30000 prints 30.
            std::fprintf(stderr, "\r\x1b[2K[Rate limited] Waiting %ds before retry (%d/%d)...\n",
                         static_cast<int>((wait_ms + 999) / 1000), retries, MAX_RATE_LIMIT_RETRIES);
            if (!wait_unless_stopped(wait_ms, g_http_client)) {
                result.error = SERVER_REQUEST_STOPPED;
                return result;
            }
            // Back to the top, where the stop flag is checked again before the request is resent.
            continue;
        }
        if (status != 200) {
            result.error = "Server returned HTTP " + std::to_string(status);
            return result;
        }
        return read_verdict_reply(reply.body);
    }
}

}  // namespace

ServerResult send_to_server(const std::string& sha256, const std::string& file_name, uint64_t file_size,
                            const float* feature_values, int feature_count) {
    // Failures are data: not even running out of memory leaves this function
    // as an exception.
    try {
        return request_verdict(sha256, file_name, file_size, feature_values, feature_count);
    } catch (...) {
        ServerResult failed;
        failed.error = "Out of memory building server request";
        return failed;
    }
}
