// What the window shows for a result: verdict word, row texts, filters and
// the summary line. Plain text logic, kept apart from the window code.
#pragma once

#include <string>
#include <vector>

#include "engine/scan.h"

constexpr int FILTER_ALL = 0;
constexpr int FILTER_THREATS = 1;
constexpr int FILTER_MALICIOUS = 2;
constexpr int FILTER_SUSPICIOUS = 3;

// First match wins: "ERROR", "SRV ERR", "Skip", "MALICIOUS", "SUSPICIOUS", "Benign".
const char* verdict_word(const ScanResult& r);

// Judged results show their score and hash; the others show "-".
bool verdict_shows_score(const char* word);

bool passes_filter(const ScanResult& r, int filter_mode);

struct RowTexts {
    std::string number;
    std::string file;
    std::string verdict;
    std::string score;
    std::string sha256;
};

RowTexts row_texts(int row_number, const ScanResult& r);

// The part of a path after its last '/' or '\'.
std::string path_base_name(const std::string& path);

// Status line text for the file being scanned: at most 95 characters, the
// start replaced by "..." when longer. Counts UTF-8 characters, not bytes,
// so a multi-byte character is never cut in half.
std::string status_file_text(const std::string& current_file);

// End-of-scan summary, UTF-8 (the dash is U+2014). A scan ended by Stop
// says so, and never calls a folder clean that was not scanned to the end.
std::string summary_text(int pe_scanned, int malicious, int suspicious, bool stopped = false);

// "Verdict server failed for K files: <reason of the first failure>." ("for
// 1 file" for one) when any verdict request of the scan failed; empty
// otherwise. Without it a scan with a missing key or an unreachable server
// would list "SRV ERR" rows and never say why. Requests cut short by Stop are
// no failure of the server and are left out.
std::string server_failure_text(const std::vector<ScanResult>& results);

// The summary followed by server_failure_text as a sentence of its own: after
// a space when the summary ends in a full stop, after ". " when it does not.
// Unchanged when no request failed.
std::string summary_with_server_failures(const std::string& summary, const std::vector<ScanResult>& results);
