// Parser warning patterns. Position i is the place of feature 2480 + i, so the
// order and the wording are fixed by the trained model: entries the parser
// never emits keep their positions too. Entries 0..76 stand for every warning
// that begins with the text before their dots, entries 77..86 for every
// warning that ends with the text after them.
#include "tables.h"

// first_matching_warning returns the first entry that matches, so where one stem begins another
// the earlier entry takes the text. For example, a text beginning with the stem of entry 12 also
// begins with the stem of entry 11, so the lookup gives 11. Likewise, a text ending in "ordinal
// entries. Assuming corrupt." also ends with the stem of entry 86, but entry 85 is reached first.
// Entries 82 and 83 end without a period, so a text matches them only if it ends exactly there.
const std::vector<std::string> PEFILE_WARNINGS = {
    /*  0 */ "AddressOfEntryPoint lies outside the sections' boundaries...",
    /*  1 */ "Bad RVA in relocation data...",
    /*  2 */ "Byte 0x...",
    /*  3 */ "Corrupt header...",
    /*  4 */ "Damaged Import Table information...",
    /*  5 */ "Don't know how to parse LOAD_CONFIG information for non-PE32...",
    /*  6 */ "Error, too many imported symbols...",
    /*  7 */ "Error parsing a resource directory data entry...",
    /*  8 */ "Error parsing export directory at RVA...",
    /*  9 */ "Error parsing resource of type RT_STRING at...",
    /* 10 */ "Error parsing StringFileInfo/VarFileInfo struct...",
    /* 11 */ "Error parsing the Delay import directory...",
    /* 12 */ "Error parsing the Delay import directory at RVA...",
    /* 13 */ "Error parsing the import directory at RVA...",
    /* 14 */ "Error parsing the import directory. Invalid Import data at RVA...",
    /* 15 */ "Error parsing the import table. Entries go beyond bounds...",
    /* 16 */ "Error parsing the import table. AddressOfData overlaps with THUNK_DATA for THUNK at RVA...",
    /* 17 */ "Error parsing the import table. Invalid data at RVA...",
    /* 18 */ "Error parsing the resources directory. Excessively nested table depth...",
    /* 19 */ "Error parsing the resources directory. The directory contains...",
    /* 20 */ "Error parsing the resources directory. The file contains at least...",
    /* 21 */ "Error parsing the resources directory. Entry...",
    /* 22 */ "Error parsing the resources directory, attempting to read entry name. Entry names overlap...",
    /* 23 */ "Error parsing the resources directory, attempting to read entry name. Can't read unicode string at offset...",
    /* 24 */ "Error parsing the version information, attempting to read OffsetToData with RVA...",
    /* 25 */ "Error parsing the version information, attempting to read VS_VERSION_INFO string...",
    /* 26 */ "Error parsing the version information, attempting to read VarFileInfo Var string...",
    /* 27 */ "Error parsing the version information, attempting to read StringFileInfo string...",
    /* 28 */ "Error parsing the version information, attempting to read StringTable string...",
    /* 29 */ "Error parsing the version information, attempting to read StringTable Key string...",
    /* 30 */ "Error parsing the version information, to read StringTable Value string...",
    /* 31 */ "Excessive number of imports...",
    /* 32 */ "Export directory contains more than 10 repeated entries...",
    /* 33 */ "Failed parsing FunctionEntry of UNWIND_INFO at...",
    /* 34 */ "Failed rendering pascal string, attempting to read from RVA 0x...",
    /* 35 */ "Failed rendering unicode string, attempting to read from RVA 0x...",
    /* 36 */ "Failed to process directory...",
    /* 37 */ "FunctionEntry of UNWIND_INFO at...",
    /* 38 */ "If SectionAlignment...",
    /* 39 */ "If FileAlignment > 0x200 it should be a power of 2. Value...",
    /* 40 */ "Imported symbols contain entries typical of packed executables...",
    /* 41 */ "Invalid bdd dynamic relocation...",
    /* 42 */ "Invalid bdd info...",
    /* 43 */ "Invalid debug information...",
    /* 44 */ "Invalid function override header...",
    /* 45 */ "Invalid function override info...",
    /* 46 */ "Invalid IMAGE_DYNAMIC_RELOCATION_TABLE information...",
    /* 47 */ "Invalid LOAD_CONFIG information...",
    /* 48 */ "Invalid relocation information. Can't read...",
    /* 49 */ "Invalid relocation information. SizeOfBlock too large...",
    /* 50 */ "Invalid relocation information. VirtualAddress outside...",
    /* 51 */ "Invalid resources directory. Can't read...",
    /* 52 */ "Invalid resources directory. Can't parse directory data at RVA...",
    /* 53 */ "Invalid TLS information. Can't read...",
    /* 54 */ "Invalid type 0x...",
    /* 55 */ "Invalid VS_VERSION_INFO block...",
    /* 56 */ "No parsing available for IMAGE_DYNAMIC_RELOCATION_TABLE...",
    /* 57 */ "Overlapping offsets in relocation data...",
    /* 58 */ "Possibly corrupt file. AddressOfEntryPoint lies outside the file...",
    /* 59 */ "Relocating image but PE does not have (or pefile cannot parse) a DIRECTORY_ENTRY_BASERELOC...",
    /* 60 */ "Resource size...",
    /* 61 */ "Rich Header is malformed...",
    /* 62 */ "Rich Header is not in Microsoft format, possibly malformed...",
    /* 63 */ "RVA AddressOfFunctions in the export directory points to an invalid...",
    /* 64 */ "RVA AddressOfNames in the export directory points to an invalid...",
    /* 65 */ "RVA of IMAGE_BOUND_IMPORT_DESCRIPTOR points...",
    /* 66 */ "SizeOfHeaders is smaller than AddressOfEntryPoint...",
    /* 67 */ "Suspicious flags set for section...",
    /* 68 */ "Suspicious NumberOfRvaAndSizes in the Optional Header...",
    /* 69 */ "Suspicious value found parsing section...",
    /* 70 */ "The Bound Imports directory exists but can't be parsed...",
    /* 71 */ "Too many warnings parsing section. Aborting...",
    /* 72 */ "Too many errors parsing the Delay import directory...",
    /* 73 */ "Too many errors parsing the import directory...",
    /* 74 */ "Too many sections...",
    /* 75 */ "Unknown UNWIND_CODE at...",
    /* 76 */ "Unsupported version of UNWIND_INFO...",
    /* 77 */ "...Contents are null-bytes.",
    /* 78 */ "...No data in the file (is this morvain's virtsectblXP?).",
    /* 79 */ "...PointerToRawData points beyond the end of the file.",
    /* 80 */ "...PointerToRawData should normally be a multiple of FileAlignment, this might imply the file is trying to confuse tools which parse this incorrectly.",
    /* 81 */ "...SizeOfRawData is larger than file.",
    /* 82 */ "...VirtualSize is extremely large > 256MiB",
    /* 83 */ "...VirtualAddress is beyond 0x10000000",
    /* 84 */ "...symbol entries. Assuming corrupt.",
    /* 85 */ "...ordinal entries. Assuming corrupt.",
    /* 86 */ "...Assuming corrupt.",
};

