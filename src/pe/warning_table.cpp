#include "tables.h"

const std::vector<std::string> PEFILE_WARNINGS;
