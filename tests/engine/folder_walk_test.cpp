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
#endif

#include "engine/platform.h"
#include "engine/scan_steps.h"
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
// cannot be sized or read shows its error.
ScanResult read_only_scan(const Scanner&, const std::string& path, const Options&) {
    ScanResult r;
    r.path = path;
    const LoadedFile file = load_file_for_scan(path);
    r.has_error = file.outcome == GateOutcome::Error;
    r.error_message = file.error;
    return r;
}

#ifdef _WIN32
// The test's own extended-length name of an absolute path, independent of the
// scanner's: the system takes it as it stands.
std::wstring verbatim(const fs::path& p) {
    std::wstring s = p.native();
    std::replace(s.begin(), s.end(), L'/', L'\\');
    return L"\\\\?\\" + s;
}
#endif

// Files and folders are made through extended-length names on Windows, so
// that they keep the names the scanner must find.
void make_folder(const fs::path& p) {
#ifdef _WIN32
    ASSERT_TRUE(CreateDirectoryW(verbatim(p).c_str(), nullptr)) << p.string();
#else
    ASSERT_TRUE(fs::create_directory(p)) << p;
#endif
}

void make_file(const fs::path& p) {
    const std::vector<unsigned char> bytes = mz_file(100);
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

// Removes what make_file and make_folder made, long names included.
void remove_tree(const fs::path& p) {
#ifdef _WIN32
    if (std::unique_ptr<FolderListing> listing = open_folder_listing(p)) {
        for (FolderEntry e; listing->next(e);) {
            if (e.kind == FolderEntry::Kind::Directory) {
                remove_tree(e.path);
            } else {
                DeleteFileW(verbatim(e.path).c_str());
            }
        }
        listing.reset();
        RemoveDirectoryW(verbatim(p).c_str());
    }
#else
    std::error_code ec;
    fs::remove_all(p, ec);
#endif
}

// What the seam does to the listing of a folder, by the folder's name.
struct Faults {
    std::string cannot_open;       // opening gives no listing
    std::string out_of_memory;     // opening runs out of memory
    std::string breaks;            // the listing breaks off after two entries
    std::string unknown_entry;     // this entry's type cannot be read
};
Faults g_faults;

class FaultyListing : public FolderListing {
public:
    FaultyListing(std::unique_ptr<FolderListing> real, bool breaks) : real_(std::move(real)), breaks_(breaks) {}
    bool next(FolderEntry& entry) override {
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
    int given_ = 0;
    bool failed_ = false;
};

std::unique_ptr<FolderListing> faulty_open(const fs::path& folder) {
    const fs::path name = folder.filename();
    if (name == g_faults.cannot_open) return nullptr;
    if (name == g_faults.out_of_memory) throw std::bad_alloc();
    std::unique_ptr<FolderListing> real = open_folder_listing(folder);
    if (!real) return nullptr;
    return std::make_unique<FaultyListing>(std::move(real), name == g_faults.breaks);
}

class FolderWalk : public ::testing::Test {
protected:
    void SetUp() override {
        saved_scanner_ = g_scanner;
        g_scanner = &scanner_;
        g_scan_file_function = read_only_scan;
        g_open_folder_function = faulty_open;
        g_faults = Faults();
        g_stop_requested = false;
        root_ = dir_.path() / "root";
        make_folder(root_);
    }
    void TearDown() override {
        remove_tree(root_);
        g_scanner = saved_scanner_;
        g_scan_file_function = scan_file;
        g_open_folder_function = open_folder_listing;
        g_faults = Faults();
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

    // The rows of a scan of target, as paths below the root with their
    // error texts, sorted.
    std::vector<Row> scan(const fs::path& target) {
        RowSink sink;
        scan_worker(path_to_utf8(target), MODE_SOLO, sink);
        EXPECT_EQ(sink.done, 1);
        const std::string prefix = path_to_utf8(root_);
        std::vector<Row> rows;
        for (const ScanResult& r : sink.results) {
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
         {"", "", "", "odd.exe"},
         {{"/a.exe", ""}, {"/odd.exe", CANNOT_STAT_ENTRY}, {"/z.exe", ""}}},
        {"a sub-folder that cannot be listed",
         {"a.exe", "locked/hidden.exe", "z/after.exe"},
         {"locked", "", "", ""},
         {{"/a.exe", ""}, {"/locked", CANNOT_OPEN_FOLDER}, {"/z/after.exe", ""}}},
        {"a sub-folder that runs out of memory",
         {"a.exe", "huge/hidden.exe", "z/after.exe"},
         {"", "huge", "", ""},
         {{"/a.exe", ""}, {"/huge", OUT_OF_MEMORY}, {"/z/after.exe", ""}}},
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

// A listing that breaks off half-way: the entries it gave are scanned, the
// folder gets one row for the rest, and the walk goes on with the tree.
TEST_F(FolderWalk, ListingThatBreaksOffGivesOneRowAndTheWalkGoesOn) {
    make({"breaks/1.exe", "breaks/2.exe", "breaks/3.exe", "breaks/4.exe", "other/after.exe"});
    g_faults.breaks = "breaks";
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

#ifdef _WIN32
TEST(ExtendedPath, Forms) {
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"C:\\dir\\file.exe", L"\\\\?\\C:\\dir\\file.exe"},
        {L"C:/dir/sub/../name.", L"\\\\?\\C:\\dir\\name."},
        {L"C:\\dir\\.\\\\name ", L"\\\\?\\C:\\dir\\name "},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\dir\\f.dll", L"\\\\?\\UNC\\server\\share\\dir\\f.dll"},
        {L"\\\\?\\C:\\already\\x.", L"\\\\?\\C:\\already\\x."},
        {L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0"},
    };
    for (const auto& c : cases) EXPECT_EQ(extended_path(fs::path(c.in)), c.out);
}
#endif

}  // namespace
