// The scan worker on real folders. The stand-in for scan_file records the
// path; what is tested is the worker: order, one result per file, the stop
// flag, links, unreadable folders, names, failures and the done signal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>

#include "engine/platform.h"
#include "engine/worker.h"
#include "loopback_server.h"
#include "server/server_client.h"
#include "server/settings.h"

namespace fs = std::filesystem;

namespace {

struct CollectingSink : ScanSink {
    std::vector<ScanResult> results;
    int done = 0;
    bool result_after_done = false;
    std::function<void(const ScanResult&)> on_result;

    void post_result(std::unique_ptr<ScanResult> r) override {
        if (done) result_after_done = true;
        results.push_back(*r);
        if (on_result) on_result(results.back());
    }
    void post_done() override { ++done; }

    std::vector<std::string> paths() const {
        std::vector<std::string> p;
        for (const ScanResult& r : results) p.push_back(r.path);
        return p;
    }
};

// What the stand-in does for a file; tests set it per case.
std::function<ScanResult(const std::string&, const Options&)> g_behaviour;

ScanResult stand_in_scan(const Scanner&, const std::string& path, const Options& options) {
    if (g_behaviour) return g_behaviour(path, options);
    ScanResult r;
    r.path = path;
    return r;
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_scanner_ = g_scanner;
        g_scanner = &scanner_;
        g_scan_file_function = stand_in_scan;
        g_behaviour = nullptr;
        g_stop_requested = false;
        unsetenv(SERVER_URL_VARIABLE);
        unsetenv(API_KEY_VARIABLE);
    }
    void TearDown() override {
        g_scanner = saved_scanner_;
        g_scan_file_function = scan_file;
        g_behaviour = nullptr;
        g_stop_requested = false;
        unsetenv(SERVER_URL_VARIABLE);
        unsetenv(API_KEY_VARIABLE);
        release_http_client();
        g_http_client.url.clear();
        g_http_client.setup_error.clear();
    }

    CollectingSink run(const std::string& path, int mode = MODE_SOLO) {
        CollectingSink sink;
        scan_worker(path, mode, sink);
        EXPECT_EQ(sink.done, 1);
        EXPECT_FALSE(sink.result_after_done);
        return sink;
    }

    static void use_server(const LoopbackServer& server) {
        setenv(SERVER_URL_VARIABLE, server.base_url().c_str(), 1);
        setenv(API_KEY_VARIABLE, test_api_key().c_str(), 1);
    }

    // The stand-in scores every file 0.9 with the hash sha_of(path) and then,
    // like scan_file, asks the real server about a file the threshold calls
    // malicious.
    static void judge_as_cascade(std::function<std::string(const std::string&)> sha_of) {
        g_behaviour = [sha_of](const std::string& path, const Options& o) {
            static const float features[NUM_FEATURES] = {};
            ScanResult r;
            r.path = path;
            r.is_pe = true;
            r.score = 0.9;
            r.sha256 = sha_of(path);
            r.malicious = r.score >= o.threshold;
            if (o.use_server && r.malicious) cascade_confirm(r, 4, features);
            return r;
        };
    }

    fs::path file(const fs::path& p, const std::string& bytes = "data") {
        fs::create_directories(p.parent_path());
        write_file(p, bytes);
        return p;
    }

    TempDir dir_;
    Scanner scanner_;
    Scanner* saved_scanner_ = nullptr;
};

TEST_F(WorkerTest, SingleFileGivesOneResultThenDone) {
    const std::string path = file(dir_.path() / "one.bin").string();
    const CollectingSink sink = run(path);
    EXPECT_EQ(sink.paths(), std::vector<std::string>{path});
    std::lock_guard<std::mutex> lock(g_status_mutex);
    EXPECT_EQ(g_current_file, path);
}

