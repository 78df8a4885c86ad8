// Drives the real main window in-process: commands by id, hand-made results
// posted as the worker would, and the list, cards and status read back.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "server/server_client.h"
#include "ui/app_state.h"
#include "ui/result_view.h"
#include "ui/scan_launch.h"
#include "ui/win_text.h"
#include "ui/ui_test_util.h"

namespace {

// A reference to the one static vector behind recorded_boxes, so the boxes record_box stores are
// the ones the tests read; SetUp empties it before each test.
std::vector<std::pair<std::string, UINT>>& g_boxes = recorded_boxes();

// Each test gets a newly created main window and a reset result store, while class registration,
// brushes and the box hook are set up once for the whole suite.
class MainWindow : public ::testing::Test {
protected:
    // Common controls are initialised before any list view is created, and the class is registered
    // before create_main_window uses it. With record_box as the hook, every message box is
    // recorded and answered IDOK instead of blocking the test in a modal dialog.
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
        create_brushes();
        register_window_class(GetModuleHandleW(nullptr));
        g_message_box_hook = record_box;
    }

    void SetUp() override {
        g_boxes.clear();
        g_hwnd = create_main_window(GetModuleHandleW(nullptr));
        ASSERT_NE(g_hwnd, nullptr);
        // A fresh scan state, as an accepted Scan leaves it.
        std::lock_guard<std::mutex> lock(g_results_mutex);
        g_all_results.clear();
        g_row_index = 0;
        g_filter_mode = FILTER_ALL;
        g_files_scanned = g_pe_scanned = g_malicious_count = g_suspicious_count = 0;
        g_stop_requested = false;
    }

