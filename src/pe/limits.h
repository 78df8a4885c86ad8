// Limits on counts and sizes that a scanned file controls. Hitting one stops
// the walk it bounds; it is never an error.
#pragma once

#include <cstddef>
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

// Names taken from one image's import and export directories, in total.
// Descriptors may share one thunk array and thunks one long name, so a file
// of a few hundred KB can describe 10^8 names and 10^12 bytes; the walk stops
// at these bounds rather than run out of memory and lose the file. Real
// images stay far below them (the largest system DLLs have some 10^4 names).
constexpr uint64_t MAX_IMAGE_NAME_ITEMS = 1ull << 20;
constexpr uint64_t MAX_IMAGE_NAME_BYTES = 64ull << 20;

// Up to this many sections an RVA look-up walks the section table; past it a
// segment table is built once per parse, since thousands of sections times
// thousands of thunks would multiply out.
constexpr size_t RVA_MAP_LINEAR_SECTIONS = 16;

// Section entropies with prefix byte counts: one checkpoint of 256 counts
// every this many bytes (at least), and at most this many checkpoints, which
// keeps the table near 32 MiB even for the largest files.
constexpr uint64_t ENTROPY_BLOCK_MIN = 4096;
constexpr uint64_t ENTROPY_MAX_CHECKPOINTS = 1ull << 15;

// Ranges (sections' raw data and the overlay) whose byte counts ride along
// the feature pass's one count of the file: 2 KiB of counts and 512
// additions each. A table with more distinct ranges than this (real images
// have a handful) gets the section-entropy pass of its own, which is built
// for tens of thousands.
constexpr size_t MAX_COUNTED_RANGES = 64;
