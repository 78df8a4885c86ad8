// The window with the real worker and a real (tiny) model: Scan, Stop, a
// second scan, and the start-up failures of the model load.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_test_util.h"
#include "engine/model.h"
#include "engine/worker.h"
#include "ui/app.h"
#include "ui/app_state.h"
#include "ui/result_view.h"
#include "ui/win_text.h"
#include "ui/ui_test_util.h"

namespace {

// Each entry is a shown box's text and its MB_ flags, as the checks below read them, once
// record_box is installed as g_message_box_hook.
std::vector<std::pair<std::string, UINT>>& g_boxes = recorded_boxes();

// Points into blob without copying, so blob must outlive the returned EmbeddedModel.
EmbeddedModel as_embedded(const std::string& blob, size_t inflated_size) {
    return EmbeddedModel{reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), inflated_size};
}

// Every case must make load_model return false, show exactly one MB_ICONERROR box and leave
// g_scanner null. The codes are zlib's Z_DATA_ERROR (-3) for a damaged stream and Z_BUF_ERROR (-5)
// when the output, one byte short of the text, cannot hold it.
TEST(ModelStartUp, FailuresShowTheirBox) {
    g_message_box_hook = record_box;
    const std::string text = "tree\nversion=v4\nnot really a model\n";
    const std::string good_stream = zlib_compress(text);
    struct Case {
        const char* name;
        std::string blob;
        size_t inflated_size;
        const char* box;
    };
    const Case cases[] = {
        {"damaged stream", "this is not a zlib stream", text.size(), "Decompression failed (zlib: -3)"},
        {"inflates past the expected size", good_stream, text.size() - 1, "Decompression failed (zlib: -5)"},
        {"inflates but does not load", good_stream, text.size(), "Model load failed"},
    };
    for (const Case& c : cases) {
        g_boxes.clear();
        EXPECT_FALSE(load_model(as_embedded(c.blob, c.inflated_size))) << c.name;
        ASSERT_EQ(g_boxes.size(), 1u) << c.name;
        EXPECT_EQ(g_boxes[0].first, c.box) << c.name;
        EXPECT_EQ(g_boxes[0].second, static_cast<UINT>(MB_ICONERROR)) << c.name;
        EXPECT_EQ(g_scanner, nullptr) << c.name;
    }
    g_message_box_hook = nullptr;
}

// The clean-up frees whatever scanner and brushes the run left, so later suites start from
// nothing.
TEST(ModelStartUp, RunAppEndsWithExitCodeOneOnAFailedLoad) {
    g_message_box_hook = record_box;
    g_boxes.clear();
    const std::string blob = "garbage";
    EXPECT_EQ(run_app(GetModuleHandleW(nullptr), SW_HIDE, as_embedded(blob, 100)), 1);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].first, "Decompression failed (zlib: -3)");
    g_message_box_hook = nullptr;
    free_scanner(g_scanner);
    g_scanner = nullptr;
    delete_brushes();
}

