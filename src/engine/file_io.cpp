#include "file_io.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// u8path widens UTF-8 on Windows and copies it elsewhere. Invalid UTF-8 is
// reported as a path that cannot be interpreted.
bool to_fs_path(const std::string& utf8_path, fs::path& out) {
    try {
        out = fs::u8path(utf8_path);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool query_file_size(const std::string& utf8_path, uint64_t& size) {
    fs::path p;
    if (!to_fs_path(utf8_path, p)) return false;
    std::error_code ec;
    const std::uintmax_t s = fs::file_size(p, ec);
    if (ec) return false;
    size = static_cast<uint64_t>(s);
    return true;
}

FileBytes read_stream_limited(std::istream& in, uint64_t limit) {
    FileBytes result;
    if (!in) return result;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (!in || end <= 0) return result;
    const uint64_t n = static_cast<uint64_t>(end);
    // The file may have grown since its size was queried: the limit holds
    // for what is read, and is checked before anything is allocated.
    if (n > limit) {
        result.status = FileReadStatus::TooLarge;
        return result;
    }
    in.seekg(0, std::ios::beg);
    if (!in) return result;
    try {
        result.data.reset(new unsigned char[static_cast<size_t>(n)]);
    } catch (const std::bad_alloc&) {
        return result;
    }
    in.read(reinterpret_cast<char*>(result.data.get()), static_cast<std::streamsize>(n));
    // A file that shrank meanwhile, or a device that stops early, must not
    // be judged on a half-filled buffer.
    if (static_cast<uint64_t>(in.gcount()) != n) {
        result.data.reset();
        result.status = FileReadStatus::ShortRead;
        return result;
    }
    result.size = n;
    result.status = FileReadStatus::Ok;
    return result;
}

FileBytes read_file_limited(const std::string& utf8_path, uint64_t limit) {
    fs::path p;
    if (!to_fs_path(utf8_path, p)) return FileBytes();
    std::ifstream in(p, std::ios::binary);
    return read_stream_limited(in, limit);
}
