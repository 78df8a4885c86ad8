// Constant name and pattern tables. Their order fixes feature positions and
// values the model was trained on: never reorder, add or drop an entry.
#pragma once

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
