/*
 * Starts the verdict server as a child process with a fresh key file and record directory, and
 * learns its port from the first line the server prints on standard output. It stops the server
 * with SIGTERM, then SIGKILL. Tests then read what the server recorded, as numbered .json and
 * .body files counted from 1. A process-wide random key, libcurl's global set-up through a gtest
 * environment, file helpers and a free-port probe complete the shared support.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

// Set by tools/verdict-server/CMakeLists.txt; without the server every test
// that needs it fails at its start instead of the whole suite not building.
#ifndef VELDRIN_VERDICT_SERVER
#define VELDRIN_VERDICT_SERVER "veldrin-verdict-server-not-built"
#endif

namespace fs = std::filesystem;

namespace {

// libcurl's global state, as the program's entry sets it up.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
// gtest takes ownership of the environment and runs SetUp before the first test and TearDown after
// the last.
const auto* const CURL_ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace

const std::string& test_api_key() {
    // Built once per process, so every server and client in a run shares one key. The alphabet has
    // 64 symbols, so rd() % 64 never picks the closing NUL, and 43 picks make the key.
    static const std::string key = [] {
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::random_device rd;
        std::string k;
        for (int i = 0; i < 43; ++i) k += alphabet[rd() % 64];
        return k;
    }();
    return key;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

LoopbackServer::LoopbackServer(const std::vector<std::string>& args) { start(args); }

void LoopbackServer::start(const std::vector<std::string>& args) {
    const fs::path key_file = config_.path() / "key";
    write_file(key_file, test_api_key() + "\n");

    std::vector<std::string> argv_text = {VELDRIN_VERDICT_SERVER, "--port",       "0",
                                          "--api-key-file",       key_file.string(), "--record-dir",
                                          records_.str()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and both original descriptors are closed in
    // the child.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read returns 0 once the child exits, which ends the wait
    // below early.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        // FAIL() returns only from start. With pid_ at -1 and port_ at 0, running() is false and
        // stop() does nothing.
        pid_ = -1;
        FAIL() << "cannot start " << argv[0];
    }

    // The server prints "listening on 127.0.0.1:PORT" once it accepts.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    const size_t at = line.find(prefix);
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + prefix.size());
    if (port_ <= 0) {
        stop();
        FAIL() << "verdict server did not start: " << line;
    }
}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Allows up to 500 × 10 ms, about 5 s, for SIGTERM to work, then sends SIGKILL and waits.
    // Either way the child is reaped and pid_ is reset, so a second stop returns at once.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

int LoopbackServer::request_count() const {
    // Counts the unbroken run 1.json, 2.json, …: with 1.json and 2.json present but no 3.json, it
    // returns 2.
    int n = 0;
    while (fs::exists(records_.path() / (std::to_string(n + 1) + ".json"))) ++n;
    return n;
}

std::string LoopbackServer::request_body(int n) const {
    return read_file(records_.path() / (std::to_string(n) + ".body"));
}

std::string LoopbackServer::request_meta(int n) const {
    return read_file(records_.path() / (std::to_string(n) + ".json"));
}

int unused_loopback_port() {
    // Port 0 lets the kernel pick a free port, which getsockname reads back; any failure returns
    // 0.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(s);
    return port;
}
