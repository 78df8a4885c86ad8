// The directory readers that run inside parse_pe: Rich header, imports,
// exports. Internal to the parser.
#pragma once

#include <cstdint>
#include <string>

#include "byte_reader.h"
#include "pe_parsed.h"
#include "rva_map.h"

// What is left of one image's allowance for import and export names. Once a
// name does not fit, the budget stays exhausted and every walk stops.
struct NameBudget {
    uint64_t items_left;
    uint64_t bytes_left;
    bool exhausted = false;

    bool take(uint64_t bytes) {
        if (exhausted || items_left == 0 || bytes > bytes_left) {
            exhausted = true;
            return false;
        }
        --items_left;
        bytes_left -= bytes;
        return true;
    }
};

// NUL-terminated byte string at offset, at most max_len bytes, inside the view.
std::string read_cstring(const ByteView& file, uint64_t offset, uint64_t max_len);

void read_rich_header(const ByteView& file, PEParsed& pe);
void read_import_directory(const ByteView& file, const RvaMap& rvas, NameBudget& budget, PEParsed& pe);
void read_export_directory(const ByteView& file, const RvaMap& rvas, NameBudget& budget, PEParsed& pe);
