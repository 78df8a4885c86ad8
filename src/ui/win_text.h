// UTF-8 inside the program, UTF-16 at the Windows edges.
#pragma once

#include <windows.h>

#include <string>

std::wstring utf8_to_wide(const std::string& s);
std::string wide_to_utf8(const std::wstring& s);

// Text of a window of any length, as UTF-8.
std::string window_text_utf8(HWND hwnd);
void set_window_text_utf8(HWND hwnd, const std::string& text);
