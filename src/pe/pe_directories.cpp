/*
 * Reads parts of a PE image held in memory: NUL-terminated strings, the XOR-decoded words of the
 * Rich header, each imported DLL with its function names or ordinals, and exported names plus the
 * unnamed export ordinals. Every read goes through ByteView's bounds checks, and an RVA becomes a
 * file offset through RvaMap::lookup, where a result of 0 is treated as not found. Import and
 * export items are charged to one shared NameBudget; when it refuses, the walk stops and keeps
 * what it already appended to PEParsed.
 */
#include "pe_directories.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "limits.h"

namespace {

constexpr uint32_t RICH_MARKER = 0x68636952;  // "Rich"
constexpr uint32_t DANS_MARKER = 0x536E6144;  // "DanS"
constexpr uint64_t IMPORT_DESCRIPTOR_SIZE = 20;
constexpr uint64_t EXPORT_DIRECTORY_SIZE = 40;

}  // namespace

// Returns the bytes from offset up to the first NUL, at most max_len and never past the end of the
// file; with no NUL the whole run is returned. With max_len 256 and 10 bytes left, at most 10
// bytes come back.
std::string read_cstring(const ByteView& file, uint64_t offset, uint64_t max_len) {
    // Without this check, file.size - offset would wrap for an offset past the end.
    if (offset >= file.size) return std::string();
    const ByteView run = file.slice(offset, std::min(max_len, file.size - offset));
    if (run.size == 0) return std::string();
    const void* nul = std::memchr(run.data, 0, static_cast<size_t>(run.size));
    const size_t n = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - run.data)
                         : static_cast<size_t>(run.size);
    return std::string(reinterpret_cast<const char*>(run.data), n);
}

std::string read_cstring(const unsigned char* data, uint64_t size, uint64_t offset, uint64_t max_len) {
    return read_cstring(ByteView(data, size), offset, max_len);
}

void read_rich_header(const ByteView& file, PEParsed& pe) {
    const uint64_t window_end = std::min(file.size, RICH_SEARCH_END);
    uint64_t end_marker = 0;
    uint32_t key = 0;
    bool found = false;
    // k + 8 <= window_end keeps both the marker word and the key word after it inside the window,
    // so both reads succeed.
    for (uint64_t k = RICH_SEARCH_START; k + 8 <= window_end; k += 4) {
        uint32_t v = 0;
        file.read_u32(k, v);
        if (v == RICH_MARKER) {
            file.read_u32(k + 4, key);
            end_marker = k;
            found = true;
            break;
        }
    }
    // A marker at the very start of the window leaves no room for a start marker before it.
    if (!found || end_marker == RICH_SEARCH_START) return;

    uint64_t start_marker = 0;
    found = false;
    for (uint64_t l = RICH_SEARCH_START; l < end_marker; l += 4) {
        uint32_t v = 0;
        file.read_u32(l, v);
        if ((v ^ key) == DANS_MARKER) {
            start_marker = l;
            found = true;
            break;
        }
    }
    if (!found) return;
    // The start marker is followed by three padding words.
    for (uint64_t p = start_marker + 16; p < end_marker; p += 4) {
        uint32_t v = 0;
        file.read_u32(p, v);
        pe.rich_values.push_back(v ^ key);
    }
}

