#include "worker.h"

#include <exception>
#include <filesystem>
#include <new>
#include <set>
#include <system_error>

#include "engine/platform.h"
#include "server/server_client.h"
#include "server/settings.h"

namespace fs = std::filesystem;

std::atomic<bool> g_stop_requested{false};
std::string g_current_file;
std::mutex g_status_mutex;
Scanner* g_scanner = nullptr;
ScanFileFunction g_scan_file_function = scan_file;

namespace {

std::unique_ptr<ScanResult> error_result(const std::string& path, const std::string& message) {
    auto result = std::make_unique<ScanResult>();
    result->path = path;
    result->has_error = true;
    result->error_message = message;
    return result;
}

// One run of scan_worker: its Options, its sink and the folders it entered.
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

    void walk_folder(const fs::path& folder) {
        if (g_stop_requested.load()) return;
        try {
            // Never enter a folder twice: a bind mount or a hard-linked folder
            // could otherwise lead the walk round in a circle.
            FolderId id;
            if (folder_identity(folder, id) && !entered_.insert(id).second) return;

            std::error_code ec;
            fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
            if (ec) return;
            const fs::directory_iterator end;
            bool listing_ended = false;
            while (!listing_ended && it != end) {
                if (g_stop_requested.load()) return;
                bool advanced = false;
                try {
                    const fs::path entry = it->path();
                    std::error_code e1, e2;
                    const bool is_file = it->is_regular_file(e1) && !e1;
                    const bool is_folder = !is_file && it->is_directory(e2) && !e2;
                    // Folders reached through a link or a junction are not
                    // entered; a linked file is scanned under the link's name.
                    const bool is_link = is_folder && is_link_or_junction(entry);

                    std::error_code e3;
                    it.increment(e3);
                    advanced = true;
                    if (e3) listing_ended = true;

                    if (is_file) {
                        scan_one_file(path_to_utf8(entry));
                    } else if (is_folder && !is_link) {
                        walk_folder(entry);
                    }
                } catch (...) {
                    if (!advanced) {
                        std::error_code e4;
                        it.increment(e4);
                        if (e4) listing_ended = true;
                    }
                }
            }
        } catch (...) {
            // Nothing more can be listed here; the parent's walk goes on.
        }
    }

private:
    std::unique_ptr<ScanResult> failure_result(const std::string& file, const char* what) {
        try {
            return error_result(file, (what && *what) ? what : "Cannot read file");
        } catch (...) {
            return nullptr;
        }
    }

    Options options_;
    ScanSink& sink_;
    std::set<FolderId> entered_;
};

void scan_target(ScanRun& run, const std::string& path) {
    fs::path target;
    if (!utf8_to_path(path, target)) {
        run.post(error_result(path, "Cannot stat file"));
        return;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    // A target the user named is always answered with at least one row, so a
    // typing error never looks like a clean scan.
    switch (status.type()) {
        case fs::file_type::regular:
            run.scan_one_file(path);
            return;
        case fs::file_type::directory:
            run.walk_folder(target);
            return;
        case fs::file_type::not_found:
            run.post(error_result(path, "File or folder not found"));
            return;
        case fs::file_type::none:
            run.post(error_result(path, "Cannot stat file"));
            return;
        default:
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
        if (run.options().use_server) init_http_client(run.options().server_url, run.options().api_key);
        scan_target(run, path);
    } catch (...) {
        // Whatever went wrong, the window must still hear that the scan is over.
    }
    try {
        sink.post_done();
    } catch (...) {
    }
}
