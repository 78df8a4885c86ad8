// The folder walk accounts for every entry: names Windows would otherwise
// rewrite or refuse (over 260 characters, a trailing dot or space) are
// scanned as they are listed, and whatever cannot be listed or examined is an
// ERROR row, never a file silently gone. Listings that fail are made through
// the walk's listing seam, so the cases run on every platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "engine/platform.h"
#include "engine/scan_steps.h"
#include "engine/sha256.h"
#include "engine/worker.h"
#include "engine_test_util.h"

namespace fs = std::filesystem;

namespace {

using Row = std::pair<std::string, std::string>;  // path below the root, error text

struct RowSink : ScanSink {
    std::vector<ScanResult> results;
    int done = 0;
    void post_result(std::unique_ptr<ScanResult> r) override { results.push_back(*r); }
    void post_done() override { ++done; }
};

// The real size query and read of scan_file, without a model: a file that
// cannot be sized or read shows its error, one that was read its hash.
ScanResult read_only_scan(const Scanner&, const std::string& path, const Options&) {
    ScanResult r;
    r.path = path;
    const LoadedFile file = load_file_for_scan(path);
    r.has_error = file.outcome == GateOutcome::Error;
    r.error_message = file.error;
    if (file.bytes.data) r.sha256 = sha256_compute(file.bytes.data.get(), file.bytes.size);
    return r;
}

std::string sha256_of(const std::vector<unsigned char>& bytes) { return sha256_compute(bytes.data(), bytes.size()); }

// Files and folders are made through extended-length names on Windows, so
// that they keep the names the scanner must find.
void make_folder(const fs::path& p) {
#ifdef _WIN32
    ASSERT_TRUE(CreateDirectoryW(verbatim(p).c_str(), nullptr)) << p.string();
#else
    ASSERT_TRUE(fs::create_directory(p)) << p;
#endif
}

void make_file(const fs::path& p, size_t size = 100) {
    const std::vector<unsigned char> bytes = mz_file(size);
#ifdef _WIN32
    HANDLE h = CreateFileW(verbatim(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << p.string();
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    ASSERT_EQ(written, bytes.size());
#else
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << p;
#endif
}

// Removes what make_file and make_folder made, long names included, without
// the scanner's own listing: a fault in it must not leave a tree behind.
void remove_tree(const fs::path& p) {
#ifdef _WIN32
    remove_tree_verbatim(verbatim(p));
#else
    std::error_code ec;
    fs::remove_all(p, ec);
#endif
}

// What the seams do to the listing and the identity of a folder, by the
// folder's name.
struct Faults {
    std::string cannot_open;       // opening gives no listing
    std::string out_of_memory;     // opening runs out of memory
    std::string breaks;            // the listing breaks off after two entries
    std::string unknown_entry;     // this entry's type cannot be read
    std::string throws;            // the listing throws after two entries
    std::map<std::string, FolderId> ids;  // the id each of these folders reports
};
Faults g_faults;

// Faults with one of them set.
Faults fault(std::string Faults::*which, const char* folder) {
    Faults f;
    f.*which = folder;
    return f;
}

int g_entries_asked = 0;  // calls of next() on every listing of the walk

class FaultyListing : public FolderListing {
public:
    FaultyListing(std::unique_ptr<FolderListing> real, bool breaks, bool throws)
        : real_(std::move(real)), breaks_(breaks), throws_(throws) {}
    bool next(FolderEntry& entry) override {
        ++g_entries_asked;
        if (throws_ && given_ == 2) throw std::bad_alloc();
        if (breaks_ && given_ == 2) {
            failed_ = true;
            return false;
        }
        if (!real_->next(entry)) return false;
        ++given_;
        if (entry.path.filename() == g_faults.unknown_entry) entry.kind = FolderEntry::Kind::Unknown;
        return true;
    }
    bool failed() const override { return failed_ || real_->failed(); }

private:
    std::unique_ptr<FolderListing> real_;
    bool breaks_;
    bool throws_;
    int given_ = 0;
    bool failed_ = false;
};

std::unique_ptr<FolderListing> faulty_open(const fs::path& folder) {
    const fs::path name = folder.filename();
    if (name == g_faults.cannot_open) return nullptr;
    if (name == g_faults.out_of_memory) throw std::bad_alloc();
    std::unique_ptr<FolderListing> real = open_folder_listing(folder);
    if (!real) return nullptr;
    return std::make_unique<FaultyListing>(std::move(real), name == g_faults.breaks, name == g_faults.throws);
}

bool faulty_identity(const fs::path& folder, FolderId& id) {
    const auto it = g_faults.ids.find(path_to_utf8(folder.filename()));
    if (it == g_faults.ids.end()) return folder_identity(folder, id);
    id = it->second;
    return true;
}

class FolderWalk : public ::testing::Test {
protected:
    void SetUp() override {
        saved_scanner_ = g_scanner;
        g_scanner = &scanner_;
        g_scan_file_function = read_only_scan;
        g_open_folder_function = faulty_open;
        g_folder_identity_function = faulty_identity;
        g_faults = Faults();
        g_entries_asked = 0;
        g_stop_requested = false;
        root_ = dir_.path() / "root";
        make_folder(root_);
    }
    void TearDown() override {
        remove_tree(root_);
        g_scanner = saved_scanner_;
        g_scan_file_function = scan_file;
        g_open_folder_function = open_folder_listing;
        g_folder_identity_function = folder_identity;
        g_faults = Faults();
        g_stop_requested = false;
    }

    // Makes every file and folder of rel (parents first, '/' separated).
    void make(const std::vector<std::string>& files) {
        for (const std::string& rel : files) {
            fs::path p = root_;
            size_t start = 0;
            for (size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
                p /= fs::u8path(rel.substr(start, slash - start));
                if (path_type(p) != PathType::Directory) make_folder(p);
            }
            if (start < rel.size()) make_file(p / fs::u8path(rel.substr(start)));
        }
    }

    // The results of a scan of target, in scan order.
    std::vector<ScanResult> scan_results(const fs::path& target) {
        RowSink sink;
        scan_worker(path_to_utf8(target), MODE_SOLO, sink);
        EXPECT_EQ(sink.done, 1);
        return sink.results;
    }

    // The rows of a scan of target, as paths below the root with their
    // error texts, sorted.
    std::vector<Row> scan(const fs::path& target) {
        const std::string prefix = path_to_utf8(root_);
        std::vector<Row> rows;
        for (const ScanResult& r : scan_results(target)) {
            EXPECT_EQ(r.path.compare(0, prefix.size(), prefix), 0) << r.path;
            std::string rel = r.path.substr(std::min(prefix.size(), r.path.size()));
            std::replace(rel.begin(), rel.end(), '\\', '/');
            rows.emplace_back(rel, r.error_message);
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    TempDir dir_;
    fs::path root_;
    Scanner scanner_;
    Scanner* saved_scanner_ = nullptr;
};

// Folder names that together give a file path of well over 260 characters.
std::string long_folders() {
    std::string rel;
    for (int i = 0; i < 5; ++i) rel += std::string(60, static_cast<char>('a' + i)) + "/";
    return rel;
}

TEST_F(FolderWalk, EveryEntryGivesItsRow) {
    const std::string deep = long_folders();
    struct Case {
        const char* name;
        std::vector<std::string> files;
        Faults faults;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"a path over 260 characters",
         {"short.exe", deep + "deep.exe"},
         {},
         {{"/" + deep + "deep.exe", ""}, {"/short.exe", ""}}},
        {"names ending in a dot or a space",
         {"dot.", "space ", "sub./inner.exe"},
         {},
         {{"/dot.", ""}, {"/space ", ""}, {"/sub./inner.exe", ""}}},
        {"an entry that cannot be examined",
         {"a.exe", "odd.exe", "z.exe"},
         fault(&Faults::unknown_entry, "odd.exe"),
         {{"/a.exe", ""}, {"/odd.exe", CANNOT_STAT_ENTRY}, {"/z.exe", ""}}},
        {"a sub-folder that cannot be listed",
         {"a.exe", "locked/hidden.exe", "z/after.exe"},
         fault(&Faults::cannot_open, "locked"),
         {{"/a.exe", ""}, {"/locked", CANNOT_OPEN_FOLDER}, {"/z/after.exe", ""}}},
        {"a sub-folder that runs out of memory",
         {"a.exe", "huge/hidden.exe", "z/after.exe"},
         fault(&Faults::out_of_memory, "huge"),
         {{"/a.exe", ""}, {"/huge", OUT_OF_MEMORY}, {"/z/after.exe", ""}}},
        // Only "." and ".." themselves are the folder and its parent.
        {"a name starting with two dots",
         {"..a.exe", "b.exe", "..sub/c.exe"},
         {},
         {{"/..a.exe", ""}, {"/..sub/c.exe", ""}, {"/b.exe", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(root_);
        make_folder(root_);
        make(c.files);
        g_faults = c.faults;
        EXPECT_EQ(scan(root_), c.rows);
    }
}

// A listing that breaks off half-way, by an error or by an exception (out
// of memory): the entries it gave are scanned, the folder gets one row for
// the rest, and the walk goes on with the tree.
TEST_F(FolderWalk, ListingThatBreaksOffGivesOneRowAndTheWalkGoesOn) {
    make({"breaks/1.exe", "breaks/2.exe", "breaks/3.exe", "breaks/4.exe", "other/after.exe"});
    const struct {
        const char* name;
        Faults faults;
    } cases[] = {
        {"an error", fault(&Faults::breaks, "breaks")},
        {"an exception", fault(&Faults::throws, "breaks")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_faults = c.faults;
        const std::vector<Row> rows = scan(root_);
        int files_in_breaks = 0;
        for (const Row& r : rows) {
            if (r.first.rfind("/breaks/", 0) == 0 && r.second.empty()) ++files_in_breaks;
        }
        EXPECT_EQ(files_in_breaks, 2);
        EXPECT_NE(std::find(rows.begin(), rows.end(), Row{"/breaks", CANNOT_READ_FOLDER}), rows.end());
        EXPECT_NE(std::find(rows.begin(), rows.end(), Row{"/other/after.exe", ""}), rows.end());
        EXPECT_EQ(rows.size(), 4u);
    }
}

// After Stop the walk does not go on reading a folder's listing: in a huge
// folder that alone could hold the scan long after the user stopped it.
TEST_F(FolderWalk, StopEndsTheListing) {
    make({"1.exe", "2.exe", "3.exe", "4.exe", "5.exe"});
    g_scan_file_function = [](const Scanner& s, const std::string& path, const Options& o) {
        g_stop_requested = true;
        return read_only_scan(s, path, o);
    };
    EXPECT_EQ(scan(root_).size(), 1u);
    EXPECT_EQ(g_entries_asked, 1);
}

// Only a folder that holds itself is refused, with a row of its own, however
// far up the folder it leads back to is. Ids are not promised unique
// everywhere, so one reached by another route is scanned; an id of zero (as
// shares may report, on a real volume too) is no id at all, while a real id
// counts on a volume that reports no serial.
TEST_F(FolderWalk, OnlyAFolderLoopIsNotEntered) {
    const FolderId one{7, 0, 42};
    const FolderId zero{7, 0, 0};
    const FolderId no_volume{0, 0, 42};
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::map<std::string, FolderId> ids;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"sibling folders reporting the same id",
         {"a/1.exe", "a/inner/2.exe", "b/3.exe"},
         {{"inner", one}, {"b", one}},
         {{"/a/1.exe", ""}, {"/a/inner/2.exe", ""}, {"/b/3.exe", ""}}},
        {"a zero id, also inside a folder with one",
         {"z/1.exe", "z/zz/2.exe"},
         {{"z", zero}, {"zz", zero}},
         {{"/z/1.exe", ""}, {"/z/zz/2.exe", ""}}},
        {"a folder reporting its parent's id",
         {"a.exe", "p/1.exe", "p/child/2.exe", "p/child/deeper/3.exe", "q/4.exe"},
         {{"p", one}, {"child", one}},
         {{"/a.exe", ""}, {"/p/1.exe", ""}, {"/p/child", FOLDER_LOOP}, {"/q/4.exe", ""}}},
        {"a folder reporting its grandparent's id",
         {"a.exe", "g/1.exe", "g/p/2.exe", "g/p/child/3.exe"},
         {{"g", one}, {"child", one}},
         {{"/a.exe", ""}, {"/g/1.exe", ""}, {"/g/p/2.exe", ""}, {"/g/p/child", FOLDER_LOOP}}},
        {"a folder reporting the target's id",
         {"a.exe", "p/1.exe"},
         {{"root", one}, {"p", one}},
         {{"/a.exe", ""}, {"/p", FOLDER_LOOP}}},
        {"a real id on a volume without a serial",
         {"p/1.exe", "p/child/2.exe"},
         {{"p", no_volume}, {"child", no_volume}},
         {{"/p/1.exe", ""}, {"/p/child", FOLDER_LOOP}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(root_);
        make_folder(root_);
        make(c.files);
        g_faults.ids = c.ids;
        EXPECT_EQ(scan(root_), c.rows);
    }
}

// A relative target: the system gives only the current folder, and the names
// below it are taken as listed. Completed by the system, "notes." would turn
// into "notes", and one file's bytes would be judged under the other's name.
// The rows carry complete paths, as for any other target.
TEST_F(FolderWalk, RelativeTargetKeepsEveryName) {
    make({"rel/sub./inner.exe"});
    make_file(root_ / "rel" / "notes.", 100);
    make_file(root_ / "rel" / "notes", 200);
    const fs::path saved = fs::current_path();
    fs::current_path(root_);
    const std::vector<ScanResult> results = scan_results("rel");
    fs::current_path(saved);

    const std::string complete = path_to_utf8(root_ / "rel");
    std::map<std::string, std::string> hashes;  // by the file's folder and name
    for (const ScanResult& r : results) {
        EXPECT_EQ(r.error_message, "") << r.path;
        EXPECT_EQ(r.path.compare(0, complete.size(), complete), 0) << r.path;
        const fs::path p = fs::u8path(r.path);
        hashes[(p.parent_path().filename() / p.filename()).generic_u8string()] = r.sha256;
    }
    ASSERT_EQ(hashes.size(), 3u);
    EXPECT_EQ(hashes["rel/notes."], sha256_of(mz_file(100)));
    EXPECT_EQ(hashes["rel/notes"], sha256_of(mz_file(200)));
    EXPECT_EQ(hashes["sub./inner.exe"], sha256_of(mz_file(100)));
}

// Named as the scan target, a folder that cannot be listed is one row, not
// a clean scan of nothing; a long path or a trailing dot is found as a
// target too.
TEST_F(FolderWalk, TargetsAreAnsweredWithRows) {
    const std::string deep = long_folders();
    make({deep + "deep.exe", "dot.", "locked/hidden.exe"});
    g_faults.cannot_open = "locked";
    EXPECT_EQ(scan(root_ / "locked"), (std::vector<Row>{{"/locked", CANNOT_OPEN_FOLDER}}));
    EXPECT_EQ(scan(root_ / fs::u8path(deep + "deep.exe")), (std::vector<Row>{{"/" + deep + "deep.exe", ""}}));
    EXPECT_EQ(scan(root_ / "dot."), (std::vector<Row>{{"/dot.", ""}}));
}

// A chain of folders nested deeper than any thread's stack could follow by
// recursion (a one-letter name takes two characters of a 32,767-character
// path, so Windows nests about 16,000), served through the listing seam with
// short names: only the walk's own memory grows with the depth. Each level
// lists one entry, the next level or, at the bottom, one file.
constexpr int CHAIN_LEVELS = 100000;
// Smaller than the 2 MiB a Windows program's threads get by default.
constexpr size_t SMALL_STACK_BYTES = 1u << 20;

struct Chain {
    int stop_at = -1;           // the level whose opening presses Stop
    int open = 0;               // listings open now
    int open_at_bottom = -1;    // listings open while the bottom file was scanned
    int listed = 0;             // levels that gave their entry
    int asked_after_stop = 0;   // entries asked for once Stop was pressed
};
Chain g_chain;

class ChainListing : public FolderListing {
public:
    explicit ChainListing(int level) : level_(level) { ++g_chain.open; }
    ~ChainListing() override { --g_chain.open; }
    ChainListing(const ChainListing&) = delete;
    ChainListing& operator=(const ChainListing&) = delete;
    bool next(FolderEntry& entry) override {
        if (g_stop_requested) ++g_chain.asked_after_stop;
        if (given_) return false;
        given_ = true;
        ++g_chain.listed;
        if (level_ == CHAIN_LEVELS) {
            entry.path = "bottom.exe";
            entry.kind = FolderEntry::Kind::File;
        } else {
            entry.path = std::to_string(level_ + 1);
            entry.kind = FolderEntry::Kind::Directory;
        }
        return true;
    }
    bool failed() const override { return false; }

private:
    int level_;
    bool given_ = false;
};

// The target is a real folder; every level below it is named by its number.
std::unique_ptr<FolderListing> open_chain(const fs::path& folder) {
    const int level = folder.is_absolute() ? 0 : std::stoi(folder.string());
    if (level == g_chain.stop_at) g_stop_requested = true;
    return std::make_unique<ChainListing>(level);
}

bool unknown_identity(const fs::path&, FolderId&) { return false; }

ScanResult scan_chain_file(const Scanner&, const std::string& path, const Options&) {
    g_chain.open_at_bottom = g_chain.open;
    ScanResult r;
    r.path = path;
    return r;
}

// scan_worker on a thread with a stack of SMALL_STACK_BYTES, as a program
// that gives its worker a small thread would run it.
struct SmallStackScan {
    std::string target;
    RowSink sink;
};

#ifdef _WIN32
DWORD WINAPI run_small_stack_scan(void* job) {
#else
void* run_small_stack_scan(void* job) {
#endif
    SmallStackScan& scan = *static_cast<SmallStackScan*>(job);
    scan_worker(scan.target, MODE_SOLO, scan.sink);
    return 0;
}

void scan_on_small_stack(SmallStackScan& job) {
#ifdef _WIN32
    const HANDLE thread =
        CreateThread(nullptr, SMALL_STACK_BYTES, run_small_stack_scan, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, SMALL_STACK_BYTES), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, run_small_stack_scan, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
#endif
}

class DeepChain : public FolderWalk {
protected:
    void SetUp() override {
        FolderWalk::SetUp();
        g_open_folder_function = open_chain;
        g_folder_identity_function = unknown_identity;
        g_scan_file_function = scan_chain_file;
        g_chain = Chain();
    }
    void TearDown() override {
        FolderWalk::TearDown();
        g_chain = Chain();
    }
};

// Every level is listed, each level's listing stays open until its folder
// is finished, and the bottom file gets its row.
TEST_F(DeepChain, IsWalkedToItsBottomFileOnASmallStack) {
    SmallStackScan job{path_to_utf8(root_), {}};
    scan_on_small_stack(job);
    EXPECT_EQ(job.sink.done, 1);
    ASSERT_EQ(job.sink.results.size(), 1u);
    EXPECT_EQ(job.sink.results[0].path, "bottom.exe");
    EXPECT_EQ(g_chain.listed, CHAIN_LEVELS + 1);
    EXPECT_EQ(g_chain.open_at_bottom, CHAIN_LEVELS + 1);
    EXPECT_EQ(g_chain.open, 0);
}

// Stop pressed half-way down: not one more entry is read, and every listing
// of the way down is closed when the scan ends.
TEST_F(DeepChain, StopDeepInTheChainEndsTheScanAndClosesEveryListing) {
    g_chain.stop_at = CHAIN_LEVELS / 2;
    SmallStackScan job{path_to_utf8(root_), {}};
    scan_on_small_stack(job);
    EXPECT_EQ(job.sink.done, 1);
    EXPECT_TRUE(job.sink.results.empty());
    EXPECT_EQ(g_chain.listed, CHAIN_LEVELS / 2);
    EXPECT_EQ(g_chain.asked_after_stop, 0);
    EXPECT_EQ(g_chain.open, 0);
}

#ifdef _WIN32
// extended_path is what reaches the file system; absolute_path is the
// ordinary form the walk starts from and the rows carry: a drive path as it
// was typed, anything else (a share path too, which the standard library
// does not count as absolute) completed as extended_path completes it.
TEST(PlatformPath, ExtendedAndAbsoluteForms) {
    // The forms that need the system's root: the current folder (a drive
    // path here), its drive and that drive's root.
    wchar_t buffer[32768];
    const DWORD n = GetCurrentDirectoryW(32768, buffer);
    ASSERT_GT(n, 3u);
    ASSERT_LT(n, 32768u);
    const std::wstring cwd(buffer, n);
    ASSERT_EQ(cwd[1], L':');
    const std::wstring drive = cwd.substr(0, 2);
    const std::wstring parent = cwd.substr(0, std::max<size_t>(3, cwd.find_last_of(L'\\')));
    const std::wstring up = parent + (parent.back() == L'\\' ? L"" : L"\\") + L"up.\\x ";
    const std::wstring x = L"\\\\?\\";

    const struct {
        std::wstring in;
        std::wstring extended;
        std::wstring absolute;
    } cases[] = {
        {L"C:\\dir\\file.exe", x + L"C:\\dir\\file.exe", L"C:\\dir\\file.exe"},
        {L"C:/dir/sub/../name.", x + L"C:\\dir\\name.", L"C:/dir/sub/../name."},
        {L"C:\\dir\\.\\\\name ", x + L"C:\\dir\\name ", L"C:\\dir\\.\\\\name "},
        {L"C:\\", x + L"C:\\", L"C:\\"},
        {L"C:\\..\\..\\top.", x + L"C:\\top.", L"C:\\..\\..\\top."},
        {L"\\\\server\\share\\dir\\f.dll", x + L"UNC\\server\\share\\dir\\f.dll", L"\\\\server\\share\\dir\\f.dll"},
        // A share's root is a folder: its extended form ends in a backslash.
        {L"\\\\srv\\share", x + L"UNC\\srv\\share\\", L"\\\\srv\\share\\"},
        // ".." never climbs above the share.
        {L"\\\\srv\\share\\..\\..\\x.", x + L"UNC\\srv\\share\\x.", L"\\\\srv\\share\\x."},
        {L"//srv/share/d /../../y ", x + L"UNC\\srv\\share\\y ", L"\\\\srv\\share\\y "},
        {L"\\\\?\\C:\\already\\x.", L"\\\\?\\C:\\already\\x.", L"\\\\?\\C:\\already\\x."},
        {L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0"},
        // Relative: the current folder, then the names as typed.
        {L"rel\\notes.", x + cwd + L"\\rel\\notes.", cwd + L"\\rel\\notes."},
        {L"./dir /name ", x + cwd + L"\\dir \\name ", cwd + L"\\dir \\name "},
        {L"..\\up.\\x ", x + up, up},
        // Drive-relative: that drive's current folder.
        {drive + L"t\\x.", x + cwd + L"\\t\\x.", cwd + L"\\t\\x."},
        {drive + L"t \\y ", x + cwd + L"\\t \\y ", cwd + L"\\t \\y "},
        // Rooted: the current drive's root.
        {L"\\t\\x.", x + drive + L"\\t\\x.", drive + L"\\t\\x."},
        {L"/t /y ", x + drive + L"\\t \\y ", drive + L"\\t \\y "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extended_path(fs::path(c.in)), c.extended);
        EXPECT_EQ(absolute_path(fs::path(c.in)).native(), c.absolute);
    }
}
#else
TEST(PlatformPath, AbsoluteForms) {
    const fs::path cwd = fs::current_path();
    const struct {
        fs::path in;
        fs::path absolute;
    } cases[] = {
        {"/dir/sub/../name.", "/dir/sub/../name."},
        {"/", "/"},
        {"", ""},
        {"rel/notes.", cwd / "rel/notes."},
        {"../up./x ", cwd / "../up./x "},
    };
    for (const auto& c : cases) EXPECT_EQ(absolute_path(c.in), c.absolute) << c.in;
}
#endif

}  // namespace
