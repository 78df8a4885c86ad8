/*
 * Answers a verdict for a file hash from three hash sets and checks request bodies before a hash
 * is looked up. A caller loads the deny, suspect and allow lists into a VerdictPolicy with
 * read_hash_list. It then takes the sha256 that validate_request pulls from a body and passes it
 * to decide_verdict.
 */
#include "policy.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

// Only lower-case hex passes, so callers must lower-case first, as read_hash_list does.
bool is_sha256_text(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

// The order settles overlaps: a hash in both deny and allow gets "malicious", and a hash in no set
// gets default_verdict.
std::string decide_verdict(const VerdictPolicy& policy, const std::string& sha256) {
    if (policy.deny.count(sha256)) return "malicious";
    if (policy.suspect.count(sha256)) return "suspicious";
    if (policy.allow.count(sha256)) return "benign";
    return policy.default_verdict;
}

// out is not cleared, lines read before a bad one stay inserted, and repeated hashes collapse in
// the set.
bool read_hash_list(const std::string& path, std::set<std::string>& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::string text;
        for (char c : line) {
            // Blanks are dropped anywhere in the line, not only at its ends, and A-F are folded to
            // a-f before the check.
            if (c == ' ' || c == '\t' || c == '\r') continue;
            text += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (text.empty()) continue;
        if (!is_sha256_text(text)) {
            error = path + ":" + std::to_string(number) + ": not a SHA-256";
            return false;
        }
        out.insert(text);
    }
    return true;
}

bool validate_request(const std::string& body, size_t feature_count, std::string& sha256, std::string& error) {
    // Parsing with exceptions off turns bad JSON into a discarded value instead of a throw.
    const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        error = "body is not a JSON object";
        return false;
    }
    const auto hash = request.find("sha256");
    if (hash == request.end() || !hash->is_string() || !is_sha256_text(hash->get<std::string>())) {
        error = "sha256 must be 64 lower-case hexadecimal digits";
        return false;
    }
    const auto name = request.find("file_name");
    if (name == request.end() || !name->is_string()) {
        error = "file_name must be a string";
        return false;
    }
    const auto size = request.find("file_size");
    // A negative number parses as signed and a value like 5.0 as floating point, so both fail
    // here.
    if (size == request.end() || !size->is_number_unsigned()) {
        error = "file_size must be a non-negative integer";
        return false;
    }
    const auto features = request.find("features");
    if (features == request.end() || !features->is_array() || features->size() != feature_count) {
        error = "features must be an array of " + std::to_string(feature_count) + " numbers";
        return false;
    }
    for (const auto& value : *features) {
        if (!value.is_number() || !std::isfinite(value.get<double>())) {
            error = "features must be finite numbers";
            return false;
        }
    }
    sha256 = hash->get<std::string>();
    return true;
}

bool keys_equal(const std::string& given, const std::string& expected) {
    // Every byte of the longer text is looked at whatever the others hold,
    // so the time taken says nothing about how much of a guess was right.
    const size_t n = given.size() > expected.size() ? given.size() : expected.size();
    // A length mismatch sets diff before the loop, so "ab" against "abc" is false even though the
    // shorter text is padded with zeros.
    volatile unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
        diff = static_cast<unsigned char>(diff | (a ^ b));
    }
    // An empty expected key never matches, not even an empty given one.
    return diff == 0 && !expected.empty();
}
