#include "file_io.h"

#include <filesystem>
#include <new>

#include "platform.h"

namespace {

// The one way a scanned file's bytes are taken: the length comes from the
// opened file (it may have grown since its size was queried), the limit is
// checked before anything is allocated, and a file that delivers fewer
// bytes than its length is never judged on a half-filled buffer.
template <class ReadFunction>
FileBytes read_length_limited(uint64_t n, uint64_t limit, ReadFunction read) {
    FileBytes result;
    if (n == 0) return result;
    if (n > limit) {
        result.status = FileReadStatus::TooLarge;
        return result;
    }
    try {
        result.data.reset(new unsigned char[static_cast<size_t>(n)]);
    } catch (const std::bad_alloc&) {
        return result;
    }
    if (read(result.data.get(), n) != n) {
        result.data.reset();
        result.status = FileReadStatus::ShortRead;
        return result;
    }
    result.size = n;
    result.status = FileReadStatus::Ok;
    return result;
}

}  // namespace

bool query_file_size(const std::string& utf8_path, uint64_t& size) {
    std::filesystem::path p;
    return utf8_to_path(utf8_path, p) && regular_file_size(p, size);
}

FileBytes read_stream_limited(std::istream& in, uint64_t limit) {
    if (!in) return FileBytes();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (!in || end <= 0) return FileBytes();
    in.seekg(0, std::ios::beg);
    if (!in) return FileBytes();
    return read_length_limited(static_cast<uint64_t>(end), limit, [&](unsigned char* out, uint64_t n) {
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        return static_cast<uint64_t>(in.gcount());
    });
}

FileBytes read_file_limited(const std::string& utf8_path, uint64_t limit) {
    std::filesystem::path p;
    if (!utf8_to_path(utf8_path, p)) return FileBytes();
    ReadOnlyFile file(p);
    uint64_t n = 0;
    if (!file.is_open() || !file.size(n)) return FileBytes();
    return read_length_limited(n, limit, [&](unsigned char* out, uint64_t count) { return file.read(out, count); });
}
