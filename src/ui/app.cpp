// libcurl brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>

#include "app.h"

#include <commctrl.h>
#include <ole2.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "app_state.h"
#include "scan_launch.h"

// Scan worker thread; it is joined before a new one is assigned and at shutdown.
std::thread g_scan_thread;
// Results of the current scan; the window code reads and writes them under g_results_mutex.
std::vector<ScanResult> g_all_results;
std::mutex g_results_mutex;

HBRUSH g_bg_brush = nullptr, g_mal_brush = nullptr, g_sus_brush = nullptr, g_pe_brush = nullptr,
       g_scan_brush = nullptr;

namespace {

constexpr int WINDOW_WIDTH = 850;
constexpr int WINDOW_HEIGHT = 660;
const wchar_t* const WINDOW_CLASS = L"VeldrinGUI";

}  // namespace

// Must run before register_window_class, which makes g_bg_brush the class background; run_app
// keeps this order.
void create_brushes() {
    g_bg_brush = CreateSolidBrush(RGB(245, 246, 250));
    g_mal_brush = CreateSolidBrush(RGB(255, 235, 235));
    g_sus_brush = CreateSolidBrush(RGB(255, 248, 230));
    g_pe_brush = CreateSolidBrush(RGB(235, 245, 255));
    g_scan_brush = CreateSolidBrush(RGB(240, 255, 240));
}

// Each handle is nulled after deletion, so a second call deletes nothing.
void delete_brushes() {
    for (HBRUSH* b : {&g_bg_brush, &g_mal_brush, &g_sus_brush, &g_pe_brush, &g_scan_brush}) {
        if (*b) DeleteObject(*b);
        *b = nullptr;
    }
}

bool register_window_class(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_SHIELD));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = g_bg_brush;
    wc.lpszClassName = WINDOW_CLASS;
    return RegisterClassExW(&wc) != 0;
}

HWND create_main_window(HINSTANCE instance) {
    // Centres the window on the primary screen: at 1920 by 1080 it gives x = 535 and y = 210.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - WINDOW_WIDTH) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - WINDOW_HEIGHT) / 2;
    // No resize border or maximise box, so the fixed pixel layout of create_controls never
    // stretches.
    return CreateWindowExW(0, WINDOW_CLASS, L"Veldrin", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, x, y, WINDOW_WIDTH,
                           WINDOW_HEIGHT, nullptr, nullptr, instance, nullptr);
}

bool load_model(const EmbeddedModel& model) {
    InflatedModel inflated = inflate_model(model.data, model.size, model.inflated_size);
    if (inflated.zlib_result != Z_OK) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Decompression failed (zlib: %d)", inflated.zlib_result);
        show_message_box(nullptr, msg, MB_ICONERROR);
        return false;
    }
    // The loader writes "Error loading model: ..." to the standard error stream itself.
    ModelLoad load = load_scanner_from_string(inflated.text);
    // Releases the inflated text's memory once the scanner has been built from it.
    inflated.text.clear();
    inflated.text.shrink_to_fit();
    if (!load.scanner) {
        show_message_box(nullptr, "Model load failed", MB_ICONERROR);
        return false;
    }
    // g_scanner takes ownership; free_scanner releases it at the end of run_app.
    g_scanner = load.scanner.release();
    return true;
}

int run_app(HINSTANCE instance, int show, const EmbeddedModel& model) {
    INITCOMMONCONTROLSEX icc = {};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&icc);
    // The folder picker's new-style dialog needs a single-threaded apartment.
    OleInitialize(nullptr);
    create_brushes();
    // Global libcurl set-up comes before any HTTP client is created, and is paired with
    // curl_global_cleanup below.
    curl_global_init(CURL_GLOBAL_ALL);
    if (!load_model(model)) return 1;

    register_window_class(instance);
    g_hwnd = create_main_window(instance);
    if (!g_hwnd) return 1;
    ShowWindow(g_hwnd, show);
    UpdateWindow(g_hwnd);

    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on error, and either one ends the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    // A window closed mid-scan stops and joins the worker, so no scan is still running when the
    // scanner and the HTTP client are torn down.
    if (g_scan_thread.joinable()) {
        g_stop_requested.exchange(true);
        g_scan_thread.join();
    }
    free_scanner(g_scanner);
    g_scanner = nullptr;
    // Every easy handle must be gone before libcurl's global clean-up.
    release_http_client();
    curl_global_cleanup();
    delete_brushes();
    OleUninitialize();
    // The WM_QUIT code, 0 as posted by WndProc on WM_DESTROY.
    return static_cast<int>(msg.wParam);
}
