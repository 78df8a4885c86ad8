// The few file-system questions that std::filesystem answers differently or
// not at all on Windows. UTF-8 is the program's text for paths; the wide
// Windows names are made only here. On Windows every path reaches the file
// system in its extended-length form (\\?\C:\..., \\?\UNC\server\...), so
// that paths longer than 260 characters and names ending in a dot or a space
// are found as they are listed; the paths handed back stay the ordinary ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// UTF-8 text to a path. False when the text cannot name a file (not UTF-8 on
// Windows); never throws.
bool utf8_to_path(const std::string& text, std::filesystem::path& out);

// A path as UTF-8 text. A Windows name that is not valid UTF-16 keeps U+FFFD
// in place of the bad units, so the file is still reported (if not opened).
std::string path_to_utf8(const std::filesystem::path& path);

#ifdef _WIN32
// The extended-length form of a path: absolute, '/' turned into '\', "." and
// ".." resolved by name only (so "name." keeps its dot, and ".." never climbs
// above a drive's root or \\server\share), with the \\?\ or \\?\UNC\ prefix.
// Of a relative, drive-relative or rooted path only the root comes from the
// system. Paths already in that form, and device paths (\\.\...), are
// passed on unchanged.
std::wstring extended_path(const std::filesystem::path& path);
#endif

// A path made absolute in its ordinary form, as extended_path completes it on
// Windows (the current folder joined on elsewhere). An absolute path, or one
// that cannot be completed, comes back as it is.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// What a path names, links followed.
enum class PathType {
    NotFound,
    File,       // a regular file
    Directory,  // a folder
    Other,      // a pipe, a device, a socket
    Unknown     // its status cannot be read
};
PathType path_type(const std::filesystem::path& path);

// Size of a regular file, links followed. False for anything else.
bool regular_file_size(const std::filesystem::path& path, uint64_t& size);

// A regular file opened for reading, shared with every other reader and
// writer. Pipes and devices are never opened.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool is_open() const;
    // The length of the opened file.
    bool size(uint64_t& out) const;
    // Reads up to n bytes from the current position; fewer only at the end
    // of the file or on an error.
    uint64_t read(unsigned char* out, uint64_t n);

private:
#ifdef _WIN32
    void* handle_;
#else
    int fd_;
#endif
};

// One entry of a folder listing.
struct FolderEntry {
    enum class Kind {
        File,           // scanned, also through a link to a file
        Directory,      // walked
        DirectoryLink,  // a link or junction to a folder: not entered
        Other,          // a pipe, a device, a socket: passed over
        Unknown         // its type cannot be read
    };
    std::filesystem::path path;  // the folder's path joined with the entry's name
    Kind kind = Kind::Unknown;
};

// The entries of one folder in the order the file system lists them,
// without "." and "..".
class FolderListing {
public:
    virtual ~FolderListing() = default;
    // The next entry; false at the end of the listing, or when the listing
    // broke off, which failed() then tells.
    virtual bool next(FolderEntry& entry) = 0;
    virtual bool failed() const = 0;
};

// Null when the folder cannot be listed (it is missing, not a folder, or may
// not be read).
std::unique_ptr<FolderListing> open_folder_listing(const std::filesystem::path& folder);

// Identity of a folder on its volume, so a walk can tell a folder that holds
// itself (a bind mount). Windows gives 128-bit file ids where the file system
// has them (ReFS does not promise unique 64-bit indexes), else the 64-bit
// index; a share may answer zero. False when unknown.
struct FolderId {
    uint64_t volume = 0;
    uint64_t id_high = 0;
    uint64_t id_low = 0;
    bool operator<(const FolderId& o) const {
        if (volume != o.volume) return volume < o.volume;
        if (id_high != o.id_high) return id_high < o.id_high;
        return id_low < o.id_low;
    }
};
bool folder_identity(const std::filesystem::path& folder, FolderId& id);

// The folder that holds the running executable; empty when unknown.
std::filesystem::path executable_dir();