class ScanFlow : public ::testing::Test {
protected:
    // Runs once per suite; each test then makes its own window from the registered class.
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
        create_brushes();
        register_window_class(GetModuleHandleW(nullptr));
    }

    void SetUp() override {
        g_boxes.clear();
        g_message_box_hook = record_box;
        // Files of 200 bytes or more score 0.99, smaller ones 0.01.
        ModelLoad load = load_scanner_from_string(stump_model(0, 100.0f, 300.0f, 0.01, 0.99));
        ASSERT_TRUE(load.scanner) << load.error;
        // g_scanner takes ownership here; TearDown frees it with free_scanner.
        g_scanner = load.scanner.release();
        g_hwnd = create_main_window(GetModuleHandleW(nullptr));
        ASSERT_NE(g_hwnd, nullptr);
        // Every test starts in Solo mode, clicked as a user would.
        SendMessageW(g_radio_solo, BM_CLICK, 0, 0);
    }

    void TearDown() override {
        // The worker is stopped and joined before the window and scanner go. A global std::thread
        // still joinable at exit would call std::terminate.
        if (g_scan_thread.joinable()) {
            g_stop_requested = true;
            g_scan_thread.join();
        }
        DestroyWindow(g_hwnd);
        g_hwnd = nullptr;
        // A zero span runs the loop once without sleeping, draining messages left by
        // DestroyWindow.
        pump_for(std::chrono::milliseconds(0));
        free_scanner(g_scanner);
        g_scanner = nullptr;
        g_message_box_hook = nullptr;
    }

    // The do-while makes at least one pass, dispatching every pending message, even for a zero
    // span. Between passes it sleeps 5 ms.
    static void pump_for(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        do {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (span.count() > 0) Sleep(5);
        } while (std::chrono::steady_clock::now() < end);
    }

    // Runs the message loop until the scan's done message was handled.
    static bool wait_for_done() {
        // Gives up after 2000 passes of at least 10 ms each, some 20 seconds, and returns false if
        // g_scanning is still set.
        for (int i = 0; i < 2000 && g_scanning.load(); ++i) pump_for(std::chrono::milliseconds(10));
        return !g_scanning.load();
    }

    // SendMessageW returns only after the click's handler has run, so callers may check the
    // buttons at once.
    static void scan(const std::string& path) {
        set_window_text_utf8(g_path_edit, path);
        SendMessageW(g_hwnd, WM_COMMAND, MAKEWPARAM(IDC_BTN_SCAN, BN_CLICKED), 0);
    }

    static int rows() { return list_rows(); }

    static std::string cell(int row, int column) { return list_cell(row, column); }
};

std::string mz_text(size_t size) {
    std::vector<unsigned char> b = mz_file(size);
    return std::string(b.begin(), b.end());
}

// With the stump model, the 400-byte big.exe is MALICIOUS and the 80-byte small.dll is Benign.
// notes.txt is no PE file and gives Skip. Rows are sorted because the walk order is not fixed.
// Column 1 holds the name and column 2 the verdict.
TEST_F(ScanFlow, FolderScanFillsListCardsAndSummary) {
    TempDir dir;
    dir.write("big.exe", mz_text(400));
    dir.write("small.dll", mz_text(80));
    dir.write("notes.txt", std::string("just text"));

    scan(dir.str());
    EXPECT_FALSE(IsWindowEnabled(g_btn_scan));
    EXPECT_TRUE(IsWindowEnabled(g_btn_stop));
    ASSERT_TRUE(wait_for_done());

    ASSERT_EQ(rows(), 3);
    std::vector<std::string> words;
    for (int r = 0; r < 3; ++r) words.push_back(cell(r, 1) + "=" + cell(r, 2));
    std::sort(words.begin(), words.end());
    EXPECT_EQ(words, (std::vector<std::string>{"big.exe=MALICIOUS", "notes.txt=Skip", "small.dll=Benign"}));
    EXPECT_EQ(window_text_utf8(g_stat_scanned), "3");
    EXPECT_EQ(window_text_utf8(g_stat_pe), "2");
    EXPECT_EQ(window_text_utf8(g_stat_mal), "1");
    const std::string summary = "Done \xE2\x80\x94 2 PE, 1 malicious, 0 suspicious";
    EXPECT_EQ(window_text_utf8(g_status_file), summary);
    // A scan that finds something malicious also shows the summary in one box.
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].first, summary);
    EXPECT_TRUE(IsWindowEnabled(g_btn_scan));
    EXPECT_FALSE(IsWindowEnabled(g_btn_stop));
    EXPECT_TRUE(IsWindowEnabled(g_path_edit));
}