    // Destroying the window can leave messages queued for this thread. PeekMessageW removes them
    // without dispatching them, so none reach the next test's window.
    void TearDown() override {
        DestroyWindow(g_hwnd);
        g_hwnd = nullptr;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // The copy goes on the heap and its pointer travels in lParam, as the worker posts it; the
    // test keeps no pointer to it. SendMessageW runs the handler before returning, so the row and
    // cards are already updated when deliver returns.
    static void deliver(const ScanResult& r) {
        SendMessageW(g_hwnd, WM_SCAN_RESULT, 0, reinterpret_cast<LPARAM>(new ScanResult(r)));
    }

    static int rows() { return list_rows(); }

    static std::string cell(int row, int column) { return list_cell(row, column); }

    // MAKEWPARAM puts the control id in the low word and BN_CLICKED in the high word, the shape of
    // a button click; the control handle in lParam is left 0.
    static void command(int id) { SendMessageW(g_hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
};

// Score 0.12345 is expected to show as "0.1235", rounded to four places. The 64-character digest
// is expected to show as its first 16 characters followed by "...".
ScanResult benign(const std::string& path) {
    ScanResult r;
    r.path = path;
    r.is_pe = true;
    r.score = 0.12345;
    r.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    return r;
}

// Keeps benign's path, digest and is_pe flag, so it differs from benign only in the verdict and
// the score.
ScanResult malicious(const std::string& path) {
    ScanResult r = benign(path);
    r.malicious = true;
    r.score = 0.99;
    return r;
}

// Cases are listed from the highest priority down. Each result also carries the flags of the cases
// below it: err and srv are both malicious, yet they must give ERROR and SRV ERR. A default
// ScanResult is not a PE file, so it gives Skip.
TEST(ResultView, VerdictWordFirstMatchWins) {
    struct Case {
        const char* name;
        ScanResult r;
        const char* word;
    };
    ScanResult err = malicious("a");
    err.has_error = true;
    ScanResult srv = malicious("a");
    srv.server_queried = true;
    srv.server_error = "HTTP 500";
    ScanResult skip;
    skip.path = "a";
    ScanResult sus = benign("a");
    sus.suspicious = true;
    const Case cases[] = {
        {"error beats everything", err, "ERROR"},
        {"server failure", srv, "SRV ERR"},
        {"not a PE file", skip, "Skip"},
        {"malicious", malicious("a"), "MALICIOUS"},
        {"suspicious", sus, "SUSPICIOUS"},
        {"benign", benign("a"), "Benign"},
    };
    for (const Case& c : cases) EXPECT_STREQ(verdict_word(c.r), c.word) << c.name;
}

// 95 characters pass unchanged. At 96 characters the text becomes "..." plus the last 92, which is
// 95 again, so the end of a path stays visible.
TEST(ResultView, StatusTextKeepsTheEndOfLongPaths) {
    const std::string p95(95, 'a');
    EXPECT_EQ(status_file_text(p95), p95);
    const std::string p96 = "b" + std::string(95, 'a');
    EXPECT_EQ(status_file_text(p96), "..." + std::string(92, 'a'));
    // A multi-byte character is one character and is never split.
    std::string wide;
    // 100 two-byte characters make 200 bytes. Cutting by characters keeps 92 whole ones (184
    // bytes) after the 3-byte "...", which gives 187.
    for (int i = 0; i < 100; ++i) wide += "\xC3\xA4";
    const std::string shown = status_file_text(wide);
    EXPECT_EQ(shown.size(), 3u + 92u * 2u);
}

// The malicious part is left out when its count is 0, but the suspicious part is not. Only an
// all-zero run gets the closing sentence, and its wording depends on whether the scan was stopped.
TEST(ResultView, SummaryTexts) {
    const struct {
        int pe, malicious, suspicious;
        bool stopped;
        const char* text;
    } cases[] = {
        {3, 1, 2, false, "Done \xE2\x80\x94 3 PE, 1 malicious, 2 suspicious"},
        {3, 0, 2, false, "Done \xE2\x80\x94 3 PE, 2 suspicious"},
        {0, 0, 0, false, "Done \xE2\x80\x94 0 PE scanned. All clean."},
        // A stopped scan never calls the folder clean.
        {3, 1, 2, true, "Stopped \xE2\x80\x94 3 PE, 1 malicious, 2 suspicious"},
        {3, 0, 2, true, "Stopped \xE2\x80\x94 3 PE, 2 suspicious"},
        {0, 0, 0, true, "Stopped \xE2\x80\x94 0 PE scanned. No threats found before the stop."},
    };
    for (const auto& c : cases) EXPECT_EQ(summary_text(c.pe, c.malicious, c.suspicious, c.stopped), c.text);
}

// A result whose verdict request was sent; an empty error means it was answered.
ScanResult with_server(const char* error) {
    ScanResult r;
    r.server_queried = true;
    r.server_error = error;
    return r;
}

// Only results with server_queried set count, so not_asked's text is ignored. The reason comes
// from the first failing result in order. With 1 failure the text says "file", and a reason that
// already ends in a full stop gets no second one.
TEST(ResultView, ServerFailureTextNamesTheCountAndTheFirstReason) {
    ScanResult not_asked;
    not_asked.server_error = "never shown: the server was not asked";
    const struct {
        const char* name;
        std::vector<ScanResult> results;
        const char* text;
    } cases[] = {
        {"no results", {}, ""},
        {"every request answered", {with_server(""), not_asked}, ""},
        {"two failures, the first one's reason",
         {with_server(""), with_server("No API key configured"), with_server("Server returned HTTP 500")},
         "Verdict server failed for 2 files: No API key configured."},
        {"one failure, one file; a reason ending in a full stop keeps one",
         {with_server("Gone.")},
         "Verdict server failed for 1 file: Gone."},
        // Stop is no failure of the server: the summary already says why.
        {"only requests cut short by Stop", {with_server(SERVER_REQUEST_STOPPED)}, ""},
        {"a request cut short by Stop is neither counted nor the reason",
         {with_server(SERVER_REQUEST_STOPPED), with_server("Server returned HTTP 500"), with_server("Gone")},
         "Verdict server failed for 2 files: Server returned HTTP 500."},
    };
    for (const auto& c : cases) EXPECT_EQ(server_failure_text(c.results), c.text) << c.name;
}

// The failure sentence follows a single space. A summary that does not end in a full stop gets one
// first. When there is no failure text, the summary is returned unchanged.
TEST(ResultView, SummaryTakesTheServerFailureSentenceAfterAFullStop) {
    const std::string clean = "Done \xE2\x80\x94 2 PE scanned. All clean.";
    const std::string threats = "Done \xE2\x80\x94 1 PE, 1 malicious, 0 suspicious";
    const std::vector<ScanResult> failed = {with_server("Server returned HTTP 500")};
    const struct {
        const char* name;
        std::string summary;
        std::vector<ScanResult> results;
        std::string text;
    } cases[] = {
        {"a summary ending in a full stop takes a space", clean, failed,
         "Done \xE2\x80\x94 2 PE scanned. All clean. Verdict server failed for 1 file: Server returned HTTP 500."},
        {"a threat summary has no full stop and takes one", threats, failed,
         "Done \xE2\x80\x94 1 PE, 1 malicious, 0 suspicious. Verdict server failed for 1 file: Server returned "
         "HTTP 500."},
        {"every request answered leaves it as it is", threats, {with_server("")}, threats},
        {"no results leave it as it is", clean, {}, clean},
        {"a request cut short by Stop leaves it as it is", threats, {with_server(SERVER_REQUEST_STOPPED)}, threats},
    };
    for (const auto& c : cases) EXPECT_EQ(summary_with_server_failures(c.summary, c.results), c.text) << c.name;
}

// The name column keeps what follows the last separator, whether "\" or "/"; a name with no
// separator is shown whole. err has is_pe and a digest from benign, yet its row shows "-" for the
// score and the hash, because has_error is set.
TEST_F(MainWindow, RowsShowVerdictScoreAndHash) {
    ScanResult skip;
    skip.path = "C:\\files\\notes.txt";
    ScanResult err = benign("C:/x/broken.exe");
    err.has_error = true;
    err.score = -1.0;
    err.error_message = "Prediction failed";
    deliver(benign("C:\\dir\\good.exe"));
    deliver(malicious("plain.exe"));
    deliver(skip);
    deliver(err);

    ASSERT_EQ(rows(), 4);
    const std::vector<std::vector<std::string>> want = {
        {"1", "good.exe", "Benign", "0.1235", "0123456789abcdef..."},
        {"2", "plain.exe", "MALICIOUS", "0.9900", "0123456789abcdef..."},
        {"3", "notes.txt", "Skip", "-", "-"},
        {"4", "broken.exe", "ERROR", "-", "-"},
    };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(cell(r, c), want[static_cast<size_t>(r)][static_cast<size_t>(c)]) << "row " << r << " column " << c;

    // Cards: 4 scanned. 3 are PE, because only skip is not. 1 is malicious, because err comes from
    // benign and never had malicious set.
    EXPECT_EQ(window_text_utf8(g_stat_scanned), "4");
    EXPECT_EQ(window_text_utf8(g_stat_pe), "3");
    EXPECT_EQ(window_text_utf8(g_stat_mal), "1");
    EXPECT_EQ(window_text_utf8(g_stat_sus), "0");
}

// The path passes to UTF-16 and back through wide_to_utf8. The name must return byte for byte,
// with none of its characters cut or replaced.
TEST_F(MainWindow, NonAsciiNamesAreShownWhole) {
    deliver(benign("C:\\d\xC3\xA4ta\\\xE6\x96\x87\xE4\xBB\xB6.exe"));
    EXPECT_EQ(cell(0, 1), "\xE6\x96\x87\xE4\xBB\xB6.exe");
}

// Results 4 and 17 are malicious. Under the malicious filter they are numbered 1 and 2, not 4 and
// 17. Later results pass through the active filter as they arrive but are counted either way,
// which is why the scanned card shows 32.
TEST_F(MainWindow, FiltersRenumberRowsAndApplyToNewResults) {
    for (int i = 1; i <= 30; ++i) deliver(i == 4 || i == 17 ? malicious("m.exe") : benign("b.exe"));
    ASSERT_EQ(rows(), 30);

    command(IDC_FILTER_MALICIOUS);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(0, 0), "1");
    EXPECT_EQ(cell(1, 0), "2");

    deliver(benign("late-benign.exe"));  // counted and stored, but no row
    deliver(malicious("late.exe"));
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(cell(2, 0), "3");
    EXPECT_EQ(cell(2, 1), "late.exe");
    EXPECT_EQ(window_text_utf8(g_stat_scanned), "32");

    command(IDC_FILTER_SUSPICIOUS);
    EXPECT_EQ(rows(), 0);
    // Going back to All rebuilds every stored row in arrival order, so the last delivered result
    // is row 32 with number 32.
    command(IDC_FILTER_ALL);
    ASSERT_EQ(rows(), 32);
    EXPECT_EQ(cell(31, 0), "32");
    EXPECT_EQ(cell(31, 1), "late.exe");
}

// A malicious result whose server request failed shows SRV ERR and no score, yet it stays under
// Threats. The benign result is left out, and delivery order is kept.
TEST_F(MainWindow, ThreatsFilterCountsServerFailuresAsMalicious) {
    ScanResult srv = malicious("srv.exe");
    srv.server_queried = true;
    srv.server_error = "Connection refused";
    ScanResult sus = benign("sus.exe");
    sus.suspicious = true;
    deliver(benign("b.exe"));
    deliver(srv);
    deliver(sus);
    command(IDC_FILTER_THREATS);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(0, 2), "SRV ERR");
    EXPECT_EQ(cell(0, 3), "-");
    EXPECT_EQ(cell(1, 2), "SUSPICIOUS");
}

// RGB(1, 2, 3) marks the fields the handler did not write. The benign row must leave both of them
// alone, and the skip and error rows only colour the text. dwItemSpec is the row index, and under
// FILTER_ALL that matches the delivery order.
TEST_F(MainWindow, RowColoursFollowTheVerdictWord) {
    ScanResult skip;
    skip.path = "s.txt";
    ScanResult err;
    err.path = "e";
    err.has_error = true;
    ScanResult sus = benign("s.exe");
    sus.suspicious = true;
    deliver(malicious("m.exe"));
    deliver(sus);
    deliver(skip);
    deliver(err);
    deliver(benign("b.exe"));

    struct Want {
        COLORREF text;
        COLORREF background;
    };
    const COLORREF untouched = RGB(1, 2, 3);
    const Want want[] = {
        {RGB(255, 255, 255), RGB(200, 40, 40)},
        {RGB(30, 30, 30), RGB(255, 210, 80)},
        {RGB(180, 180, 180), untouched},
        {RGB(200, 100, 100), untouched},
        {untouched, untouched},
    };
    NMLVCUSTOMDRAW cd = {};
    cd.nmcd.hdr.hwndFrom = g_listview;
    cd.nmcd.hdr.idFrom = IDC_LISTVIEW;
    cd.nmcd.hdr.code = NM_CUSTOMDRAW;
    cd.nmcd.dwDrawStage = CDDS_PREPAINT;
    // The prepaint stage must ask for CDRF_NOTIFYITEMDRAW. Without it the list view would send no
    // item-stage notifications, and no row would be coloured.
    EXPECT_EQ(SendMessageW(g_hwnd, WM_NOTIFY, IDC_LISTVIEW, reinterpret_cast<LPARAM>(&cd)), CDRF_NOTIFYITEMDRAW);
    for (int row = 0; row < 5; ++row) {
        cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
        cd.clrText = untouched;
        cd.clrTextBk = untouched;
        EXPECT_EQ(SendMessageW(g_hwnd, WM_NOTIFY, IDC_LISTVIEW, reinterpret_cast<LPARAM>(&cd)), CDRF_NEWFONT);
        EXPECT_EQ(cd.clrText, want[row].text) << "row " << row;
        EXPECT_EQ(cd.clrTextBk, want[row].background) << "row " << row;
    }
}

// Each card's value and label share one text colour and one brush. The handler returns the brush,
// sets the text colour on the given DC and makes the text background transparent.
TEST_F(MainWindow, CardColoursAndBrushes) {
    HDC dc = GetDC(g_hwnd);
    struct Case {
        HWND control;
        COLORREF text;
        HBRUSH brush;
    };
    const Case cases[] = {
        {g_stat_scanned, RGB(60, 140, 60), g_scan_brush}, {g_stat_scanned_lbl, RGB(60, 140, 60), g_scan_brush},
        {g_stat_pe, RGB(40, 100, 180), g_pe_brush},       {g_stat_mal_lbl, RGB(200, 40, 40), g_mal_brush},
        {g_stat_sus, RGB(180, 130, 0), g_sus_brush},      {g_status_file, RGB(140, 140, 140), g_bg_brush},
        {g_path_edit, RGB(50, 50, 50), g_bg_brush},
    };
    for (const Case& c : cases) {
        const LRESULT brush = SendMessageW(g_hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                           reinterpret_cast<LPARAM>(c.control));
        EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), c.brush);
        EXPECT_EQ(GetTextColor(dc), c.text);
        EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    }
    ReleaseDC(g_hwnd, dc);
}

