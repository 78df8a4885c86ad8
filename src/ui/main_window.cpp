/*
 * Builds the main window's controls and drives a scan from the UI thread. A scan button click
 * resets the list, the counters and the flags, then starts the worker through start_scan_thread.
 * The worker posts WM_SCAN_RESULT with a heap ScanResult that WndProc takes ownership of, and
 * WM_SCAN_DONE when it ends. on_scan_result keeps a copy in g_all_results under g_results_mutex,
 * bumps the counters and adds a row when the active filter passes it. on_scan_done re-enables
 * input and shows the summary, which adds server failures read under the same mutex.
 */
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "app_state.h"
#include "result_view.h"
#include "scan_launch.h"
#include "win_text.h"

HWND g_hwnd = nullptr;
HWND g_path_edit = nullptr, g_radio_cascade = nullptr, g_radio_solo = nullptr;
HWND g_btn_scan = nullptr, g_btn_stop = nullptr;
HWND g_stat_scanned = nullptr, g_stat_scanned_lbl = nullptr, g_stat_pe = nullptr, g_stat_pe_lbl = nullptr;
HWND g_stat_mal = nullptr, g_stat_mal_lbl = nullptr, g_stat_sus = nullptr, g_stat_sus_lbl = nullptr;
HWND g_listview = nullptr, g_status_file = nullptr;

HFONT g_font = nullptr, g_font_bold = nullptr, g_font_small = nullptr, g_font_stat = nullptr;

int g_files_scanned = 0, g_pe_scanned = 0, g_malicious_count = 0, g_suspicious_count = 0;
std::atomic<bool> g_scanning{false};
int g_row_index = 0;
int g_filter_mode = FILTER_ALL;

MessageBoxHook g_message_box_hook = nullptr;

// With no hook, the UTF-8 text is widened for MessageBoxW under the program's title.
int show_message_box(HWND owner, const std::string& text, UINT flags) {
    if (g_message_box_hook) return g_message_box_hook(owner, text, flags);
    return MessageBoxW(owner, utf8_to_wide(text).c_str(), L"Veldrin", flags);
}

namespace {

// Longest path the pickers hand back: the extended-length limit of Windows.
constexpr DWORD PICKER_PATH_CHARS = 32768;
// Scrolling only every tenth clean row keeps long scans from jittering.
constexpr int SCROLL_EVERY_ROWS = 10;

// A negative height asks GDI for that character height in logical units; a weight of 400 is
// normal, 600 semibold and 700 bold.
HFONT make_font(int height, int weight) {
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

// One child control per row. font points at a global font handle read when the control is created;
// keep, when not null, receives the HWND for controls the code needs later.
struct ControlSpec {
    const wchar_t* cls;
    const wchar_t* text;
    int x, y, w, h;
    int id;
    DWORD style;
    DWORD ex_style;
    HFONT* font;
    HWND* keep;
};

void create_controls(HWND hwnd) {
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE));
    // Created here because the table below dereferences these handles, and WM_DESTROY deletes
    // them.
    g_font = make_font(-14, 400);
    g_font_bold = make_font(-14, 600);
    g_font_small = make_font(-12, 400);
    g_font_stat = make_font(-22, 700);

