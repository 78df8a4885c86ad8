// The background scan: one file or a folder tree, one result per file, then
// one done signal.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform.h"
#include "scan.h"

// Where the worker delivers. On Windows the window's sink posts
// WM_SCAN_RESULT / WM_SCAN_DONE; tests collect. Both are called on the worker
// thread, results in scan order and done exactly once, after every result.
// The sink owns each record from the call on: a sink that cannot deliver it
// must free it (the unique_ptr does so when it is not released).
struct ScanSink {
    virtual ~ScanSink() = default;
    virtual void post_result(std::unique_ptr<ScanResult> result) = 0;
    virtual void post_done() = 0;
};

extern std::atomic<bool> g_stop_requested;  // set by the window; read before every file and folder entry
extern std::string g_current_file;          // the file being scanned, UTF-8; guarded by g_status_mutex
extern std::mutex g_status_mutex;
extern Scanner* g_scanner;                  // loaded at start-up, read-only during a scan

// The function that judges one file: scan_file, replaced only by tests that
// need a file to fail or to take time.
using ScanFileFunction = ScanResult (*)(const Scanner&, const std::string&, const Options&);
extern ScanFileFunction g_scan_file_function;

// How the walk lists a folder: open_folder_listing, replaced only by tests
// that need a listing to break off.
using OpenFolderFunction = std::unique_ptr<FolderListing> (*)(const std::filesystem::path&);
extern OpenFolderFunction g_open_folder_function;

// How the walk tells a folder it is already inside: folder_identity,
// replaced only by tests that need file systems to report odd ids.
using FolderIdentityFunction = bool (*)(const std::filesystem::path&, FolderId&);
extern FolderIdentityFunction g_folder_identity_function;

// The texts of the rows the walk itself gives, for entries that cannot be
// scanned: every file the user asked about is accounted for.
constexpr char CANNOT_OPEN_FOLDER[] = "Cannot open folder";
constexpr char CANNOT_READ_FOLDER[] = "Cannot read the rest of the folder";
constexpr char CANNOT_STAT_ENTRY[] = "Cannot stat file";
constexpr char OUT_OF_MEMORY[] = "Out of memory";
constexpr char FOLDER_LOOP[] = "Folder loop not entered";

// The scan's Options for a mode: the mode's threshold, the server in Cascade
// mode, and the server settings (environment or veldrin.ini).
Options make_scan_options(int mode);

// The thread body. path is UTF-8 text; mode is MODE_CASCADE or MODE_SOLO.
// Never throws; always ends with exactly one sink.post_done().
void scan_worker(std::string path, int mode, ScanSink& sink);
