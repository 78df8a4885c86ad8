// The few file-system questions that std::filesystem answers differently or
// not at all on Windows. UTF-8 is the program's text for paths; the wide
// Windows names are made only here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// UTF-8 text to a path. False when the text cannot name a file (not UTF-8 on
// Windows); never throws.
bool utf8_to_path(const std::string& text, std::filesystem::path& out);

// A path as UTF-8 text. A Windows name that is not valid UTF-16 keeps U+FFFD
// in place of the bad units, so the file is still reported (if not opened).
std::string path_to_utf8(const std::filesystem::path& path);

// True when the path itself (not followed) is a symbolic link, or on Windows
// a junction or mount point. Errors answer false.
bool is_link_or_junction(const std::filesystem::path& path);

// Identity of a folder on its volume, so a walk can tell a folder it has
// already entered (bind mounts, hard-linked folders). False when unknown.
struct FolderId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator<(const FolderId& o) const { return volume != o.volume ? volume < o.volume : index < o.index; }
};
bool folder_identity(const std::filesystem::path& folder, FolderId& id);

// The folder that holds the running executable; empty when unknown.
std::filesystem::path executable_dir();
