// Constant name and pattern tables. Their order fixes feature positions and
// values the model was trained on: never reorder, add or drop an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

extern const std::vector<std::string> MACHINE_TYPES;          // 36
extern const std::vector<std::string> SUBSYSTEM_TYPES;        // 14
extern const std::vector<std::string> IMAGE_CHARACTERISTICS;  // 16
extern const std::vector<std::string> DLL_CHARACTERISTICS;    // 11
extern const std::vector<std::string> PEFILE_WARNINGS;        // 87

// Whether a warning text matches one PEFILE_WARNINGS pattern: "X..." matches
// texts beginning with X, "...X" texts ending with X; a text equal to the
// pattern matches it too.
bool warning_pattern_matches(const std::string& pattern, const std::string& text);
// Index of the first PEFILE_WARNINGS entry that the text matches, or -1.
int first_matching_warning(const std::string& text);

std::string machine_type_str(unsigned short machine);
std::string subsystem_type_str(unsigned short subsystem);
std::set<std::string> get_image_characteristics(unsigned short characteristics);
std::set<std::string> get_dll_characteristics(unsigned short characteristics);

// One row of STRING_PATTERNS: a substring searched for in every printable
// string, or (needle null) one of the detectors named by kind.
struct StringPattern {
    const char* label;      // name of the row; not used in matching
    const char* needle;     // null in detector rows
    size_t needle_len;      // bytes of needle compared; 0 in detector rows
    bool case_insensitive;  // substring rows: ASCII letters compare in any case
    int32_t kind;           // one of the PATTERN_* values below
};

constexpr int32_t PATTERN_SUBSTRING = 0;
constexpr int32_t PATTERN_BTC_WALLET = 1;
constexpr int32_t PATTERN_MAC_ADDR = 2;
constexpr int32_t PATTERN_IPV4_ADDR = 3;
constexpr int32_t PATTERN_IPV6_ADDR = 4;
constexpr int32_t PATTERN_URL = 5;
constexpr int32_t PATTERN_REGISTRY_KEY = 6;
constexpr int32_t PATTERN_FILE_PATH = 7;

constexpr size_t STRING_PATTERN_COUNT = 77;
extern const StringPattern STRING_PATTERNS[STRING_PATTERN_COUNT];