// g_current_file is written under g_status_mutex. Delivering a result refreshes the status line
// from it: the 103-character path is expected to show as "..." followed by its last 92 characters.
TEST_F(MainWindow, StatusLineShowsTheCurrentFileShortened) {
    {
        std::lock_guard<std::mutex> lock(g_status_mutex);
        g_current_file = "C:\\" + std::string(100, 'z');
    }
    deliver(benign("x.exe"));
    EXPECT_EQ(window_text_utf8(g_status_file), "..." + std::string(92, 'z'));
}

// An empty path gets exactly one warning box. No scan starts, so g_scanning stays false and the
// Scan button stays enabled.
TEST_F(MainWindow, EmptyPathIsRefusedWithAWarning) {
    SetWindowTextW(g_path_edit, L"");
    command(IDC_BTN_SCAN);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].first, "Select a file or folder.");
    EXPECT_EQ(g_boxes[0].second, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_FALSE(g_scanning.load());
    EXPECT_TRUE(IsWindowEnabled(g_btn_scan));
}

// g_scanning is set first, as it is while a scan runs, and WM_SCAN_DONE clears it. Results are not
// reset between the two done messages, so the second summary counts 2 PE. A box appears only when
// there are threats, and it repeats the status text.
TEST_F(MainWindow, DoneShowsSummaryAndWarnsOnlyWithThreats) {
    g_scanning = true;
    deliver(benign("a.exe"));
    SendMessageW(g_hwnd, WM_SCAN_DONE, 0, 0);
    EXPECT_EQ(window_text_utf8(g_status_file), "Done \xE2\x80\x94 1 PE scanned. All clean.");
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_FALSE(g_scanning.load());

    deliver(malicious("b.exe"));
    SendMessageW(g_hwnd, WM_SCAN_DONE, 0, 0);
    const std::string want = "Done \xE2\x80\x94 2 PE, 1 malicious, 0 suspicious";
    EXPECT_EQ(window_text_utf8(g_status_file), want);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].first, want);
}

