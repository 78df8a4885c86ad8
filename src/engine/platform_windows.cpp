// The platform seam of the engine on Windows: the only engine file that
// includes windows.h, and only for what std::filesystem cannot answer there.
#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every opener lets others read, write and delete the file meanwhile: the
// scanner must never get in a user's way.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile takes a 32-bit count; files are read in pieces of this size.
constexpr DWORD READ_CHUNK_BYTES = 1u << 30;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool starts_with(const std::wstring& s, const wchar_t* prefix) {
    const size_t n = std::wcslen(prefix);
    return s.size() >= n && s.compare(0, n, prefix) == 0;
}

bool is_drive_letter(wchar_t d) { return (d >= L'A' && d <= L'Z') || (d >= L'a' && d <= L'z'); }

bool has_drive(const std::wstring& s) { return s.size() >= 2 && is_drive_letter(s[0]) && s[1] == L':'; }

bool is_drive_absolute(const std::wstring& s) { return has_drive(s) && s.size() >= 3 && is_separator(s[2]); }

bool is_unc(const std::wstring& s) { return s.size() >= 2 && is_separator(s[0]) && is_separator(s[1]); }

// \\.\ paths name devices, which are neither sized nor read: a pipe or a
// drive is no file to scan.
bool is_device_path(const std::wstring& s) { return starts_with(s, L"\\\\.\\") || starts_with(s, L"//./"); }

// \\?\ paths, and device paths, are taken by the system as they stand.
bool is_verbatim(const std::wstring& s) {
    return starts_with(s, L"\\\\?\\") || starts_with(s, L"//?/") || is_device_path(s);
}

// Path completion: the system gives at most the root and the names are
// resolved here, since its own completion strips a final dot or space from
// every name. Callers use completed_path; join_resolved, resolved_absolute
// and system_root are its steps.

// The root followed by the components of rest, "." dropped and ".." taking
// back the component before it, never the root. Nothing else is touched: the
// extended form has no other normalisation, so "name." and "name " stay
// themselves.
std::wstring join_resolved(std::wstring root, const std::wstring& rest) {
    std::vector<std::wstring> parts;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_separator(rest[i])) ++i;
        size_t j = i;
        while (j < rest.size() && !is_separator(rest[j])) ++j;
        if (j > i) {
            std::wstring part = rest.substr(i, j - i);
            if (part == L"..") {
                if (!parts.empty()) parts.pop_back();
            } else if (part != L".") {
                parts.push_back(std::move(part));
            }
        }
        i = j;
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) root += L'\\';
        root += parts[k];
    }
    return root;
}

// An absolute path (C:\..., \\server\share\...) with "." and ".."
// resolved by name; empty for any other form. ".." stops at the drive's root
// and at the share, as the system itself keeps it.
std::wstring resolved_absolute(const std::wstring& s) {
    if (is_drive_absolute(s)) return join_resolved(s.substr(0, 2) + L"\\", s.substr(3));
    if (!is_unc(s) || is_verbatim(s)) return std::wstring();
    // \\server\share\ is the root; its two names are taken as they stand.
    size_t i = 2;
    std::wstring root = L"\\\\";
    for (int name = 0; name < 2 && i < s.size(); ++name) {
        while (i < s.size() && is_separator(s[i])) ++i;
        const size_t j = std::min(s.size(), s.find_first_of(L"\\/", i));
        root += s.substr(i, j - i);
        root += L'\\';
        i = std::min(s.size(), j + 1);
    }
    return join_resolved(root, s.substr(i));
}

// The full path the system makes of a bare root: "." (the current folder),
// "C:" (that drive's current folder) or "\" (the current drive's root).
// Empty when it cannot.
std::wstring system_root(const std::wstring& root) {
    const DWORD need = GetFullPathNameW(root.c_str(), 0, nullptr, nullptr);
    if (need == 0) return std::wstring();
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(root.c_str(), need, &full[0], nullptr);
    if (got == 0 || got >= need) return std::wstring();
    full.resize(got);
    return full;
}

