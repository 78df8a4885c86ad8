// A fresh folder for one test, removed with everything in it at the end,
// shared by the test suites. Names are UTF-8 (on Windows too).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

// The test's own extended-length name of an absolute path, independent of the
// scanner's: the system takes it as it stands.
inline std::wstring verbatim(const std::filesystem::path& p) {
    std::wstring s = p.native();
    std::replace(s.begin(), s.end(), L'/', L'\\');
    return L"\\\\?\\" + s;
}

// Removes a tree by extended-length names, the only names under which "sub."
// or a path over 260 characters can be removed at all; taken by their ordinary
// names, the standard library's clean-up can trip over them and never return,
// which would hold the test program long after a failure was printed. Links
// and junctions are removed, never followed.
inline void remove_tree_verbatim(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = folder + L"\\" + name;
            const DWORD attributes = data.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
                SetFileAttributesW(child.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                DeleteFileW(child.c_str());
            } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                RemoveDirectoryW(child.c_str());
            } else {
                remove_tree_verbatim(child);
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}
#endif

class TempDir {
public:
    TempDir() {
        namespace fs = std::filesystem;
        std::random_device seed;
        std::mt19937_64 rng(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("veldrin-test-" + std::to_string(rng() % 1000000000));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) {
                path_ = candidate;
                return;
            }
        }
        ADD_FAILURE() << "cannot create a temporary folder";
    }

    ~TempDir() {
        namespace fs = std::filesystem;
        if (path_.empty()) return;
#ifdef _WIN32
        remove_tree_verbatim(verbatim(path_));
#else
        std::error_code ec;
        // Tests lock folders; open them again so that everything can go.
        for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
        }
        fs::remove_all(path_, ec);
#endif
    }

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.u8string(); }
    std::string file(const std::string& name) const { return str() + "/" + name; }

    // Writes a file of the folder and returns its UTF-8 path.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string p = file(name);
        // On Windows a narrow stream would take the name as ANSI.
        std::ofstream out(std::filesystem::u8path(p), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) ADD_FAILURE() << "cannot write " << p;
        return p;
    }
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) const {
        return write(name, std::string(bytes.begin(), bytes.end()));
    }
    // head, then zeros up to total bytes (a sparse file where the file
    // system allows it).
    std::string write_sparse(const std::string& name, const std::string& head, uint64_t total) const {
        const std::string p = write(name, head);
        std::error_code ec;
        std::filesystem::resize_file(std::filesystem::u8path(p), total, ec);
        if (ec) ADD_FAILURE() << "cannot resize " << p << ": " << ec.message();
        return p;
    }

private:
    std::filesystem::path path_;
};
