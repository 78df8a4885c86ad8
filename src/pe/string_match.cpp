// All substring rows of STRING_PATTERNS, and the needles of the url and
// registry-key detectors, are found in one pass per string by two
// Aho-Corasick automata: one over the bytes as they are (exact rows), one
// over the bytes lower-cased through a table (any-case rows, with lower-cased
// needles). Lower-casing only 'A' to 'Z' on both sides is what the C
// library's tolower does in the C locale for the bytes of a string.
#include <cstring>
#include <queue>
#include <vector>

#include "primitives.h"
#include "string_match.h"

namespace {

// Needles of the url detector and of the registry-key detector, compared
// exactly. "KHEY_" and "KHLM" are kept as the model knows them.
const char* const URL_NEEDLES[] = {"http://", "https://", "ftp://"};
const char* const REGISTRY_NEEDLES[] = {"KHEY_", "KHLM", "HKCU"};

struct Needle {
    std::vector<unsigned char> bytes;
    size_t row;
};

// Characters that the detectors cannot match without: one flag each.
enum : unsigned char { HAS_COLON = 1, HAS_DASH = 2, HAS_DOT = 4, HAS_ONE_OR_THREE = 8 };

struct SeparatorTable {
    unsigned char flags[256];
    constexpr SeparatorTable() : flags() {
        flags[static_cast<unsigned char>(':')] = HAS_COLON;
        flags[static_cast<unsigned char>('-')] = HAS_DASH;
        flags[static_cast<unsigned char>('.')] = HAS_DOT;
        flags[static_cast<unsigned char>('1')] = HAS_ONE_OR_THREE;
        flags[static_cast<unsigned char>('3')] = HAS_ONE_OR_THREE;
    }
};

constexpr SeparatorTable SEPARATORS;

// Shortest text a wallet address can be: '1' or '3' and 25 more.
constexpr uint64_t BTC_MIN_TEXT = 26;

// A complete DFA over byte classes (next_ below says how a transition is
// stored). Bytes that occur in no needle share one class, which always leads
// back towards the root.
class Automaton {
public:
    Automaton(const std::vector<Needle>& needles, bool fold_case) {
        for (int c = 0; c < 256; ++c)
            fold_[c] = fold_case ? ascii_lower(static_cast<unsigned char>(c))
                                 : static_cast<unsigned char>(c);
        // Classes: one per distinct needle byte, class 0 for all others.
        int used[256] = {0};
        for (const Needle& n : needles)
            for (unsigned char b : n.bytes) used[b] = 1;
        class_count_ = 1;
        int class_of_byte[256] = {0};
        for (int b = 0; b < 256; ++b)
            if (used[b]) class_of_byte[b] = class_count_++;
        for (int c = 0; c < 256; ++c) class_[c] = static_cast<uint16_t>(class_of_byte[fold_[c]]);

        // Trie.
        const int32_t NONE = -1;
        std::vector<std::vector<int32_t>> go(1, std::vector<int32_t>(class_count_, NONE));
        out_.assign(1, PatternMask{});
        for (const Needle& n : needles) {
            size_t state = 0;
            for (unsigned char b : n.bytes) {
                const int cls = class_of_byte[b];
                if (go[state][cls] == NONE) {
                    go[state][cls] = static_cast<int32_t>(go.size());
                    go.emplace_back(class_count_, NONE);
                    out_.emplace_back();
                }
                state = static_cast<size_t>(go[state][cls]);
            }
            out_[state].set(n.row);
        }

        // Failure links by breadth-first order, folded into a full table and
        // into the output sets.
        const size_t states = go.size();
        std::vector<uint32_t> next(states * class_count_, 0);
        std::vector<size_t> fail(states, 0);
        std::queue<size_t> pending;
        for (int cls = 0; cls < class_count_; ++cls) {
            const int32_t child = go[0][cls];
            if (child == NONE) continue;
            next[cls] = static_cast<uint32_t>(child);
            fail[child] = 0;
            pending.push(static_cast<size_t>(child));
        }
        while (!pending.empty()) {
            const size_t state = pending.front();
            pending.pop();
            out_[state] |= out_[fail[state]];
            for (int cls = 0; cls < class_count_; ++cls) {
                const int32_t child = go[state][cls];
                const uint32_t via_fail = next[fail[state] * class_count_ + cls];
                if (child == NONE) {
                    next[state * class_count_ + cls] = via_fail;
                } else {
                    next[state * class_count_ + cls] = static_cast<uint32_t>(child);
                    fail[child] = via_fail;
                    pending.push(static_cast<size_t>(child));
                }
            }
        }

        // Each entry holds the target's row offset (state * class count),
        // shifted left, with bit 0 set when the target completes a needle:
        // the walk then needs no multiply, and reads an output set only on
        // the rare bytes that end a needle.
        next_.resize(next.size());
        for (size_t i = 0; i < next.size(); ++i) {
            const uint32_t target = next[i];
            const bool has_output = out_[target].words[0] != 0 || out_[target].words[1] != 0;
            next_[i] = (target * static_cast<uint32_t>(class_count_)) << 1 | (has_output ? 1u : 0u);
        }
    }

