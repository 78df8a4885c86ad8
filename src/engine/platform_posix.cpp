// The platform seam of the engine elsewhere: std::filesystem answers most
// of it; files are opened by descriptor so that a pipe or a device put in a
// file's place is never read.
#include "platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Reads the entry's own status first and follows it only for a link. A link to a regular file is a
// File, but a link to a folder is a DirectoryLink so the walk does not enter it. If either status
// cannot be read, the entry is Unknown.
FolderEntry::Kind kind_of(const fs::directory_entry& entry) {
    std::error_code ec;
    const fs::file_status own = entry.symlink_status(ec);
    if (ec) return FolderEntry::Kind::Unknown;
    const bool link = fs::is_symlink(own);
    const fs::file_status target = link ? entry.status(ec) : own;
    if (ec) return FolderEntry::Kind::Unknown;
    switch (target.type()) {
        case fs::file_type::regular:
            return FolderEntry::Kind::File;
        case fs::file_type::directory:
            return link ? FolderEntry::Kind::DirectoryLink : FolderEntry::Kind::Directory;
        default:
            return FolderEntry::Kind::Other;
    }
}

// The iterator already stands on the first entry when it is built. So next() advances only from
// the second call on, and a failed advance sets failed_, which ends every later call.
class PosixFolderListing : public FolderListing {
public:
    explicit PosixFolderListing(fs::directory_iterator it) : it_(std::move(it)) {}

    bool next(FolderEntry& entry) override {
        if (failed_) return false;
        if (started_) {
            std::error_code ec;
            it_.increment(ec);
            if (ec) {
                failed_ = true;
                return false;
            }
        }
        started_ = true;
        // A default-built directory_iterator is the end marker, so an empty folder returns false
        // on the first call without failing.
        if (it_ == fs::directory_iterator()) return false;
        entry.path = it_->path();
        entry.kind = kind_of(*it_);
        return true;
    }
    bool failed() const override { return failed_; }

private:
    fs::directory_iterator it_;
    bool started_ = false;
    bool failed_ = false;
};

}  // namespace

bool utf8_to_path(const std::string& text, fs::path& out) {
    // POSIX names are bytes; UTF-8 text passes through unchanged.
    try {
        out = fs::path(text);
    } catch (...) {
        return false;
    }
    return true;
}

// The native bytes are handed back as they are, without any check that they are valid UTF-8.
std::string path_to_utf8(const fs::path& path) { return path.native(); }

fs::path absolute_path(const fs::path& path) {
    // An empty path stays empty rather than becoming the current folder.
    if (path.empty() || path.is_absolute()) return path;
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    return ec ? path : full;
}

PathType path_type(const fs::path& path) {
    std::error_code ec;
    // fs::status follows links. A missing path is caught by the not_found case before ec is looked
    // at, so it reads as NotFound and not as Unknown.
    const fs::file_status status = fs::status(path, ec);
    switch (status.type()) {
        case fs::file_type::not_found:
            return PathType::NotFound;
        case fs::file_type::regular:
            return PathType::File;
        case fs::file_type::directory:
            return PathType::Directory;
        case fs::file_type::none:
            return PathType::Unknown;
        default:
            // Any other type with an error set is Unknown. Without an error it is a pipe, device
            // or socket.
            return ec ? PathType::Unknown : PathType::Other;
    }
}

bool regular_file_size(const fs::path& path, uint64_t& size) {
    std::error_code ec;
    // fs::file_size follows links and reports an error for a folder or any other non-regular file,
    // so those return false.
    const std::uintmax_t s = fs::file_size(path, ec);
    if (ec) return false;
    size = static_cast<uint64_t>(s);
    return true;
}

ReadOnlyFile::ReadOnlyFile(const fs::path& path) : fd_(-1) {
    // Non-blocking, so that a pipe put in the file's place cannot hold the
    // open; anything but a regular file is closed again at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st;
    // fstat checks what the descriptor actually opened, so a name swapped for a pipe just before
    // the open is still refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ReadOnlyFile::is_open() const { return fd_ >= 0; }

bool ReadOnlyFile::size(uint64_t& out) const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_size < 0) return false;
    out = static_cast<uint64_t>(st.st_size);
    return true;
}

uint64_t ReadOnlyFile::read(unsigned char* out, uint64_t n) {
    // read() moves at most about 2 GiB per call.
    constexpr uint64_t READ_CHUNK_BYTES = 1ull << 30;
    uint64_t done = 0;
    // Reads go in pieces of at most 1 GiB, so a 3 GiB request takes three calls. EINTR is retried,
    // while end of file (0) or an error stops the loop with the bytes read so far. A closed file
    // returns 0.
    while (fd_ >= 0 && done < n) {
        const ssize_t got = ::read(fd_, out + done, static_cast<size_t>(std::min(n - done, READ_CHUNK_BYTES)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    return done;
}

std::unique_ptr<FolderListing> open_folder_listing(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return nullptr;
    return std::make_unique<PosixFolderListing>(std::move(it));
}

bool folder_identity(const fs::path& folder, FolderId& id) {
    struct stat st;
    // stat follows links, so a link to a folder gets the folder's own device and inode. id_high is
    // always 0 here.
    if (stat(folder.c_str(), &st) != 0) return false;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.id_high = 0;
    id.id_low = static_cast<uint64_t>(st.st_ino);
    return true;
}

fs::path executable_dir() {
    std::error_code ec;
    // When the /proc/self/exe link cannot be read, an empty path comes back.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}
