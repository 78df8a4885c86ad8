/*
 * Shows scan results in the window's list view: five columns, one row per result, and a text and
 * background colour chosen from each row's verdict cell. Row cells come from row_texts, so the
 * list and the rest of the window show the same words. apply_filter rebuilds every row from
 * g_all_results under g_results_mutex and records the row count in g_row_index. The columns must
 * be inserted before any row, and every verdict word in ROW_COLOURS must match a word verdict_word
 * returns.
 */
#include <windows.h>
#include <commctrl.h>

#include <cwchar>

#include "app_state.h"
#include "result_view.h"
#include "win_text.h"

namespace {

struct ColumnSpec {
    const wchar_t* title;
    int format;
    int width;
};

// The order here sets the subitem indices used below: 1 file, 2 verdict, 3 score, 4 SHA256.
constexpr ColumnSpec LIST_COLUMNS[] = {
    {L"#", LVCFMT_RIGHT, 45},
    {L"File", LVCFMT_LEFT, 340},
    {L"Verdict", LVCFMT_CENTER, 95},
    {L"Score", LVCFMT_RIGHT, 85},
    {L"SHA256", LVCFMT_LEFT, 190},
};

// The list view reads the text during SendMessageW, so w must live until the call returns.
void set_item_text(int item, int column, const std::string& text) {
    std::wstring w = utf8_to_wide(text);
    LVITEMW it = {};
    it.iSubItem = column;
    it.pszText = &w[0];
    // An empty text is sent as a literal empty string rather than a pointer into w.
    if (w.empty()) it.pszText = const_cast<wchar_t*>(L"");
    SendMessageW(g_listview, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
}

struct RowColour {
    const wchar_t* word;
    COLORREF text;
    bool has_background;
    COLORREF background;
};

// A row is coloured only when its verdict cell equals a word here exactly, so "Benign" rows keep
// the default colours. Entries without a background change only the text colour.
constexpr RowColour ROW_COLOURS[] = {
    {L"MALICIOUS", RGB(255, 255, 255), true, RGB(200, 40, 40)},
    {L"SUSPICIOUS", RGB(30, 30, 30), true, RGB(255, 210, 80)},
    {L"Skip", RGB(180, 180, 180), false, 0},
    {L"ERROR", RGB(200, 100, 100), false, 0},
    {L"SRV ERR", RGB(200, 100, 100), false, 0},
};

}  // namespace

void insert_listview_columns() {
    // 5 is the number of entries in LIST_COLUMNS.
    for (int i = 0; i < 5; ++i) {
        LVCOLUMNW col = {};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        col.fmt = LIST_COLUMNS[i].format;
        col.cx = LIST_COLUMNS[i].width;
        col.pszText = const_cast<wchar_t*>(LIST_COLUMNS[i].title);
        SendMessageW(g_listview, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
    }
}

void insert_listview_row(int row_number, const ScanResult& r) {
    const RowTexts t = row_texts(row_number, r);
    std::wstring number = utf8_to_wide(t.number);
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    // Row numbers start at 1 and list indices at 0, so row 1 becomes item 0.
    item.iItem = row_number - 1;
    item.iSubItem = 0;
    item.pszText = &number[0];
    SendMessageW(g_listview, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // The other four cells can be set only once the item exists, which is why the insert comes
    // first.
    set_item_text(row_number - 1, 1, t.file);
    set_item_text(row_number - 1, 2, t.verdict);
    set_item_text(row_number - 1, 3, t.score);
    set_item_text(row_number - 1, 4, t.sha256);
}

void apply_filter(int mode) {
    g_filter_mode = mode;
    SendMessageW(g_listview, WM_SETREDRAW, FALSE, 0);
    SendMessageW(g_listview, LVM_DELETEALLITEMS, 0, 0);
    // The lock is taken after the old rows are cleared and is held until the function returns.
    std::lock_guard<std::mutex> lock(g_results_mutex);
    int n = 0;
    for (const ScanResult& r : g_all_results) {
        if (!passes_filter(r, mode)) continue;
        ++n;
        insert_listview_row(n, r);
    }
    // g_row_index is left at the number of rows that passed the filter.
    g_row_index = n;
    SendMessageW(g_listview, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(g_listview, nullptr, TRUE);
}

LRESULT handle_list_custom_draw(LPARAM lparam) {
    NMLVCUSTOMDRAW* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(lparam);
    switch (cd->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            // Asking for item notifications is what produces the CDDS_ITEMPREPAINT calls below.
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: {
            wchar_t word[32] = {0};
            LVITEMW it = {};
            it.iSubItem = 2;
            it.pszText = word;
            it.cchTextMax = 32;
            // Reads at most 31 characters of the verdict cell, enough for every word in
            // ROW_COLOURS. A "SRV ERR" row, for example, gets text RGB(200, 100, 100) and keeps
            // its background.
            SendMessageW(g_listview, LVM_GETITEMTEXTW, static_cast<WPARAM>(cd->nmcd.dwItemSpec),
                         reinterpret_cast<LPARAM>(&it));
            for (const RowColour& c : ROW_COLOURS) {
                if (std::wcscmp(word, c.word) != 0) continue;
                cd->clrText = c.text;
                if (c.has_background) cd->clrTextBk = c.background;
                break;
            }
            // CDRF_NEWFONT tells the control to draw with the colours set above.
            return CDRF_NEWFONT;
        }
        default:
            return CDRF_DODEFAULT;
    }
}