    // Rows whose needles occur in s, for two automata walked side by side:
    // their two chains of table look-ups overlap instead of running one
    // after the other. Returns the SEPARATORS flags of the bytes of s,
    // gathered on the way.
    static unsigned char scan_pair(const Automaton& x, const Automaton& y, ByteView s, PatternMask& found) {
        unsigned char seen = 0;
        uint64_t w0 = 0, w1 = 0;
        uint32_t row_x = 0, row_y = 0;
        for (uint64_t i = 0; i < s.size; ++i) {
            const unsigned char c = s.data[i];
            seen |= SEPARATORS.flags[c];
            const uint32_t nx = x.next_[row_x + x.class_[c]];
            const uint32_t ny = y.next_[row_y + y.class_[c]];
            row_x = nx >> 1;
            row_y = ny >> 1;
            if (((nx | ny) & 1u) == 0) continue;
            if (nx & 1u) {
                const PatternMask& m = x.out_[row_x / static_cast<uint32_t>(x.class_count_)];
                w0 |= m.words[0];
                w1 |= m.words[1];
            }
            if (ny & 1u) {
                const PatternMask& m = y.out_[row_y / static_cast<uint32_t>(y.class_count_)];
                w0 |= m.words[0];
                w1 |= m.words[1];
            }
        }
        found.words[0] |= w0;
        found.words[1] |= w1;
        return seen;
    }

private:
    unsigned char fold_[256];
    uint16_t class_[256];
    int class_count_ = 1;
    std::vector<uint32_t> next_;
    std::vector<PatternMask> out_;
};

std::vector<unsigned char> needle_bytes(const char* text, size_t length, bool fold_case) {
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        bytes[i] = fold_case ? ascii_lower(c) : c;
    }
    return bytes;
}

struct PatternAutomata {
    Automaton exact;
    Automaton any_case;
    PatternMask btc, mac, ipv4, ipv6, file_path;  // detector rows by kind
};

std::vector<Needle> collect_needles(bool any_case) {
    std::vector<Needle> needles;
    for (size_t row = 0; row < STRING_PATTERN_COUNT; ++row) {
        const StringPattern& p = STRING_PATTERNS[row];
        if (p.kind == PATTERN_SUBSTRING && p.case_insensitive == any_case) {
            needles.push_back({needle_bytes(p.needle, p.needle_len, any_case), row});
        } else if (!any_case && p.kind == PATTERN_URL) {
            for (const char* n : URL_NEEDLES) needles.push_back({needle_bytes(n, std::strlen(n), false), row});
        } else if (!any_case && p.kind == PATTERN_REGISTRY_KEY) {
            for (const char* n : REGISTRY_NEEDLES)
                needles.push_back({needle_bytes(n, std::strlen(n), false), row});
        }
    }
    return needles;
}

PatternMask rows_of_kind(int32_t kind) {
    PatternMask rows;
    for (size_t row = 0; row < STRING_PATTERN_COUNT; ++row)
        if (STRING_PATTERNS[row].kind == kind) rows.set(row);
    return rows;
}

const PatternAutomata& pattern_automata() {
    static const PatternAutomata automata{
        Automaton(collect_needles(false), false),
        Automaton(collect_needles(true), true),
        rows_of_kind(PATTERN_BTC_WALLET),
        rows_of_kind(PATTERN_MAC_ADDR),
        rows_of_kind(PATTERN_IPV4_ADDR),
        rows_of_kind(PATTERN_IPV6_ADDR),
        rows_of_kind(PATTERN_FILE_PATH),
    };
    return automata;
}

}  // namespace

PatternMask match_string_patterns(ByteView s) {
    const PatternAutomata& a = pattern_automata();
    PatternMask found;
    const unsigned char seen = Automaton::scan_pair(a.exact, a.any_case, s, found);

    // Most strings hold none of the characters below: the detectors that
    // need one (a wallet's leading '1' or '3', the separators of an
    // address, a MAC or "C:/") are skipped for them, which changes no
    // answer, as each would reject such a string anyway.
    if (s.size >= BTC_MIN_TEXT && (seen & HAS_ONE_OR_THREE) && detect_btc_wallet(s)) found |= a.btc;
    if ((seen & (HAS_COLON | HAS_DASH)) && detect_mac_addr(s)) found |= a.mac;
    if ((seen & HAS_DOT) && detect_ipv4_addr(s)) found |= a.ipv4;
    if ((seen & HAS_COLON) && detect_ipv6_addr(s)) found |= a.ipv6;
    if ((seen & HAS_COLON) && detect_file_path(s)) found |= a.file_path;
    return found;
}