// The absolute path of s with "." and ".." resolved by name. For a relative
// (t\x), drive-relative (C:t\x) or rooted (\t\x) path the system
// supplies only the root; the typed names are appended as they stand, since
// its own completion would strip a final dot or space from every name.
// Verbatim paths come back unchanged; empty for an empty path or when no root
// can be had.
std::wstring completed_path(const std::wstring& s) {
    if (s.empty() || is_verbatim(s)) return s;
    const std::wstring absolute = resolved_absolute(s);
    if (!absolute.empty()) return absolute;
    std::wstring root;
    std::wstring rest;
    if (has_drive(s)) {
        root = system_root(s.substr(0, 2));
        rest = s.substr(2);
    } else if (is_separator(s[0])) {
        root = system_root(L"\\");
        rest = s.substr(1);
    } else {
        root = system_root(L".");
        rest = s;
    }
    if (root.empty()) return std::wstring();
    const std::wstring full = root + L"\\" + rest;
    // A current folder that is itself verbatim is kept as it stands.
    return is_verbatim(full) ? full : resolved_absolute(full);
}

// A handle that closes itself.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (ok()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// Opened for its attributes only, links followed; folders open too.
HANDLE open_for_attributes(const fs::path& path) {
    return CreateFileW(extended_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_missing_error(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return true;
        default:
            return false;
    }
}

// What the folder listing says of one name, without opening it: how a file
// that may not be opened (held by another program without sharing, or with
// no read access) is still sized and told from a folder. Links are not
// followed here, so this is only the fallback.
bool listed_entry(const fs::path& path, DWORD& attributes, uint64_t& size) {
    // A name with a wildcard would be taken as a pattern.
    if (path.filename().native().find_first_of(L"*?") != std::wstring::npos) return false;
    WIN32_FIND_DATAW data;
    const HANDLE find =
        FindFirstFileExW(extended_path(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    attributes = data.dwFileAttributes;
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

FolderEntry::Kind kind_of(const WIN32_FIND_DATAW& data) {
    const DWORD attributes = data.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FolderEntry::Kind::File;
    // Cloud-synced and deduplicated folders are reparse points too, and hold
    // the user's own files: only symbolic links and mount points (junctions)
    // lead elsewhere. With the flag set, dwReserved0 is the reparse tag.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT))
        return FolderEntry::Kind::DirectoryLink;
    return FolderEntry::Kind::Directory;
}

bool is_dot_entry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

class WindowsFolderListing : public FolderListing {
public:
    WindowsFolderListing(fs::path folder, HANDLE find, const WIN32_FIND_DATAW& first)
        : folder_(std::move(folder)), find_(find), data_(first), pending_(find != INVALID_HANDLE_VALUE) {}
    ~WindowsFolderListing() override {
        if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
    }
    WindowsFolderListing(const WindowsFolderListing&) = delete;
    WindowsFolderListing& operator=(const WindowsFolderListing&) = delete;

    bool next(FolderEntry& entry) override {
        for (;;) {
            if (!pending_) {
                if (find_ == INVALID_HANDLE_VALUE || failed_) return false;
                if (!FindNextFileW(find_, &data_)) {
                    failed_ = GetLastError() != ERROR_NO_MORE_FILES;
                    FindClose(find_);
                    find_ = INVALID_HANDLE_VALUE;
                    return false;
                }
            }
            pending_ = false;
            if (is_dot_entry(data_.cFileName)) continue;
            entry.path = folder_ / std::wstring(data_.cFileName);
            entry.kind = kind_of(data_);
            return true;
        }
    }
    bool failed() const override { return failed_; }

private:
    fs::path folder_;
    HANDLE find_;
    WIN32_FIND_DATAW data_;
    bool pending_;
    bool failed_ = false;
};

}  // namespace

std::wstring extended_path(const fs::path& path) {
    const std::wstring& s = path.native();
    const std::wstring full = completed_path(s);
    if (full.empty()) return s;
    if (is_verbatim(full)) return full;
    if (is_unc(full)) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

fs::path absolute_path(const fs::path& path) {
    if (path.empty() || path.is_absolute()) return path;
    const std::wstring full = completed_path(path.native());
    return full.empty() ? path : fs::path(full);
}

bool utf8_to_path(const std::string& text, fs::path& out) {
    if (text.empty()) {
        out = fs::path();
        return true;
    }
    if (text.size() > 0x7FFFFFFF) return false;
    const int len = static_cast<int>(text.size());
    const int wide_len = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), len, nullptr, 0);
    if (wide_len <= 0) return false;
    try {
        std::wstring wide(static_cast<size_t>(wide_len), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), len, &wide[0], wide_len);
        out = fs::path(wide);
    } catch (...) {
        return false;
    }
    return true;
}

std::string path_to_utf8(const fs::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return std::string();
    // Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD.
    const int len = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, &out[0], n, nullptr, nullptr);
    return out;
}

