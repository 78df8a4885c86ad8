// The window's side of the scan worker: starting it, and the sink that
// carries its results to the window as posted messages.
#pragma once

#include <string>
#include <thread>

#include "engine/worker.h"
#include "engine/model.h"
#include "server/server_client.h"

// Starts the worker for one scan; its results arrive as WM_SCAN_RESULT and
// its end as WM_SCAN_DONE.
std::thread start_scan_thread(const std::string& path, int mode);
