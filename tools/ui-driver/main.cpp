// Drives a running veldrin.exe from outside, as a person would: types a path,
// picks the mode, presses Scan, waits for the summary, reads the cards and
// the rows, answers the end-of-scan box and closes the window. Used by the
// end-to-end test under Wine; prints what it read, one item per line.
//
//   ui-driver <path> <solo|cascade> [timeout-seconds] [--keep-open]
//             [--stop-after SECONDS]    presses Stop that long after Scan and
//                                       prints how long the scan took to end
//             [--close-after SECONDS]   closes the window that long after Scan
//                                       and prints how long the process took to end
//   ui-driver --close [timeout-seconds]      closes the window, prints its exit code
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/control_ids.h"

namespace {

std::string to_utf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring to_wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

std::wstring text_of(HWND h) {
    wchar_t buf[1024] = {0};
    SendMessageW(h, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf));
    return buf;
}

// List-view texts live in the other process: the request block is placed
// there and read back.
std::string list_cell(HWND list, HANDLE process, int row, int column) {
    const SIZE_T text_chars = 512;
    const SIZE_T bytes = sizeof(LVITEMW) + text_chars * sizeof(wchar_t);
    unsigned char* remote =
        static_cast<unsigned char*>(VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE));
    if (!remote) return "?";
    LVITEMW it = {};
    it.iSubItem = column;
    it.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
    it.cchTextMax = static_cast<int>(text_chars);
    WriteProcessMemory(process, remote, &it, sizeof it, nullptr);
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote));
    std::vector<wchar_t> text(text_chars, L'\0');
    ReadProcessMemory(process, remote + sizeof(LVITEMW), text.data(), text_chars * sizeof(wchar_t), nullptr);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    text.back() = L'\0';
    return to_utf8(text.data());
}

