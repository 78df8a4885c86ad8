/*
 * Converts between UTF-8 and UTF-16 at the Windows API edges. Each conversion makes two calls: the
 * first, with no output buffer, returns the needed length, and the second fills a buffer of that
 * size. Empty input, and any conversion that reports no length, gives an empty string.
 */
#include "win_text.h"

#include <vector>

std::wstring utf8_to_wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    // The explicit length means no terminator is counted or written.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

std::string wide_to_utf8(const std::wstring& s) {
    if (s.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string window_text_utf8(HWND hwnd) {
    const int len = GetWindowTextLengthW(hwnd);
    if (len <= 0) return std::string();
    // The extra slot holds the terminator that GetWindowTextW writes.
    std::vector<wchar_t> buf(static_cast<size_t>(len) + 1, L'\0');
    const int got = GetWindowTextW(hwnd, buf.data(), len + 1);
    // Only the characters actually copied are kept, since got can be less than len.
    return wide_to_utf8(std::wstring(buf.data(), got > 0 ? static_cast<size_t>(got) : 0));
}

void set_window_text_utf8(HWND hwnd, const std::string& text) {
    SetWindowTextW(hwnd, utf8_to_wide(text).c_str());
}