// The stem is the pattern without its three dots, and the test compares only the stem against the
// matching end of the text. Example: "Byte 0x..." has size 10 and stem "Byte 0x" of 7 bytes. The
// text "Byte 0x1f at offset 4" matches because its first 7 bytes equal the stem. The text "Byte"
// fails, because its 4 bytes are fewer than the stem's 7.
bool warning_pattern_matches(const std::string& pattern, const std::string& text) {
    // The marker is exactly three ASCII periods; a single ellipsis character is not recognised.
    const size_t ndots = 3;
    // A pattern shorter than the marker cannot carry one, and the return here keeps the
    // subtraction below from wrapping around to a huge unsigned stem.
    if (pattern.size() < ndots) return false;
    // When the pattern is only "...", the stem is 0, and the pattern then matches every text,
    // including an empty one.
    const size_t stem = pattern.size() - ndots;
    // Dots at the end are tested first, so a pattern with dots at both ends
    // would be a prefix pattern (no entry has them). A text equal to the
    // pattern begins and ends with its stem, so it matches as well.
    if (pattern.compare(stem, ndots, "...") == 0)
        return text.size() >= stem && text.compare(0, stem, pattern, 0, stem) == 0;
    // A suffix pattern compares the last stem bytes of the text with the pattern from offset 3.
    // Example: "...Assuming corrupt." has size 20 and stem 17, so only the final 17 bytes of the
    // text, "Assuming corrupt.", are compared.
    if (pattern.compare(0, ndots, "...") == 0)
        return text.size() >= stem && text.compare(text.size() - stem, stem, pattern, ndots, stem) == 0;
    // A pattern with no dots at either end matches nothing, not even a text identical to it.
    return false;
}

// Gives the position whose feature a warning text counts toward. The scan is linear in table
// order, so one lookup costs at most 87 pattern tests, each bounded by the stem length.
int first_matching_warning(const std::string& text) {
    for (size_t i = 0; i < PEFILE_WARNINGS.size(); ++i)
        if (warning_pattern_matches(PEFILE_WARNINGS[i], text)) return static_cast<int>(i);
    // No entry matched, so the text has no feature position; -1 is not a valid index, and callers
    // must test for it before adding it to 2480.
    return -1;
}
