// Bounds-checked view over a file held in memory.
//
// Every read of file bytes in the engine goes through this view. A range is
// inside the file when offset <= size && length <= size - offset, computed in
// 64 bits, so offsets and lengths taken from a hostile file can never wrap.
#pragma once

#include <cstdint>
#include <string>

struct ByteView {
    const unsigned char* data = nullptr;
    uint64_t size = 0;

    ByteView() = default;
    ByteView(const unsigned char* d, uint64_t n) : data(d), size(n) {}

    // True when [offset, offset + length) lies wholly inside the buffer.
    bool contains(uint64_t offset, uint64_t length) const {
        return offset <= size && length <= size - offset;
    }

    bool read_u8(uint64_t offset, uint8_t& out) const {
        if (!contains(offset, 1)) return false;
        out = data[offset];
        return true;
    }
    bool read_u16(uint64_t offset, uint16_t& out) const {
        if (!contains(offset, 2)) return false;
        out = static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
        return true;
    }
    bool read_u32(uint64_t offset, uint32_t& out) const {
        if (!contains(offset, 4)) return false;
        out = static_cast<uint32_t>(data[offset]) |
              (static_cast<uint32_t>(data[offset + 1]) << 8) |
              (static_cast<uint32_t>(data[offset + 2]) << 16) |
              (static_cast<uint32_t>(data[offset + 3]) << 24);
        return true;
    }
    bool read_u64(uint64_t offset, uint64_t& out) const {
        uint32_t lo = 0, hi = 0;
        if (!contains(offset, 8)) return false;
        read_u32(offset, lo);
        read_u32(offset + 4, hi);
        out = (static_cast<uint64_t>(hi) << 32) | lo;
        return true;
    }

    // Sub-view of [offset, offset + length); an empty view when the range is
    // not wholly inside the buffer.
    ByteView slice(uint64_t offset, uint64_t length) const {
        if (!contains(offset, length)) return ByteView();
        return ByteView(data + offset, length);
    }
};