namespace {

// Ordinals are masked to 16 bits and so are never negative, which keeps -1 free as the by-name
// mark.
constexpr int32_t BY_NAME = -1;

// Walks one thunk array; false when the name budget ran out. kinds gets, per
// item, the ordinal or BY_NAME, so that the walk can be replayed.
bool read_thunks(const ByteView& file, const RvaMap& rvas, NameBudget& budget, bool wide, uint64_t offset,
                 PEImportEntry& entry, std::vector<int32_t>& kinds) {
    // PE32+ thunks are 8 bytes with bit 63 as the ordinal flag; PE32 thunks are 4 bytes with bit
    // 31.
    const uint64_t width = wide ? 8 : 4;
    const uint64_t ordinal_flag = wide ? (1ull << 63) : (1ull << 31);
    // Stops at a zero thunk, an unreadable thunk or the per-descriptor limit; only a refused
    // budget makes the result false.
    for (uint64_t t = 0; t < MAX_THUNKS_PER_DESCRIPTOR; ++t) {
        const uint64_t at = offset + t * width;
        uint64_t thunk = 0;
        if (wide) {
            if (!file.read_u64(at, thunk)) break;
        } else {
            uint32_t narrow = 0;
            if (!file.read_u32(at, narrow)) break;
            thunk = narrow;
        }
        if (thunk == 0) break;

        std::string item;
        int32_t kind = BY_NAME;
        if (thunk & ordinal_flag) {
            kind = static_cast<int32_t>(thunk & 0xFFFF);
            // With DLL name "a.dll" and ordinal 5, the item is "a.dll:ordinal5".
            item = entry.dll + ":ordinal" + std::to_string(kind);
        } else {
            const uint32_t hint_name = static_cast<uint32_t>(thunk & 0x7FFFFFFF);
            const uint64_t hint_offset = rvas.lookup(hint_name);
            // Skipped thunks push no kind, so kinds stays index-aligned with entry.functions,
            // which replay_thunks relies on.
            if (hint_offset == 0 || hint_offset + 2 >= file.size) continue;
            item = read_cstring(file, hint_offset + 2, MAX_FUNCTION_NAME_BYTES);
            if (item.empty()) continue;
        }
        if (!budget.take(item.size())) return false;
        entry.functions.push_back(std::move(item));
        kinds.push_back(kind);
    }
    return true;
}

// A thunk array walked before, for another descriptor: the same items again,
// with this descriptor's DLL name in the ordinal items. Gives exactly what
// walking it again would give.
bool replay_thunks(const PEImportEntry& first, const std::vector<int32_t>& kinds, NameBudget& budget,
                   PEImportEntry& entry) {
    // kinds[j] must describe first.functions[j]: by-name items are copied and ordinal items are
    // rebuilt with this entry's DLL name.
    entry.functions.reserve(kinds.size());
    for (size_t j = 0; j < kinds.size(); ++j) {
        std::string item =
            kinds[j] == BY_NAME ? first.functions[j] : entry.dll + ":ordinal" + std::to_string(kinds[j]);
        if (!budget.take(item.size())) return false;
        entry.functions.push_back(std::move(item));
    }
    return true;
}

}  // namespace

// Uses data directory 1; each 20-byte descriptor gives OriginalFirstThunk at 0, Name at 12 and
// FirstThunk at 16. The walk ends at a descriptor whose Name and FirstThunk are both zero, at one
// past the end of the file, or after MAX_IMPORT_DESCRIPTORS.
void read_import_directory(const ByteView& file, const RvaMap& rvas, NameBudget& budget, PEParsed& pe) {
    const PEDataDirectory& dir = pe.data_directories[1];
    if (dir.size == 0 || dir.virtual_address == 0) return;
    const uint64_t table = rvas.lookup(dir.virtual_address);
    if (table == 0 || !file.contains(table, IMPORT_DESCRIPTOR_SIZE)) return;

    // Descriptors may share one thunk array (hostile files do, 10,000 times
    // over); each array is walked once and replayed for the others.
    struct Walk {
        size_t entry;  // index in pe.imports of the descriptor that walked it
        std::vector<int32_t> kinds;
    };
    // Keyed by the file offset of the thunk array, so different RVAs that map to the same offset
    // also share one walk.
    std::unordered_map<uint64_t, Walk> walks;

    for (uint64_t n = 0; n < MAX_IMPORT_DESCRIPTORS; ++n) {
        const uint64_t at = table + n * IMPORT_DESCRIPTOR_SIZE;
        if (!file.contains(at, IMPORT_DESCRIPTOR_SIZE)) break;
        uint32_t original_first_thunk = 0, name = 0, first_thunk = 0;
        file.read_u32(at + 0, original_first_thunk);
        file.read_u32(at + 12, name);
        file.read_u32(at + 16, first_thunk);
        if (name == 0 && first_thunk == 0) break;

        const uint64_t name_offset = rvas.lookup(name);
        // A descriptor with an unresolvable or empty name adds no entry, and the walk continues
        // with the next one.
        if (name_offset == 0) continue;
        PEImportEntry entry;
        entry.dll = read_cstring(file, name_offset, MAX_DLL_NAME_BYTES);
        if (entry.dll.empty()) continue;
        // No retry with FirstThunk when OriginalFirstThunk leads nowhere.
        const uint32_t thunks_rva = original_first_thunk != 0 ? original_first_thunk : first_thunk;
        if (thunks_rva == 0) continue;
        const uint64_t thunks = rvas.lookup(thunks_rva);
        if (thunks == 0) continue;

        bool complete;
        const auto seen = walks.find(thunks);
        if (seen != walks.end()) {
            complete = replay_thunks(pe.imports[seen->second.entry], seen->second.kinds, budget, entry);
        } else {
            // pe.imports.size() taken before the push_back below is exactly the index this entry
            // will get.
            Walk walk{pe.imports.size(), {}};
            complete = read_thunks(file, rvas, budget, pe.is_pe32_plus, thunks, entry, walk.kinds);
            walks.emplace(thunks, std::move(walk));
        }
        pe.imports.push_back(std::move(entry));
        // The partly filled entry has already been kept before the walk stops.
        if (!complete) return;
    }
}

