// Reading scanned files. Paths are UTF-8 text; on Windows they are widened
// before they reach the file system, so names outside the ANSI code page
// still open. Nothing here throws.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

// Size of the file at path as the file system reports it. False when the
// query fails or the path cannot be turned into a file-system path.
bool query_file_size(const std::string& utf8_path, uint64_t& size);

enum class FileReadStatus {
    Ok,          // data holds exactly size bytes
    OpenFailed,  // could not be opened, or its length is 0 or unknown
    TooLarge,    // longer than the limit; nothing was allocated
    ShortRead,   // fewer bytes arrived than the opened length promised
};

struct FileBytes {
    FileReadStatus status = FileReadStatus::OpenFailed;
    std::unique_ptr<unsigned char[]> data;
    uint64_t size = 0;
};

// Opens path, takes its length from the end position of the opened file
// and reads that many bytes, never more than limit.
FileBytes read_file_limited(const std::string& utf8_path, uint64_t limit);

// The same on a stream already opened in binary mode.
FileBytes read_stream_limited(std::istream& in, uint64_t limit);
