#include "tables.h"

const std::vector<std::string> MACHINE_TYPES;
const std::vector<std::string> SUBSYSTEM_TYPES;
const std::vector<std::string> IMAGE_CHARACTERISTICS;
const std::vector<std::string> DLL_CHARACTERISTICS;

std::string machine_type_str(unsigned short) { return "IMAGE_FILE_MACHINE_UNKNOWN"; }
std::string subsystem_type_str(unsigned short) { return "IMAGE_SUBSYSTEM_UNKNOWN"; }
std::set<std::string> get_image_characteristics(unsigned short) { return {}; }
std::set<std::string> get_dll_characteristics(unsigned short) { return {}; }
