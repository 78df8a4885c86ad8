#include "worker.h"

#include <exception>
#include <filesystem>
#include <new>
#include <set>
#include <vector>

#include "engine/platform.h"
#include "server/server_client.h"
#include "server/settings.h"

namespace fs = std::filesystem;

std::atomic<bool> g_stop_requested{false};
std::string g_current_file;
std::mutex g_status_mutex;
Scanner* g_scanner = nullptr;
ScanFileFunction g_scan_file_function = scan_file;
OpenFolderFunction g_open_folder_function = open_folder_listing;
FolderIdentityFunction g_folder_identity_function = folder_identity;

namespace {

std::unique_ptr<ScanResult> error_result(const std::string& path, const std::string& message) {
    auto result = std::make_unique<ScanResult>();
    result->path = path;
    result->has_error = true;
    result->error_message = message;
    return result;
}

// A file id of zero is no id: a network share may answer zero for every
// folder.
bool is_known(const FolderId& id) { return id.id_high != 0 || id.id_low != 0; }

// One run of scan_worker: its Options, its sink and the folders on the path
// from the target down to the folder being walked.
class ScanRun {
public:
    ScanRun(Options options, ScanSink& sink) : options_(std::move(options)), sink_(sink) {}

    const Options& options() const { return options_; }

    void post(std::unique_ptr<ScanResult> result) {
        try {
            sink_.post_result(std::move(result));
        } catch (...) {
            // A sink that throws has lost the record already; the scan goes on.
        }
    }

    void scan_one_file(const std::string& file) {
        if (g_stop_requested.load()) return;
        std::unique_ptr<ScanResult> result;
        try {
            {
                std::lock_guard<std::mutex> lock(g_status_mutex);
                g_current_file = file;
            }
            if (!g_scanner) {
                result = error_result(file, "Model not loaded");
            } else {
                result = std::make_unique<ScanResult>(g_scan_file_function(*g_scanner, file, options_));
            }
        } catch (const std::bad_alloc&) {
            // Most likely the file's buffer: the file could not be read.
            result = failure_result(file, "Cannot read file");
        } catch (const std::exception& e) {
            result = failure_result(file, e.what());
        } catch (...) {
            result = failure_result(file, "Cannot read file");
        }
        if (result) post(std::move(result));
    }

    // An ERROR row for an entry the walk cannot hand to scan_file, so that
    // no file of the tree goes missing without a word.
    void post_error(const fs::path& path, const char* message) {
        try {
            post(error_result(path_to_utf8(path), message));
        } catch (...) {
            // Not even the row could be made: nothing more can be done.
        }
    }

    // Walks the tree below folder, depth first, each sub-folder at the place
    // its folder lists it. The folders on the way down are kept in levels_
    // rather than on the call stack: a tree nested deeper than the thread's
    // stack would otherwise end the process, and hostile trees nest deep on
    // purpose.
    void walk_tree(const fs::path& folder) {
        enter_folder(folder);
        while (!levels_.empty()) {
            // Every listing still open is closed with the run.
            if (g_stop_requested.load()) return;
            Level& level = levels_.back();
            FolderEntry entry;
            bool listed = false;
            try {
                listed = level.listing->next(entry);
            } catch (...) {
                // The entry's name could not even be taken: the listing is
                // as good as broken off.
                leave_folder(true);
                continue;
            }
            if (listed) {
                walk_entry(entry);
                continue;
            }
            bool failed = true;
            try {
                failed = level.listing->failed();
            } catch (...) {
            }
            leave_folder(failed);
        }
    }

private:
    void walk_entry(const FolderEntry& entry) {
        try {
            switch (entry.kind) {
                case FolderEntry::Kind::File:
                    scan_one_file(path_to_utf8(entry.path));
                    return;
                case FolderEntry::Kind::Directory:
                    enter_folder(entry.path);
                    return;
                case FolderEntry::Kind::Unknown:
                    post_error(entry.path, CANNOT_STAT_ENTRY);
                    return;
                case FolderEntry::Kind::DirectoryLink:  // folders behind links are not entered
                case FolderEntry::Kind::Other:          // pipes and devices are never opened
                    return;
            }
        } catch (const std::bad_alloc&) {
            post_error(entry.path, OUT_OF_MEMORY);
        } catch (...) {
            post_error(entry.path, CANNOT_STAT_ENTRY);
        }
    }

