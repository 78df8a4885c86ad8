// What the verdict server answers, and how it checks what it is sent.
#pragma once

#include <cstddef>
#include <set>
#include <string>

struct VerdictPolicy {
    std::set<std::string> deny;     // answered "malicious"
    std::set<std::string> suspect;  // answered "suspicious"
    std::set<std::string> allow;    // answered "benign"
    std::string default_verdict = "malicious";
    double confidence = 0.9;
};

// The verdict for a SHA-256 (lower-case hex): deny, then suspect, then allow,
// then the default.
std::string decide_verdict(const VerdictPolicy& policy, const std::string& sha256);

// Reads a hash list: one SHA-256 per line, '#' starts a comment, blank lines
// ignored, upper case accepted. False with a message on the first bad line.
bool read_hash_list(const std::string& path, std::set<std::string>& out, std::string& error);

// Checks a request body; on success fills sha256. feature_count is the
// number of values the features array must hold.
bool validate_request(const std::string& body, size_t feature_count, std::string& sha256, std::string& error);

// Equal texts, compared in a time that does not depend on where they differ.
bool keys_equal(const std::string& given, const std::string& expected);
