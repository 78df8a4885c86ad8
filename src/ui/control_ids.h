// Control ids of the main window. The end-to-end driver (tools/ui-driver)
// finds the controls of a running window by these, so this header stays
// free of windows.h and of the window's state.
#pragma once

constexpr int IDC_PATH_EDIT = 101;
constexpr int IDC_BTN_FILE = 102;
constexpr int IDC_BTN_FOLDER = 103;
constexpr int IDC_BTN_SCAN = 104;
constexpr int IDC_BTN_STOP = 105;
constexpr int IDC_LISTVIEW = 107;
constexpr int IDC_RADIO_SOLO = 109;
constexpr int IDC_RADIO_CASCADE = 110;
constexpr int IDC_FILTER_ALL = 112;
constexpr int IDC_FILTER_MALICIOUS = 113;
constexpr int IDC_FILTER_SUSPICIOUS = 114;
constexpr int IDC_FILTER_THREATS = 115;
constexpr int IDC_STAT_SCANNED = 120;
constexpr int IDC_STAT_PE = 121;
constexpr int IDC_STAT_MAL = 122;
constexpr int IDC_STAT_SUS = 123;
constexpr int IDC_STATUS_FILE = 130;
constexpr int IDC_STAT_SCANNED_LBL = 170;
constexpr int IDC_STAT_PE_LBL = 171;
constexpr int IDC_STAT_MAL_LBL = 172;
constexpr int IDC_STAT_SUS_LBL = 173;