// g_stop_requested selects the Stopped wording. A stopped scan with no threats shows no box. Every
// later done message in this test has a malicious result stored, so each adds a box, and
// g_boxes[1] holds the last one.
TEST_F(MainWindow, StoppedScanSaysSoAndFailedRequestsSayWhy) {
    g_scanning = true;
    deliver(benign("a.exe"));
    g_stop_requested = true;
    SendMessageW(g_hwnd, WM_SCAN_DONE, 0, 0);
    EXPECT_EQ(window_text_utf8(g_status_file),
              "Stopped \xE2\x80\x94 1 PE scanned. No threats found before the stop.");
    EXPECT_TRUE(g_boxes.empty());

    // The request Stop cut short is not the server's failure.
    ScanResult cut_short = malicious("b.exe");
    cut_short.server_queried = true;
    cut_short.server_error = SERVER_REQUEST_STOPPED;
    deliver(cut_short);
    SendMessageW(g_hwnd, WM_SCAN_DONE, 0, 0);
    EXPECT_EQ(window_text_utf8(g_status_file), "Stopped \xE2\x80\x94 2 PE, 1 malicious, 0 suspicious");

    ScanResult failed = malicious("c.exe");
    failed.server_queried = true;
    failed.server_error = "HTTP request failed: Couldn't connect to server";
    deliver(failed);
    SendMessageW(g_hwnd, WM_SCAN_DONE, 0, 0);
    const std::string want =
        "Stopped \xE2\x80\x94 3 PE, 2 malicious, 0 suspicious. Verdict server failed for 1 file: "
        "HTTP request failed: Couldn't connect to server.";
    EXPECT_EQ(window_text_utf8(g_status_file), want);
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[1].first, want);
}

// A typed path of 2003 characters must come back whole through set_window_text_utf8 and
// window_text_utf8.
TEST_F(MainWindow, LongTypedPathIsNotCut) {
    const std::string long_path = "C:\\" + std::string(2000, 'p');
    set_window_text_utf8(g_path_edit, long_path);
    EXPECT_EQ(window_text_utf8(g_path_edit), long_path);
}

}  // namespace