TEST_F(ScanFlow, SecondScanStartsFromAClearWindow) {
    TempDir dir;
    const std::string one = dir.write("one.exe", mz_text(80));
    dir.write("two.exe", mz_text(80));
    scan(dir.str());
    ASSERT_TRUE(wait_for_done());
    ASSERT_EQ(rows(), 2);
    // Both rows are benign, so the malicious filter hides them all.
    SendMessageW(g_hwnd, WM_COMMAND, MAKEWPARAM(IDC_FILTER_MALICIOUS, BN_CLICKED), 0);
    EXPECT_EQ(rows(), 0);

    // The new scan resets the filter to FILTER_ALL and clears the list, so its only row is
    // numbered 1. An all-clean result shows no box.
    scan(one);
    ASSERT_TRUE(wait_for_done());
    EXPECT_EQ(g_filter_mode, FILTER_ALL);
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 0), "1");
    EXPECT_EQ(window_text_utf8(g_stat_scanned), "1");
    EXPECT_EQ(window_text_utf8(g_status_file), "Done \xE2\x80\x94 1 PE scanned. All clean.");
    EXPECT_TRUE(g_boxes.empty());
}

// A missing target yields one row, marked ERROR, rather than an empty list.
TEST_F(ScanFlow, MissingTargetGivesOneErrorRow) {
    TempDir dir;
    scan(dir.file("nothing-here"));
    ASSERT_TRUE(wait_for_done());
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 2), "ERROR");
}

TEST_F(ScanFlow, NonAsciiNamesAreScanned) {
    TempDir dir;
    const std::string name = "caf\xC3\xA9-\xE6\x96\x87.exe";
    dir.write(name, mz_text(400));
    scan(dir.str());
    ASSERT_TRUE(wait_for_done());
    ASSERT_EQ(rows(), 1);
    // The UTF-8 name comes back unchanged in column 1.
    EXPECT_EQ(cell(0, 1), name);
    EXPECT_EQ(cell(0, 2), "MALICIOUS");
}

TEST_F(ScanFlow, StopEndsTheScanBetweenFiles) {
    TempDir dir;
    // 400 files keep the worker busy long enough for Stop to arrive mid-scan.
    for (int i = 0; i < 400; ++i) dir.write("f" + std::to_string(i) + ".exe", mz_text(80));
    scan(dir.str());
    SendMessageW(g_hwnd, WM_COMMAND, MAKEWPARAM(IDC_BTN_STOP, BN_CLICKED), 0);
    // Stop disables itself at once, before the worker has ended.
    EXPECT_FALSE(IsWindowEnabled(g_btn_stop));
    ASSERT_TRUE(wait_for_done());
    EXPECT_LT(rows(), 400);
    // The scanned counter must match the rows actually listed.
    EXPECT_EQ(std::to_string(rows()), window_text_utf8(g_stat_scanned));
    EXPECT_EQ(window_text_utf8(g_status_file).rfind("Stopped \xE2\x80\x94 ", 0), 0u);
}

// A Cascade scan where no API key is set: every malicious file is "SRV ERR",
// and the summary says why.
TEST_F(ScanFlow, CascadeWithoutAKeySaysWhyTheServerFailed) {
    // _putenv with "NAME=" removes the variable, so no key comes from the environment.
    _putenv("VELDRIN_API_KEY=");
    TempDir dir;
    dir.write("one.exe", mz_text(400));
    dir.write("two.exe", mz_text(400));
    SendMessageW(g_radio_cascade, BM_CLICK, 0, 0);
    scan(dir.str());
    ASSERT_TRUE(wait_for_done());
    ASSERT_EQ(rows(), 2);
    // Only row 0 is checked; both files are large enough to score malicious.
    EXPECT_EQ(cell(0, 2), "SRV ERR");
    const std::string want =
        "Done \xE2\x80\x94 2 PE, 2 malicious, 0 suspicious. Verdict server failed for 2 files: "
        "No API key configured (set VELDRIN_API_KEY or api_key in veldrin.ini).";
    // The summary adds the failed-file count and the reason the server could not be asked.
    EXPECT_EQ(window_text_utf8(g_status_file), want);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].first, want);
}

}  // namespace