HWND find_veldrin_box(DWORD pid) {
    HWND found = nullptr;
    struct Search {
        DWORD pid;
        HWND* out;
    } search{pid, &found};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            Search* s = reinterpret_cast<Search*>(lp);
            DWORD owner_pid = 0;
            GetWindowThreadProcessId(h, &owner_pid);
            wchar_t cls[64] = {0};
            GetClassNameW(h, cls, 64);
            if (owner_pid == s->pid && std::wstring(cls) == L"#32770" && IsWindowVisible(h)) {
                *s->out = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return found;
}

// Closes the window as the user would and waits for the process to end.
int close_and_wait(HWND main_window, DWORD pid, int timeout_s) {
    PostMessageW(main_window, WM_CLOSE, 0, 0);
    DWORD exit_code = 1;
    HANDLE waiter = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (waiter) {
        WaitForSingleObject(waiter, static_cast<DWORD>(timeout_s) * 1000);
        GetExitCodeProcess(waiter, &exit_code);
        CloseHandle(waiter);
    }
    std::printf("exit: %lu\n", static_cast<unsigned long>(exit_code));
    return static_cast<int>(exit_code);
}

// The window exists before its controls do (they are made while it is being
// created); it is shown only afterwards, so wait until it is visible.
HWND wait_for_window(int timeout_s) {
    for (int i = 0; i < timeout_s * 10; ++i) {
        HWND w = FindWindowW(L"VeldrinGUI", L"Veldrin");
        if (w && IsWindowVisible(w) && GetDlgItem(w, IDC_PATH_EDIT)) return w;
        Sleep(100);
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--close") {
        const int timeout_s = argc > 2 ? std::atoi(argv[2]) : 120;
        HWND w = wait_for_window(timeout_s);
        if (!w) {
            std::printf("error: no Veldrin window\n");
            return 1;
        }
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        close_and_wait(w, pid, timeout_s);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: ui-driver <path> <solo|cascade> [timeout-seconds]\n");
        return 2;
    }
    const std::string path = argv[1];
    const bool solo = std::string(argv[2]) == "solo";
    const int timeout_s = argc > 3 ? std::atoi(argv[3]) : 120;
    bool keep_open = false;
    int stop_after_s = 0, close_after_s = 0;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--keep-open") keep_open = true;
        if (arg == "--stop-after" && i + 1 < argc) stop_after_s = std::atoi(argv[++i]);
        if (arg == "--close-after" && i + 1 < argc) close_after_s = std::atoi(argv[++i]);
    }

    HWND main_window = wait_for_window(timeout_s);
    if (!main_window) {
        std::printf("error: no Veldrin window\n");
        return 1;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(main_window, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | SYNCHRONIZE, FALSE, pid);

    const std::wstring wide_path = to_wide(path);
    SendMessageW(GetDlgItem(main_window, IDC_PATH_EDIT), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide_path.c_str()));
    SendMessageW(GetDlgItem(main_window, solo ? IDC_RADIO_SOLO : IDC_RADIO_CASCADE), BM_CLICK, 0, 0);
    PostMessageW(main_window, WM_COMMAND, MAKEWPARAM(IDC_BTN_SCAN, BN_CLICKED), 0);

    if (close_after_s > 0) {
        Sleep(static_cast<DWORD>(close_after_s) * 1000);
        const ULONGLONG closed_at = GetTickCount64();
        close_and_wait(main_window, pid, timeout_s);
        std::printf("close-seconds: %.1f\n", static_cast<double>(GetTickCount64() - closed_at) / 1000.0);
        if (process) CloseHandle(process);
        return 0;
    }
    ULONGLONG stopped_at = 0;
    if (stop_after_s > 0) {
        Sleep(static_cast<DWORD>(stop_after_s) * 1000);
        stopped_at = GetTickCount64();
        PostMessageW(main_window, WM_COMMAND, MAKEWPARAM(IDC_BTN_STOP, BN_CLICKED), 0);
    }

    HWND status = GetDlgItem(main_window, IDC_STATUS_FILE);
    bool done = false;
    for (int i = 0; i < timeout_s * 10 && !done; ++i) {
        Sleep(100);
        const std::wstring text = text_of(status);
        done = text.rfind(L"Done", 0) == 0 || text.rfind(L"Stopped", 0) == 0;
    }
    if (stopped_at)
        std::printf("stop-seconds: %.1f\n", static_cast<double>(GetTickCount64() - stopped_at) / 1000.0);
    std::printf("status: %s\n", to_utf8(text_of(status)).c_str());
    std::printf("scanned: %s\n", to_utf8(text_of(GetDlgItem(main_window, IDC_STAT_SCANNED))).c_str());
    std::printf("pe: %s\n", to_utf8(text_of(GetDlgItem(main_window, IDC_STAT_PE))).c_str());
    std::printf("malicious: %s\n", to_utf8(text_of(GetDlgItem(main_window, IDC_STAT_MAL))).c_str());
    std::printf("suspicious: %s\n", to_utf8(text_of(GetDlgItem(main_window, IDC_STAT_SUS))).c_str());

    HWND list = GetDlgItem(main_window, IDC_LISTVIEW);
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < rows && process; ++r) {
        std::printf("row:");
        for (int c = 0; c < 5; ++c) std::printf("%s%s", c ? "\t" : " ", list_cell(list, process, r, c).c_str());
        std::printf("\n");
    }

    // The end-of-scan warning appears when something was judged malicious.
    HWND box = nullptr;
    for (int i = 0; i < 20 && !box; ++i) {
        box = find_veldrin_box(pid);
        if (!box) Sleep(100);
    }
    if (box) {
        // A message box keeps its text in the static control 0xFFFF.
        std::printf("box: %s: %s\n", to_utf8(text_of(box)).c_str(), to_utf8(text_of(GetDlgItem(box, 0xFFFF))).c_str());
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    std::fflush(stdout);
    if (keep_open) {
        if (process) CloseHandle(process);
        return done ? 0 : 1;
    }

    if (process) CloseHandle(process);
    close_and_wait(main_window, pid, timeout_s);
    return done ? 0 : 1;
}
