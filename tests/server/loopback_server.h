// Runs the real verdict server (tools/verdict-server) on 127.0.0.1 with a
// free port for the length of a test, and a few helpers the tests share.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

// A random API key for one test run: no key is written down anywhere.
const std::string& test_api_key();

class LoopbackServer {
public:
    // Starts veldrin-verdict-server with --port 0, the test key and extra
    // arguments; every request is recorded in record_dir(). Fails the
    // current test if the server does not come up.
    explicit LoopbackServer(const std::vector<std::string>& args = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool running() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    std::string base_url() const;
    const std::filesystem::path& record_dir() const { return records_.path(); }
    // Number of requests the server has seen so far.
    int request_count() const;
    // The raw body and the metadata (JSON text) of request n, counted from 1.
    std::string request_body(int n) const;
    std::string request_meta(int n) const;
    void stop();

private:
    void start(const std::vector<std::string>& args);

    TempDir records_;
    TempDir config_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
int unused_loopback_port();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