    // One folder on the way down from the target: its open listing, its id
    // while the loop guard holds it, and its name. The listing already holds
    // the folder's whole path, so a level keeps only the last name: in the
    // deepest tree a path can name, every level's path is then held once.
    struct Level {
        std::unique_ptr<FolderListing> listing;
        fs::path name;  // the whole target for the first level
        FolderId id;
        bool guarded = false;
    };

    // Opens folder and makes it the deepest level, or gives its row when it
    // is a loop or cannot be listed.
    void enter_folder(const fs::path& folder) {
        if (g_stop_requested.load()) return;
        try {
            // A folder that holds itself (a bind mount) would lead the walk
            // round in a circle. Only that is refused: the same folder
            // reached by two routes is scanned twice, and ids the file
            // system cannot vouch for are never compared.
            Level level;
            level.guarded = g_folder_identity_function(folder, level.id) && is_known(level.id);
            if (level.guarded && ancestors_.count(level.id) != 0) {
                post_error(folder, FOLDER_LOOP);
                return;
            }
            level.listing = g_open_folder_function(folder);
            if (!level.listing) {
                post_error(folder, CANNOT_OPEN_FOLDER);
                return;
            }
            level.name = levels_.empty() ? folder : folder.filename();
            if (level.guarded) ancestors_.insert(level.id);
            try {
                levels_.push_back(std::move(level));
            } catch (...) {
                if (level.guarded) ancestors_.erase(level.id);
                throw;
            }
        } catch (const std::bad_alloc&) {
            post_error(folder, OUT_OF_MEMORY);
        } catch (...) {
            post_error(folder, CANNOT_OPEN_FOLDER);
        }
    }

    // Closes the deepest folder's listing; a listing that broke off gives
    // the folder one row for the entries it never listed.
    void leave_folder(bool broke_off) {
        if (broke_off) {
            try {
                post_error(level_path(), CANNOT_READ_FOLDER);
            } catch (...) {
                // Not even the path could be made: nothing more can be done.
            }
        }
        if (levels_.back().guarded) ancestors_.erase(levels_.back().id);
        levels_.pop_back();
    }

    // The deepest folder's path, as its parent's listing gave it: the
    // target joined with the names on the way down. Made only for a row.
    fs::path level_path() const {
        fs::path path;
        for (const Level& level : levels_) path /= level.name;
        return path;
    }

    std::unique_ptr<ScanResult> failure_result(const std::string& file, const char* what) {
        try {
            return error_result(file, (what && *what) ? what : "Cannot read file");
        } catch (...) {
            return nullptr;
        }
    }

    Options options_;
    ScanSink& sink_;
    std::vector<Level> levels_;          // the target first, the folder being listed last
    std::set<FolderId> ancestors_;       // the ids of the guarded levels
};

void scan_target(ScanRun& run, const std::string& path) {
    fs::path target;
    if (!utf8_to_path(path, target)) {
        run.post(error_result(path, "Cannot stat file"));
        return;
    }
    // Made absolute once, so that every path of the walk is complete and
    // names below the target are taken as they are listed.
    target = absolute_path(target);
    // A target the user named is always answered with at least one row, so a
    // typing error never looks like a clean scan.
    switch (path_type(target)) {
        case PathType::File:
            run.scan_one_file(path);
            return;
        case PathType::Directory:
            run.walk_tree(target);
            return;
        case PathType::NotFound:
            run.post(error_result(path, "File or folder not found"));
            return;
        case PathType::Unknown:
            run.post(error_result(path, "Cannot stat file"));
            return;
        case PathType::Other:
            run.post(error_result(path, "Not a file or folder"));
            return;
    }
}

}  // namespace

Options make_scan_options(int mode) {
    Options options;
    options.threshold = mode == MODE_CASCADE ? THRESHOLD_CASCADE : THRESHOLD_SOLO;
    options.use_server = mode == MODE_CASCADE;
    const ServerSettings settings = load_server_settings(executable_dir());
    options.server_url = settings.server_url;
    options.api_key = settings.api_key;
    return options;
}

void scan_worker(std::string path, int mode, ScanSink& sink) {
    try {
        ScanRun run(make_scan_options(mode), sink);
        if (run.options().use_server) init_http_client(run.options().server_url, run.options().api_key, &g_stop_requested);
        scan_target(run, path);
    } catch (...) {
        // Whatever went wrong, the window must still hear that the scan is over.
    }
    try {
        sink.post_done();
    } catch (...) {
    }
}
