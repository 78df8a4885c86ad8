#include "scan_launch.h"

#include <windows.h>

#include <chrono>
#include <memory>

#include "app_state.h"

namespace {

// A full message queue (10,000 posts) empties as the window works through it;
// waiting a little and posting again loses nothing.
constexpr auto POST_RETRY_WAIT = std::chrono::milliseconds(20);

// Posts while the window exists; false once it is gone.
bool post_until_delivered(UINT msg, LPARAM lparam) {
    for (;;) {
        if (!IsWindow(g_hwnd)) return false;
        if (PostMessageW(g_hwnd, msg, 0, lparam)) return true;
        std::this_thread::sleep_for(POST_RETRY_WAIT);
    }
}

class WindowSink : public ScanSink {
public:
    void post_result(std::unique_ptr<ScanResult> result) override {
        ScanResult* raw = result.release();
        // A record the window will never receive is freed here.
        if (!post_until_delivered(WM_SCAN_RESULT, reinterpret_cast<LPARAM>(raw))) delete raw;
    }
    void post_done() override { post_until_delivered(WM_SCAN_DONE, 0); }
};

}  // namespace

std::thread start_scan_thread(const std::string& path, int mode) {
    return std::thread([path, mode]() {
        WindowSink sink;
        scan_worker(path, mode, sink);
    });
}