    // Fixed pixel positions in the client area. WS_GROUP on Cascade starts the radio group that
    // Solo joins. Stop starts disabled. The four stat tiles sit 203 px apart, with each number
    // above its label.
    const ControlSpec controls[] = {
        {L"STATIC", L"Scan Target", 15, 16, 85, 18, 0, 0, 0, &g_font, nullptr},
        {L"EDIT", L"", 103, 12, 570, 26, IDC_PATH_EDIT, ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, &g_font, &g_path_edit},
        {L"BUTTON", L"File", 678, 12, 60, 26, IDC_BTN_FILE, 0, 0, &g_font, nullptr},
        {L"BUTTON", L"Folder", 742, 12, 65, 26, IDC_BTN_FOLDER, 0, 0, &g_font, nullptr},
        {L"BUTTON", L"Cascade", 15, 50, 80, 22, IDC_RADIO_CASCADE, BS_AUTORADIOBUTTON | WS_GROUP, 0, &g_font,
         &g_radio_cascade},
        {L"BUTTON", L"Solo", 100, 50, 60, 22, IDC_RADIO_SOLO, BS_AUTORADIOBUTTON, 0, &g_font, &g_radio_solo},
        {L"BUTTON", L"  Scan  ", 678, 48, 70, 28, IDC_BTN_SCAN, 0, 0, &g_font_bold, &g_btn_scan},
        {L"BUTTON", L"Stop", 752, 48, 55, 28, IDC_BTN_STOP, WS_DISABLED, 0, &g_font, &g_btn_stop},
        {L"STATIC", L"0", 19, 92, 185, 24, IDC_STAT_SCANNED, SS_CENTER, 0, &g_font_stat, &g_stat_scanned},
        {L"STATIC", L"Scanned", 19, 116, 185, 16, IDC_STAT_SCANNED_LBL, SS_CENTER, 0, &g_font_small,
         &g_stat_scanned_lbl},
        {L"STATIC", L"0", 222, 92, 185, 24, IDC_STAT_PE, SS_CENTER, 0, &g_font_stat, &g_stat_pe},
        {L"STATIC", L"PE Files", 222, 116, 185, 16, IDC_STAT_PE_LBL, SS_CENTER, 0, &g_font_small, &g_stat_pe_lbl},
        {L"STATIC", L"0", 425, 92, 185, 24, IDC_STAT_MAL, SS_CENTER, 0, &g_font_stat, &g_stat_mal},
        {L"STATIC", L"Malicious", 425, 116, 185, 16, IDC_STAT_MAL_LBL, SS_CENTER, 0, &g_font_small,
         &g_stat_mal_lbl},
        {L"STATIC", L"0", 628, 92, 185, 24, IDC_STAT_SUS, SS_CENTER, 0, &g_font_stat, &g_stat_sus},
        {L"STATIC", L"Suspicious", 628, 116, 185, 16, IDC_STAT_SUS_LBL, SS_CENTER, 0, &g_font_small,
         &g_stat_sus_lbl},
        {L"BUTTON", L"All", 15, 146, 50, 22, IDC_FILTER_ALL, 0, 0, &g_font_small, nullptr},
        {L"BUTTON", L"Threats", 70, 146, 65, 22, IDC_FILTER_THREATS, 0, 0, &g_font_small, nullptr},
        {L"BUTTON", L"Malicious", 140, 146, 78, 22, IDC_FILTER_MALICIOUS, 0, 0, &g_font_small, nullptr},
        {L"BUTTON", L"Suspicious", 223, 146, 82, 22, IDC_FILTER_SUSPICIOUS, 0, 0, &g_font_small, nullptr},
        {WC_LISTVIEWW, L"", 15, 174, 792, 426, IDC_LISTVIEW, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
         WS_EX_CLIENTEDGE, &g_font, &g_listview},
        {L"STATIC", L"Ready", 15, 606, 792, 18, IDC_STATUS_FILE, SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS, 0,
         &g_font_small, &g_status_file},
    };

    for (const ControlSpec& c : controls) {
        HWND h = CreateWindowExW(c.ex_style, c.cls, c.text, WS_CHILD | WS_VISIBLE | c.style, c.x, c.y, c.w, c.h, hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), inst, nullptr);
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(*c.font), TRUE);
        if (c.keep) *c.keep = h;
        // Cascade starts checked, so start_scan picks MODE_CASCADE unless Solo has been chosen.
        if (c.id == IDC_RADIO_CASCADE) SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
        if (c.id == IDC_LISTVIEW) {
            SendMessageW(h, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                         LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
            // Comes after g_listview is stored at the keep step above, since it works on that
            // list.
            insert_listview_columns();
        }
    }
}

void pick_file() {
    // The zero-filled buffer starts as an empty string, so the dialog proposes no name. The filter
    // holds pairs of a description and a pattern, ending in a double NUL. OFN_NOCHANGEDIR leaves
    // the process's current directory as it was. A cancel leaves the edit box untouched.
    std::vector<wchar_t> buf(PICKER_PATH_CHARS, L'\0');
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = g_hwnd;
    ofn.lpstrFilter = L"PE Files\0*.exe;*.dll;*.sys\0All Files\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buf.data();
    ofn.nMaxFile = PICKER_PATH_CHARS;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    if (GetOpenFileNameW(&ofn)) SetWindowTextW(g_path_edit, buf.data());
}

