// The platform seam of the engine: the only engine file that includes
// windows.h, and only for what std::filesystem cannot answer there.
#include "platform.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <vector>

namespace fs = std::filesystem;

#ifdef _WIN32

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

bool is_link_or_junction(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    // Cloud-synced and deduplicated folders are reparse points too, and hold
    // the user's own files: only symbolic links and mount points (junctions)
    // lead elsewhere. The reparse tag comes with the directory listing.
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return true;  // unknown: do not enter
    FindClose(find);
    return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

bool folder_identity(const fs::path& folder, FolderId& id) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    HANDLE h = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return false;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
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

#else

bool utf8_to_path(const std::string& text, fs::path& out) {
    // POSIX names are bytes; UTF-8 text passes through unchanged.
    try {
        out = fs::path(text);
    } catch (...) {
        return false;
    }
    return true;
}

std::string path_to_utf8(const fs::path& path) { return path.native(); }

bool is_link_or_junction(const fs::path& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool folder_identity(const fs::path& folder, FolderId& id) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return false;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return true;
}

fs::path executable_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

#endif