// Uses data directory 0, reading Base at 16, NumberOfFunctions at 20, NumberOfNames at 24,
// AddressOfNames at 32 and AddressOfNameOrdinals at 36. Named exports are appended first, then one
// ordinal item for each function index that no name claims.
void read_export_directory(const ByteView& file, const RvaMap& rvas, NameBudget& budget, PEParsed& pe) {
    const PEDataDirectory& dir = pe.data_directories[0];
    if (dir.size == 0 || dir.virtual_address == 0) return;
    const uint64_t at = rvas.lookup(dir.virtual_address);
    if (at == 0 || !file.contains(at, EXPORT_DIRECTORY_SIZE)) return;
    uint32_t base = 0, number_of_functions = 0, number_of_names = 0, names_rva = 0, ordinals_rva = 0;
    file.read_u32(at + 16, base);
    file.read_u32(at + 20, number_of_functions);
    file.read_u32(at + 24, number_of_names);
    file.read_u32(at + 32, names_rva);
    file.read_u32(at + 36, ordinals_rva);

    // A count above MAX_EXPORT_COUNT skips the names entirely rather than truncating them.
    if (number_of_names >= 1 && number_of_names <= MAX_EXPORT_COUNT) {
        const uint64_t names = rvas.lookup(names_rva);
        if (names != 0 && file.contains(names, 4)) {
            for (uint64_t j = 0; j < number_of_names; ++j) {
                uint32_t name_rva = 0;
                if (!file.read_u32(names + 4 * j, name_rva)) break;
                const uint64_t name_offset = rvas.lookup(name_rva);
                if (name_offset == 0) continue;
                std::string name = read_cstring(file, name_offset, MAX_FUNCTION_NAME_BYTES);
                if (name.empty()) continue;
                if (!budget.take(name.size())) return;
                pe.exports.push_back(std::move(name));
            }
        }
    }

    // With Base 1, three functions and one name whose ordinal index is 0, the items are "ordinal2"
    // and "ordinal3".
    if (number_of_names < number_of_functions && number_of_functions <= MAX_EXPORT_COUNT) {
        // Indices are compared by their low 16 bits, as the ordinal table stores them.
        std::bitset<65536> named;
        // When there are no names, the ordinal table is not read and every function index yields
        // an item.
        const uint64_t ordinals = number_of_names == 0 ? 0 : rvas.lookup(ordinals_rva);
        if (ordinals != 0 && file.contains(ordinals, 2)) {
            for (uint64_t j = 0; j < number_of_names; ++j) {
                uint16_t index = 0;
                if (!file.read_u16(ordinals + 2 * j, index)) break;
                named.set(index);
            }
        }
        for (uint32_t i = 0; i < number_of_functions; ++i) {
            if (named.test(i & 0xFFFF)) continue;
            // base + i is computed in 32 bits and wraps modulo 2^32.
            std::string item = "ordinal" + std::to_string(static_cast<uint32_t>(base + i));
            if (!budget.take(item.size())) return;
            pe.exports.push_back(std::move(item));
        }
    }
}