namespace {

// What a path names and its size, links followed. A name that may not be
// opened is described by its folder listing.
PathType path_facts(const fs::path& path, uint64_t& size) {
    if (is_device_path(path.native())) return PathType::Other;
    const Handle h(open_for_attributes(path));
    DWORD attributes = 0;
    if (h.ok()) {
        if (GetFileType(h.get()) != FILE_TYPE_DISK) return PathType::Other;
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h.get(), &info)) return PathType::Unknown;
        attributes = info.dwFileAttributes;
        size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    } else if (is_missing_error(GetLastError())) {
        return PathType::NotFound;
    } else if (!listed_entry(path, attributes, size)) {
        return PathType::Unknown;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathType::Directory : PathType::File;
}

}  // namespace

PathType path_type(const fs::path& path) {
    uint64_t size = 0;
    return path_facts(path, size);
}

bool regular_file_size(const fs::path& path, uint64_t& size) {
    uint64_t found = 0;
    if (path_facts(path, found) != PathType::File) return false;
    size = found;
    return true;
}

ReadOnlyFile::ReadOnlyFile(const fs::path& path) : handle_(INVALID_HANDLE_VALUE) {
    if (is_device_path(path.native())) return;
    HANDLE h = CreateFileW(extended_path(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return;
    }
    handle_ = h;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (is_open()) CloseHandle(handle_);
}

bool ReadOnlyFile::is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

bool ReadOnlyFile::size(uint64_t& out) const {
    LARGE_INTEGER n;
    if (!is_open() || !GetFileSizeEx(handle_, &n) || n.QuadPart < 0) return false;
    out = static_cast<uint64_t>(n.QuadPart);
    return true;
}

uint64_t ReadOnlyFile::read(unsigned char* out, uint64_t n) {
    uint64_t done = 0;
    while (is_open() && done < n) {
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(n - done, READ_CHUNK_BYTES));
        DWORD got = 0;
        if (!ReadFile(handle_, out + done, want, &got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

std::unique_ptr<FolderListing> open_folder_listing(const fs::path& folder) {
    std::wstring pattern = extended_path(folder);
    if (pattern.empty()) return nullptr;
    if (!is_separator(pattern.back())) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW first = {};
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &first, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // A folder with no entries at all (an empty drive's root) says
        // "not found"; anything else could not be listed.
        if (GetLastError() != ERROR_FILE_NOT_FOUND || path_type(folder) != PathType::Directory) return nullptr;
    }
    return std::make_unique<WindowsFolderListing>(folder, find, first);
}

bool folder_identity(const fs::path& folder, FolderId& id) {
    const Handle h(open_for_attributes(folder));
    if (!h.ok()) return false;
    FILE_ID_INFO file_id;
    if (GetFileInformationByHandleEx(h.get(), FileIdInfo, &file_id, sizeof file_id)) {
        static_assert(sizeof file_id.FileId.Identifier == 16, "a 128-bit file id");
        id.volume = file_id.VolumeSerialNumber;
        std::memcpy(&id.id_low, file_id.FileId.Identifier, 8);
        std::memcpy(&id.id_high, file_id.FileId.Identifier + 8, 8);
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) return false;
    id.volume = info.dwVolumeSerialNumber;
    id.id_high = 0;
    id.id_low = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

fs::path executable_dir() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return fs::path();
        if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n)).parent_path();
        if (buffer.size() >= 32768) return fs::path();
        buffer.resize(buffer.size() * 2);
    }
}