TEST_F(WorkerTest, MissingTargetGivesOneErrorRow) {
    const std::string path = (dir_.path() / "no such file.exe").string();
    const CollectingSink sink = run(path);
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_EQ(sink.results[0].path, path);
    EXPECT_TRUE(sink.results[0].has_error);
    EXPECT_EQ(sink.results[0].error_message, "File or folder not found");
}

TEST_F(WorkerTest, EmptyFolderGivesDoneAlone) {
    EXPECT_TRUE(run(dir_.str()).results.empty());
}

TEST_F(WorkerTest, TreeIsWalkedDepthFirstEachFileOnce) {
    // root: a, b; root/sub1: c, d; root/sub1/deep: e; root/sub2: f; root/empty
    std::vector<std::string> all;
    for (const char* rel : {"a", "b", "sub1/c", "sub1/d", "sub1/deep/e", "sub2/f"}) {
        all.push_back(file(dir_.path() / rel).string());
    }
    fs::create_directory(dir_.path() / "empty");

    const CollectingSink sink = run(dir_.str());
    std::vector<std::string> got = sink.paths();
    std::vector<std::string> sorted_got = got, sorted_all = all;
    std::sort(sorted_got.begin(), sorted_got.end());
    std::sort(sorted_all.begin(), sorted_all.end());
    EXPECT_EQ(sorted_got, sorted_all);

    // A folder's files come together, where the folder was met.
    auto contiguous = [&](const std::string& prefix) {
        std::vector<size_t> at;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i].compare(0, prefix.size(), prefix) == 0) at.push_back(i);
        return !at.empty() && at.back() - at.front() + 1 == at.size();
    };
    EXPECT_TRUE(contiguous((dir_.path() / "sub1").string() + "/"));
    EXPECT_TRUE(contiguous((dir_.path() / "sub1/deep").string() + "/"));
    EXPECT_TRUE(contiguous((dir_.path() / "sub2").string() + "/"));
}

TEST_F(WorkerTest, StopDuringTheThirdFileFinishesItAndStartsNoOther) {
    for (int i = 0; i < 8; ++i) file(dir_.path() / ("f" + std::to_string(i)));
    int calls = 0;
    g_behaviour = [&](const std::string& path, const Options&) {
        if (++calls == 3) g_stop_requested = true;  // Stop pressed while file 3 is scanned
        ScanResult r;
        r.path = path;
        return r;
    };
    const CollectingSink sink = run(dir_.str());
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(sink.results.size(), 3u);
}

TEST_F(WorkerTest, StopInADeepFolderEndsTheWholeWalk) {
    for (const char* rel : {"x1", "x2", "a/b/c/d/in-deep", "a/b/c/d/in-deep-2", "a/b/after", "a/after", "z/after"}) {
        file(dir_.path() / rel);
    }
    std::vector<std::string> seen;
    g_behaviour = [&](const std::string& path, const Options&) {
        seen.push_back(path);
        if (path.find("/d/in-deep") != std::string::npos) g_stop_requested = true;
        ScanResult r;
        r.path = path;
        return r;
    };
    const CollectingSink sink = run(dir_.str());
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen.back().find("/d/in-deep"), std::string::npos) << seen.back();
    EXPECT_EQ(sink.results.size(), seen.size());
}

TEST_F(WorkerTest, LinkedFilesAreScannedLinkedFoldersAreNotEntered) {
    TempDir outside;
    file(outside.path() / "elsewhere.bin");
    const std::string real = file(dir_.path() / "real.bin").string();
    fs::create_symlink(dir_.path() / "real.bin", dir_.path() / "link-to-file");
    fs::create_directory_symlink(outside.path(), dir_.path() / "link-to-folder");
    fs::create_directory_symlink(dir_.path(), dir_.path() / "loop");  // would walk forever if entered

    std::vector<std::string> got = run(dir_.str()).paths();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{(dir_.path() / "link-to-file").string(), real}));
}