void pick_folder() {
    BROWSEINFOW bi = {};
    bi.hwndOwner = g_hwnd;
    bi.lpszTitle = L"Select folder to scan";
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    // The new-style dialog relies on the OleInitialize in run_app. BIF_RETURNONLYFSDIRS accepts
    // file system folders only.
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
    if (!pidl) return;
    std::vector<wchar_t> buf(PICKER_PATH_CHARS, L'\0');
    if (SHGetPathFromIDListEx(pidl, buf.data(), PICKER_PATH_CHARS, GPFIDL_DEFAULT)) SetWindowTextW(g_path_edit, buf.data());
    // Freed whether or not the path conversion succeeded.
    CoTaskMemFree(pidl);
}

void set_counter(HWND h, int value) {
    wchar_t buf[32];
    // 32 characters hold any int, which needs at most 11 with its sign.
    std::swprintf(buf, 32, L"%d", value);
    SetWindowTextW(h, buf);
}

void start_scan() {
    // Ignores a click while a scan is running.
    if (g_scanning.load()) return;
    const std::string path = window_text_utf8(g_path_edit);
    if (path.empty()) {
        show_message_box(g_hwnd, "Select a file or folder.", MB_ICONWARNING);
        return;
    }
    // Solo checked gives MODE_SOLO; any other state gives cascade.
    const int mode = SendMessageW(g_radio_solo, BM_GETCHECK, 0, 0) == BST_CHECKED ? MODE_SOLO : MODE_CASCADE;

    SendMessageW(g_listview, LVM_DELETEALLITEMS, 0, 0);
    g_row_index = 0;
    g_filter_mode = FILTER_ALL;
    {
        std::lock_guard<std::mutex> lock(g_results_mutex);
        // Cleared under the mutex that on_scan_result and on_scan_done also take.
        g_all_results.clear();
    }
    g_files_scanned = g_pe_scanned = g_malicious_count = g_suspicious_count = 0;
    // Cleared before the worker starts, so an earlier Stop cannot end the new scan.
    g_stop_requested.exchange(false);
    g_scanning.exchange(true);
    for (HWND h : {g_stat_scanned, g_stat_pe, g_stat_mal, g_stat_sus}) SetWindowTextW(h, L"0");
    SetWindowTextW(g_status_file, L"Scanning...");
    EnableWindow(g_btn_scan, FALSE);
    EnableWindow(g_btn_stop, TRUE);
    EnableWindow(g_path_edit, FALSE);
    // The previous worker has already reported done, but assigning to a joinable std::thread calls
    // std::terminate, so it is joined first.
    if (g_scan_thread.joinable()) g_scan_thread.join();
    g_scan_thread = start_scan_thread(path, mode);
}

void stop_scan() {
    // Only asks the worker to stop; the buttons come back in on_scan_done when WM_SCAN_DONE
    // arrives. Disabling Stop prevents a second request.
    g_stop_requested.exchange(true);
    EnableWindow(g_btn_stop, FALSE);
    SetWindowTextW(g_status_file, L"Stopping...");
}

void on_scan_result(std::unique_ptr<ScanResult> r) {
    // Counters include results that the active filter hides.
    ++g_files_scanned;
    if (r->is_pe) ++g_pe_scanned;
    if (r->malicious) ++g_malicious_count;
    if (r->suspicious) ++g_suspicious_count;
    {
        std::lock_guard<std::mutex> lock(g_results_mutex);
        // The list keeps a copy; the posted object is freed when r goes out of scope.
        g_all_results.push_back(*r);
    }
    if (passes_filter(*r, g_filter_mode)) {
        // g_row_index counts visible rows only, and g_row_index - 1 is the zero-based index of the
        // row just added.
        ++g_row_index;
        insert_listview_row(g_row_index, *r);
        // Scrolls on rows 10, 20, 30 and so on, and on any malicious or suspicious row.
        if (g_row_index % SCROLL_EVERY_ROWS == 0 || r->malicious || r->suspicious)
            SendMessageW(g_listview, LVM_ENSUREVISIBLE, static_cast<WPARAM>(g_row_index - 1), FALSE);
    }
    set_counter(g_stat_scanned, g_files_scanned);
    set_counter(g_stat_pe, g_pe_scanned);
    set_counter(g_stat_mal, g_malicious_count);
    set_counter(g_stat_sus, g_suspicious_count);
    {
        std::lock_guard<std::mutex> lock(g_status_mutex);
        // g_current_file is read under g_status_mutex; an empty name leaves the status line as it
        // is.
        if (!g_current_file.empty()) set_window_text_utf8(g_status_file, status_file_text(g_current_file));
    }
}

