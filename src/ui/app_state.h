// Program-wide state of the desktop window (UI thread unless noted).
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/scan.h"
#include "ui/control_ids.h"

constexpr UINT WM_SCAN_RESULT = WM_APP + 1;
constexpr UINT WM_SCAN_DONE = WM_APP + 3;

extern HWND g_hwnd;
extern HWND g_path_edit, g_radio_cascade, g_radio_solo, g_btn_scan, g_btn_stop;
extern HWND g_stat_scanned, g_stat_scanned_lbl, g_stat_pe, g_stat_pe_lbl;
extern HWND g_stat_mal, g_stat_mal_lbl, g_stat_sus, g_stat_sus_lbl;
extern HWND g_listview, g_status_file;

extern HFONT g_font, g_font_bold, g_font_small, g_font_stat;
extern HBRUSH g_bg_brush, g_mal_brush, g_sus_brush, g_pe_brush, g_scan_brush;

extern int g_files_scanned, g_pe_scanned, g_malicious_count, g_suspicious_count;
extern std::atomic<bool> g_scanning;
extern std::thread g_scan_thread;
extern std::vector<ScanResult> g_all_results;
extern std::mutex g_results_mutex;
extern int g_row_index;
extern int g_filter_mode;

// Message boxes go through this hook so that tests can answer them instead
// of blocking; null means a real box. Text is UTF-8.
using MessageBoxHook = int (*)(HWND owner, const std::string& text, UINT flags);
extern MessageBoxHook g_message_box_hook;
int show_message_box(HWND owner, const std::string& text, UINT flags);

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Result list operations.
void insert_listview_row(int row_number, const ScanResult& r);
void apply_filter(int mode);
LRESULT handle_list_custom_draw(LPARAM lparam);
void insert_listview_columns();

// Start-up pieces shared by the entry and the window tests.
void create_brushes();
void delete_brushes();
bool register_window_class(HINSTANCE instance);
HWND create_main_window(HINSTANCE instance);
