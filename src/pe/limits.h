// Limits on counts and sizes that a scanned file controls. Hitting one stops
// the walk it bounds; it is never an error.
#pragma once

#include <cstdint>

// Import and export walks, as the format readers define them.
constexpr uint32_t MAX_IMPORT_DESCRIPTORS = 10000;
constexpr uint32_t MAX_THUNKS_PER_DESCRIPTOR = 10000;
constexpr uint64_t MAX_DLL_NAME_BYTES = 256;
constexpr uint64_t MAX_FUNCTION_NAME_BYTES = 10000;
constexpr uint32_t MAX_EXPORT_COUNT = 99999;

// Rich header search window ends here.
constexpr uint64_t RICH_SEARCH_END = 1024;
constexpr uint64_t RICH_SEARCH_START = 128;