void on_scan_done() {
    g_scanning.exchange(false);
    EnableWindow(g_btn_scan, TRUE);
    EnableWindow(g_btn_stop, FALSE);
    EnableWindow(g_path_edit, TRUE);
    // Stop is the only way the flag is set while the window lives, and it is
    // cleared when a scan starts.
    const bool stopped = g_stop_requested.load();
    // stopped tells the summary text whether the scan ended early.
    std::string summary = summary_text(g_pe_scanned, g_malicious_count, g_suspicious_count, stopped);
    {
        std::lock_guard<std::mutex> lock(g_results_mutex);
        summary = summary_with_server_failures(summary, g_all_results);
    }
    set_window_text_utf8(g_status_file, summary);
    // A message box appears only when something was found malicious; otherwise the summary shows
    // in the status line alone.
    if (g_malicious_count > 0) show_message_box(g_hwnd, summary, MB_ICONWARNING);
}

struct StaticColour {
    HWND* first;
    HWND* second;
    COLORREF text;
    HBRUSH* brush;
};

// Answers WM_CTLCOLORSTATIC. Each counter shares its colour and brush with its label, and the
// status line is grey on the window background. The returned brush paints the control's
// background, and TRANSPARENT keeps text from drawing its own. The brushes belong to app.cpp and
// are not deleted here.
LRESULT static_colour(HDC hdc, HWND control) {
    const StaticColour table[] = {
        {&g_stat_scanned, &g_stat_scanned_lbl, RGB(60, 140, 60), &g_scan_brush},
        {&g_stat_pe, &g_stat_pe_lbl, RGB(40, 100, 180), &g_pe_brush},
        {&g_stat_mal, &g_stat_mal_lbl, RGB(200, 40, 40), &g_mal_brush},
        {&g_stat_sus, &g_stat_sus_lbl, RGB(180, 130, 0), &g_sus_brush},
        {&g_status_file, &g_status_file, RGB(140, 140, 140), &g_bg_brush},
    };
    SetBkMode(hdc, TRANSPARENT);
    for (const StaticColour& c : table) {
        if (control == *c.first || control == *c.second) {
            SetTextColor(hdc, c.text);
            return reinterpret_cast<LRESULT>(*c.brush);
        }
    }
    // Other static controls, such as the Scan Target label, get dark grey text on the window
    // background.
    SetTextColor(hdc, RGB(50, 50, 50));
    return reinterpret_cast<LRESULT>(g_bg_brush);
}

void on_command(int id) {
    // The id is LOWORD of wparam. Radios and edit notifications fall to default and are ignored;
    // the auto radio buttons keep their own check state.
    switch (id) {
        case IDC_BTN_FILE: pick_file(); break;
        case IDC_BTN_FOLDER: pick_folder(); break;
        case IDC_BTN_SCAN: start_scan(); break;
        case IDC_BTN_STOP: stop_scan(); break;
        case IDC_FILTER_ALL: apply_filter(FILTER_ALL); break;
        case IDC_FILTER_THREATS: apply_filter(FILTER_THREATS); break;
        case IDC_FILTER_MALICIOUS: apply_filter(FILTER_MALICIOUS); break;
        case IDC_FILTER_SUSPICIOUS: apply_filter(FILTER_SUSPICIOUS); break;
        default: break;
    }
}

}  // namespace

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_CREATE:
            create_controls(hwnd);
            return 0;
        case WM_COMMAND:
            on_command(LOWORD(wparam));
            return 0;
        case WM_SCAN_RESULT:
            // lparam is a heap ScanResult whose ownership passes to the window; the unique_ptr
            // deletes it after on_scan_result returns.
            on_scan_result(std::unique_ptr<ScanResult>(reinterpret_cast<ScanResult*>(lparam)));
            return 0;
        case WM_SCAN_DONE:
            on_scan_done();
            return 0;
        case WM_CTLCOLORSTATIC:
            return static_colour(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
        case WM_NOTIFY: {
            const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lparam);
            // Only the result list's custom-draw is handled here; all other notifications go to
            // DefWindowProcW.
            if (hdr->idFrom == IDC_LISTVIEW && hdr->code == NM_CUSTOMDRAW) return handle_list_custom_draw(lparam);
            break;
        }
        case WM_DESTROY:
            // Each font is nulled after deletion so that none is deleted twice.
            for (HFONT* f : {&g_font, &g_font_bold, &g_font_small, &g_font_stat}) {
                if (*f) DeleteObject(*f);
                *f = nullptr;
            }
            // Posts exit code 0, which ends run_app's message loop.
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}
