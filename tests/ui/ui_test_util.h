// Shared pieces of the window tests: message boxes answered instead of
// shown, and the result list read back.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/app_state.h"
#include "ui/win_text.h"

// Every box the window asked for: text and flags.
inline std::vector<std::pair<std::string, UINT>>& recorded_boxes() {
    static std::vector<std::pair<std::string, UINT>> boxes;
    return boxes;
}

inline int record_box(HWND, const std::string& text, UINT flags) {
    recorded_boxes().emplace_back(text, flags);
    return IDOK;
}

inline int list_rows() { return static_cast<int>(SendMessageW(g_listview, LVM_GETITEMCOUNT, 0, 0)); }

inline std::string list_cell(int row, int column) {
    wchar_t buf[512] = {0};
    LVITEMW it = {};
    it.iSubItem = column;
    it.pszText = buf;
    it.cchTextMax = 512;
    SendMessageW(g_listview, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
    return wide_to_utf8(buf);
}
