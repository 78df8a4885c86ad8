// The verdict request's body and the reading of the server's reply, apart
// from the transfer so that both can be checked byte for byte.
#pragma once

#include <cstdint>
#include <string>

#include "server_client.h"

// Appends text as a JSON string (quotes included). Bytes that do not form
// valid UTF-8 are sent as U+FFFD, so the body stays valid JSON whatever the
// file system handed us as a name.
void append_json_string(std::string& out, const std::string& text);

// The compact JSON body: sha256, file_name, file_size, features ("%.6f").
// Returns false, with body half-built, when a feature is not finite:
// printf would write nan or inf, which is not JSON.
bool build_request_body(const std::string& sha256, const std::string& file_name, uint64_t file_size,
                        const float* feature_values, int feature_count, std::string& body);

// Reads a 200 reply: the top-level "verdict" string and a finite "confidence"
// number. No verdict string gives "Failed to parse server response".
ServerResult read_verdict_reply(const std::string& body);