TEST_F(WorkerTest, FolderIdentitySeesThroughAliases) {
    // The walk's guard against entering one folder twice by another name
    // (what bind mounts or a platform without link detection would produce).
    fs::create_directory(dir_.path() / "sub");
    fs::create_directory_symlink(dir_.path() / "sub", dir_.path() / "alias");
    FolderId a, b, c;
    ASSERT_TRUE(folder_identity(dir_.path() / "sub", a));
    ASSERT_TRUE(folder_identity(dir_.path() / "alias", b));
    ASSERT_TRUE(folder_identity(dir_.path(), c));
    EXPECT_FALSE(a < b || b < a);
    EXPECT_TRUE(a < c || c < a);
    EXPECT_FALSE(folder_identity(dir_.path() / "missing", a));
    // The listing tells the link from the folder it names.
    std::map<std::string, FolderEntry::Kind> kinds;
    std::unique_ptr<FolderListing> listing = open_folder_listing(dir_.path());
    ASSERT_TRUE(listing);
    for (FolderEntry e; listing->next(e);) kinds[e.path.filename().string()] = e.kind;
    EXPECT_FALSE(listing->failed());
    EXPECT_EQ(kinds["alias"], FolderEntry::Kind::DirectoryLink);
    EXPECT_EQ(kinds["sub"], FolderEntry::Kind::Directory);
}

TEST_F(WorkerTest, LinkGivenAsTheTargetIsFollowed) {
    TempDir outside;
    const std::string inner = file(outside.path() / "inner.bin").string();
    fs::create_directory_symlink(outside.path(), dir_.path() / "target");
    const std::string target = (dir_.path() / "target").string();
    EXPECT_EQ(run(target).paths(), std::vector<std::string>{target + "/inner.bin"});
}

TEST_F(WorkerTest, NonAsciiNamesAreFoundAndReported) {
    const std::string names[] = {"donn\xC3\xA9" "es/caf\xC3\xA9.exe", "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.dll",
                                 "\xCE\xA9/\xF0\x9F\x98\x80.bin"};
    std::vector<std::string> expected;
    for (const std::string& n : names) expected.push_back(file(dir_.path() / n).string());
    std::vector<std::string> got = run(dir_.str()).paths();
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // The name is also a valid target on its own.
    EXPECT_EQ(run(expected[0]).paths(), std::vector<std::string>{expected[0]});
}

TEST_F(WorkerTest, OneFilesFailureBecomesAnErrorRowAndTheScanGoesOn) {
    for (const char* rel : {"a", "b-throws", "c-no-memory", "d"}) file(dir_.path() / rel);
    g_behaviour = [](const std::string& path, const Options&) -> ScanResult {
        if (path.find("b-throws") != std::string::npos) throw std::runtime_error("Parser gave up");
        if (path.find("c-no-memory") != std::string::npos) throw std::bad_alloc();
        ScanResult r;
        r.path = path;
        return r;
    };
    const CollectingSink sink = run(dir_.str());
    ASSERT_EQ(sink.results.size(), 4u);
    std::map<std::string, std::string> errors;
    for (const ScanResult& r : sink.results) errors[fs::path(r.path).filename().string()] = r.error_message;
    EXPECT_EQ(errors["a"], "");
    EXPECT_EQ(errors["b-throws"], "Parser gave up");
    EXPECT_EQ(errors["c-no-memory"], "Cannot read file");
    EXPECT_EQ(errors["d"], "");
    for (const ScanResult& r : sink.results) EXPECT_EQ(r.has_error, !r.error_message.empty());
}

