/*
 * Turns scan results into the texts the window shows: a verdict word, row cells, the filter test,
 * the status line and the end-of-scan summary. row_texts relies on verdict_word and
 * verdict_shows_score, so a row shows a score and a hash only for the judged verdicts. Summary
 * text is built in two steps: summary_text gives the counts, and summary_with_server_failures adds
 * a sentence from server_failure_text. All text is UTF-8, and the status line is cut by characters
 * rather than by bytes.
 */
#include "result_view.h"

#include <cstdio>

#include "server/server_client.h"

// The order decides mixed cases: a result with has_error and malicious both set shows "ERROR", and
// a non-PE file whose server request failed shows "SRV ERR".
const char* verdict_word(const ScanResult& r) {
    if (r.has_error) return "ERROR";
    if (r.server_queried && !r.server_error.empty()) return "SRV ERR";
    if (!r.is_pe) return "Skip";
    if (r.malicious) return "MALICIOUS";
    if (r.suspicious) return "SUSPICIOUS";
    return "Benign";
}

// It compares words, so it must be given a word that verdict_word returned.
bool verdict_shows_score(const char* word) {
    const std::string w(word);
    return w == "MALICIOUS" || w == "SUSPICIOUS" || w == "Benign";
}

bool passes_filter(const ScanResult& r, int filter_mode) {
    switch (filter_mode) {
        case FILTER_THREATS: return r.malicious || r.suspicious;
        case FILTER_MALICIOUS: return r.malicious;
        case FILTER_SUSPICIOUS: return r.suspicious;
        // FILTER_ALL and any unknown mode show every result.
        default: return true;
    }
}

std::string path_base_name(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    // A path with no separator is returned whole, and one ending in a separator gives an empty
    // name.
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

RowTexts row_texts(int row_number, const ScanResult& r) {
    RowTexts t;
    char number[16];
    std::snprintf(number, sizeof number, "%d", row_number);
    t.number = number;
    t.file = path_base_name(r.path);
    t.verdict = verdict_word(r);
    t.score = "-";
    t.sha256 = "-";
    if (verdict_shows_score(t.verdict.c_str())) {
        char score[32];
        // Four decimals: a score of 0.87654 becomes "0.8765".
        std::snprintf(score, sizeof score, "%.4f", r.score);
        t.score = score;
        // Only the first 16 hex characters are kept, followed by "..."; a hash shorter than 16
        // characters stays "-".
        if (r.sha256.size() >= 16) t.sha256 = r.sha256.substr(0, 16) + "...";
    }
    return t;
}

namespace {

constexpr size_t STATUS_MAX_CHARS = 95;
// 92 kept characters plus the three dots give the 95-character limit.
constexpr size_t STATUS_TAIL_CHARS = 92;

// UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code points.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t utf8_length(const std::string& s) {
    size_t n = 0;
    for (char c : s)
        if (!is_continuation(static_cast<unsigned char>(c))) ++n;
    return n;
}

}  // namespace

std::string status_file_text(const std::string& current_file) {
    const size_t chars = utf8_length(current_file);
    if (chars <= STATUS_MAX_CHARS) return current_file;
    // Walk back over the last 92 characters.
    size_t keep = 0;
    size_t pos = current_file.size();
    // The walk stops right after counting a lead byte, so the kept part starts on a character
    // boundary. A 100-character name keeps its last 92 characters.
    while (pos > 0 && keep < STATUS_TAIL_CHARS) {
        --pos;
        if (!is_continuation(static_cast<unsigned char>(current_file[pos]))) ++keep;
    }
    return "..." + current_file.substr(pos);
}

std::string summary_text(int pe_scanned, int malicious, int suspicious, bool stopped) {
    const char* head = stopped ? "Stopped \xE2\x80\x94 " : "Done \xE2\x80\x94 ";
    char buf[256];
    if (malicious > 0)
        std::snprintf(buf, sizeof buf, "%s%d PE, %d malicious, %d suspicious", head, pe_scanned, malicious, suspicious);
    else if (suspicious > 0)
        std::snprintf(buf, sizeof buf, "%s%d PE, %d suspicious", head, pe_scanned, suspicious);
    else if (stopped)
        std::snprintf(buf, sizeof buf, "%s%d PE scanned. No threats found before the stop.", head, pe_scanned);
    else
        std::snprintf(buf, sizeof buf, "%s%d PE scanned. All clean.", head, pe_scanned);
    return buf;
}

std::string server_failure_text(const std::vector<ScanResult>& results) {
    int failed = 0;
    const std::string* first_reason = nullptr;
    for (const ScanResult& r : results) {
        if (!r.server_queried || r.server_error.empty()) continue;
        // Cut short by Stop: the server did not fail, and the summary
        // already says the scan was stopped.
        if (r.server_error == SERVER_REQUEST_STOPPED) continue;
        ++failed;
        // Only the first failure's reason is reported, however many requests failed.
        if (!first_reason) first_reason = &r.server_error;
    }
    if (failed == 0) return std::string();
    std::string text = "Verdict server failed for " + std::to_string(failed) + (failed == 1 ? " file: " : " files: ") +
                       *first_reason;
    // For example, two failures give "Verdict server failed for 2 files: " followed by the first
    // reason, with a full stop added when that reason lacks one.
    if (text.back() != '.') text += '.';
    return text;
}

std::string summary_with_server_failures(const std::string& summary, const std::vector<ScanResult>& results) {
    const std::string failures = server_failure_text(results);
    if (failures.empty()) return summary;
    // The threat forms end without a full stop; the sentence needs one.
    const bool ends_sentence = !summary.empty() && summary.back() == '.';
    // "Done — 2 PE, 1 malicious, 0 suspicious" gets ". " added before the failure sentence.
    return summary + (ends_sentence ? " " : ". ") + failures;
}
