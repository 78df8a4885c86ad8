// RVA to file offset look-up, built once per parse.
//
// Gives exactly what rva_to_offset gives (the first section in table order
// whose virtual range holds the RVA and whose offset falls inside the file),
// but an image with thousands of sections and thousands of thunks would make
// the section walk per look-up multiply out, so past a few sections the map
// answers from a sorted table of disjoint RVA segments instead.
#pragma once

#include <cstdint>
#include <vector>

#include "pe_parsed.h"

class RvaMap {
public:
    // force_index: build the segment table whatever the section count (tests).
    RvaMap(const std::vector<PESection>& sections, uint64_t file_size, bool force_index = false);

    // File offset of rva, 0 when no section maps it inside the file.
    uint32_t lookup(uint32_t rva) const;

private:
    struct Segment {
        uint64_t start;  // first RVA of the segment
        uint64_t end;    // one past its last RVA
        uint32_t section;
    };

    const std::vector<PESection>& sections_;
    uint64_t file_size_;
    bool indexed_ = false;
    std::vector<Segment> segments_;  // sorted by start, disjoint

    void build_index();
};