TEST_F(WorkerTest, PipesAndOtherSpecialFilesAreNeverOpened) {
    const std::string fifo = (dir_.path() / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string regular = file(dir_.path() / "regular").string();
    // Inside a folder it is passed over; named as the target it is one error row.
    EXPECT_EQ(run(dir_.str()).paths(), std::vector<std::string>{regular});
    const CollectingSink sink = run(fifo);
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_EQ(sink.results[0].error_message, "Not a file or folder");
}

// Folders the scanning user may not read or search. Root reads everything,
// so as root the walk runs in a child process that has given up its rights.
// Each gives an ERROR row, never silence: a folder that cannot be listed one
// row for itself, a folder that can be listed but not searched one row for
// each entry that cannot be examined.
TEST_F(WorkerTest, UnreadableFoldersAndEntriesGetErrorRows) {
    const std::string before = file(dir_.path() / "a-visible").string();
    const std::string after = file(dir_.path() / "z-visible/inner").string();
    file(dir_.path() / "locked/secret");
    file(dir_.path() / "locked-too/deeper/secret");
    file(dir_.path() / "unsearchable/entry");
    // A link that can be read, to a file in the folder that may not be
    // searched: what it leads to cannot be told.
    fs::create_symlink(dir_.path() / "unsearchable/entry", dir_.path() / "z-visible/link");
    fs::permissions(dir_.path(), fs::perms::all);  // however it was created
    fs::permissions(dir_.path() / "z-visible", fs::perms::all);
    fs::permissions(dir_.path() / "locked", fs::perms::none);
    fs::permissions(dir_.path() / "locked-too", fs::perms::owner_write | fs::perms::owner_exec);
    // Listed (read) but not searched (no execute): the names are there, their
    // types are not.
    fs::permissions(dir_.path() / "unsearchable", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // Runs the worker on target as an ordinary user; one line per row,
    // "path|error", after the number of done signals.
    auto run_unprivileged = [](const std::string& target) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
            CollectingSink sink;
            scan_worker(target, MODE_SOLO, sink);
            std::string out = std::to_string(sink.done) + "\n";
            for (const ScanResult& r : sink.results) out += r.path + "|" + r.error_message + "\n";
            if (write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(4);
            _exit(0);
        }
        close(fds[1]);
        std::string out;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::vector<std::string> lines;
        for (size_t p = 0, e; (e = out.find('\n', p)) != std::string::npos; p = e + 1)
            lines.push_back(out.substr(p, e - p));
        if (lines.empty()) {
            ADD_FAILURE() << "the child reported nothing";
            return lines;
        }
        EXPECT_EQ(lines[0], "1") << "one done signal";
        std::vector<std::string> rows(lines.begin() + 1, lines.end());
        std::sort(rows.begin(), rows.end());
        return rows;
    };

    const std::string root = dir_.str();
    EXPECT_EQ(run_unprivileged(root), (std::vector<std::string>{
                                          before + "|",
                                          root + "/locked-too|" + CANNOT_OPEN_FOLDER,
                                          root + "/locked|" + CANNOT_OPEN_FOLDER,
                                          root + "/unsearchable/entry|" + CANNOT_STAT_ENTRY,
                                          after + "|",
                                          root + "/z-visible/link|" + CANNOT_STAT_ENTRY,
                                      }));
    // Named as the target itself, a folder that cannot be listed is one row,
    // not a clean scan of nothing.
    EXPECT_EQ(run_unprivileged(root + "/locked"),
              (std::vector<std::string>{root + "/locked|" + CANNOT_OPEN_FOLDER}));
}

TEST_F(WorkerTest, ModeSetsThresholdAndServerUse) {
    std::vector<Options> seen;
    g_behaviour = [&](const std::string& path, const Options& o) {
        seen.push_back(o);
        ScanResult r;
        r.path = path;
        return r;
    };
    const std::string path = file(dir_.path() / "f").string();
    setenv(SERVER_URL_VARIABLE, "http://127.0.0.1:9", 1);
    setenv(API_KEY_VARIABLE, test_api_key().c_str(), 1);
    run(path, MODE_SOLO);
    run(path, MODE_CASCADE);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_DOUBLE_EQ(seen[0].threshold, THRESHOLD_SOLO);
    EXPECT_FALSE(seen[0].use_server);
    EXPECT_DOUBLE_EQ(seen[1].threshold, THRESHOLD_CASCADE);
    EXPECT_TRUE(seen[1].use_server);
    EXPECT_EQ(seen[1].server_url, "http://127.0.0.1:9");
    EXPECT_EQ(seen[1].api_key, test_api_key());
}

TEST_F(WorkerTest, CascadeRunSetsUpTheClientSoloLeavesItAlone) {
    const std::string path = file(dir_.path() / "f").string();
    setenv(SERVER_URL_VARIABLE, "http://127.0.0.1:9", 1);
    setenv(API_KEY_VARIABLE, test_api_key().c_str(), 1);
    run(path, MODE_SOLO);
    EXPECT_EQ(g_http_client.handle, nullptr);
    EXPECT_TRUE(g_http_client.url.empty());

    run(path, MODE_CASCADE);
    void* handle = g_http_client.handle;
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(g_http_client.url, "http://127.0.0.1:9/api/v1/scan");

    setenv(SERVER_URL_VARIABLE, "http://127.0.0.1:10", 1);
    run(path, MODE_SOLO);
    EXPECT_EQ(g_http_client.handle, handle);
    EXPECT_EQ(g_http_client.url, "http://127.0.0.1:9/api/v1/scan");
}

// The whole road of a Cascade scan on a worker thread: the stand-in judges
// each file malicious, the real confirmation asks the real server.
TEST_F(WorkerTest, CascadeScanOnAThreadAgainstTheServer) {
    TempDir lists;
    const std::string benign_sha = std::string(64, 'b');
    write_file(lists.path() / "allow", benign_sha + "\n");
    LoopbackServer server({"--allow", (lists.path() / "allow").string()});
    ASSERT_TRUE(server.running());
    use_server(server);

    file(dir_.path() / "bad.exe");
    file(dir_.path() / "sub/good.exe");
    judge_as_cascade([&](const std::string& path) {
        return path.find("good") != std::string::npos ? benign_sha : std::string(64, 'a');
    });
    CollectingSink sink;
    std::thread worker(scan_worker, dir_.str(), MODE_CASCADE, std::ref(sink));
    worker.join();
    EXPECT_EQ(sink.done, 1);
    ASSERT_EQ(sink.results.size(), 2u);
    EXPECT_EQ(server.request_count(), 2);
    for (const ScanResult& r : sink.results) {
        const bool good = r.path.find("good") != std::string::npos;
        EXPECT_TRUE(r.server_queried);
        EXPECT_EQ(r.server_verdict, good ? "benign" : "malicious");
        EXPECT_EQ(r.malicious, !good);
    }
}

// Stop while the verdict server keeps the worker waiting after a 429: the
// file in progress is posted at once with its local verdict and the stop as
// its server error, no further file is started, and the done signal follows.
TEST_F(WorkerTest, StopDuringARateLimitWaitPostsTheFileAndEnds) {
    LoopbackServer server({"--rate-limit", "100"});
    ASSERT_TRUE(server.running());
    use_server(server);
    file(dir_.path() / "a.exe");
    file(dir_.path() / "b.exe");
    judge_as_cascade([](const std::string&) { return std::string(64, 'a'); });
    CollectingSink sink;
    testing::internal::CaptureStderr();
    std::thread worker(scan_worker, dir_.str(), MODE_CASCADE, std::ref(sink));
    while (server.request_count() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g_stop_requested = true;
    worker.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sink.done, 1);
    EXPECT_FALSE(sink.result_after_done);
    ASSERT_EQ(sink.results.size(), 1u);
    const ScanResult& r = sink.results[0];
    EXPECT_TRUE(r.server_queried);
    EXPECT_EQ(r.server_error, SERVER_REQUEST_STOPPED);
    EXPECT_TRUE(r.malicious) << "the local verdict stands";
    EXPECT_EQ(server.request_count(), 1);
}

TEST_F(WorkerTest, WithoutAModelEveryFileIsAnErrorRow) {
    g_scanner = nullptr;
    const std::string path = file(dir_.path() / "f").string();
    const CollectingSink sink = run(path);
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_TRUE(sink.results[0].has_error);
}

}  // namespace
