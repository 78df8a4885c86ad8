/*
 * Checks the server settings. read_settings_ini fills a ServerSettings from INI text, taking url
 * and api_key only from the [server] section. load_server_settings_from picks each value from its
 * environment arguments first, then the file, then the built-in default.
 */
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "server/settings.h"

namespace {

TEST(ServerSettingsIni, ReadsTheServerSection) {
    struct Case {
        const char* name;
        std::string text;
        std::string url;
        std::string key;
    };
    // Each case gives the text and the url and key expected after reading it; DEFAULT_SERVER_URL
    // and an empty key mean the text set nothing. The cases expect a leading byte-order mark and
    // CRLF to be skipped and surrounding spaces and quotes to be trimmed. They also expect section
    // and key names to match in any case, and everything after the first '=' to be the value.
    const Case cases[] = {
        {"plain", "[server]\nurl=http://10.1.2.3:8000\napi_key=abc\n", "http://10.1.2.3:8000", "abc"},
        {"notepad: BOM and CRLF", "\xEF\xBB\xBF[server]\r\nurl = http://h:1 \r\napi_key= k-1 \r\n", "http://h:1", "k-1"},
        {"comments and blanks", "; comment\n# other\n\n[server]\n; api_key=no\napi_key=yes\n", DEFAULT_SERVER_URL,
         "yes"},
        {"other sections ignored", "[client]\napi_key=no\n[server]\nurl=http://a:2\n[more]\napi_key=no\n",
         "http://a:2", ""},
        {"names in any case", "[ Server ]\nURL=http://b:3\nApi_Key=K\n", "http://b:3", "K"},
        {"quoted value", "[server]\napi_key=\"quoted key\"\n", DEFAULT_SERVER_URL, "quoted key"},
        {"no section", "api_key=outside\n", DEFAULT_SERVER_URL, ""},
        {"no newline at end", "[server]\napi_key=last", DEFAULT_SERVER_URL, "last"},
        {"value holds '='", "[server]\napi_key=a=b\n", DEFAULT_SERVER_URL, "a=b"},
    };
    for (const Case& c : cases) {
        ServerSettings s;
        read_settings_ini(c.text, s);
        EXPECT_EQ(s.server_url, c.url) << c.name;
        EXPECT_EQ(s.api_key, c.key) << c.name;
    }
}

TEST(ServerSettings, EnvironmentBeforeFileBeforeDefault) {
    TempDir dir;
    const auto ini = dir.path() / "veldrin.ini";
    write_file(ini, "[server]\nurl=http://from-file:1\napi_key=file-key\n");

    // A missing file is not an error: both values keep their defaults.
    ServerSettings s = load_server_settings_from(nullptr, nullptr, dir.path() / "missing.ini");
    EXPECT_EQ(s.server_url, "http://127.0.0.1:8000");
    EXPECT_EQ(s.api_key, "");

    s = load_server_settings_from(nullptr, nullptr, ini);
    EXPECT_EQ(s.server_url, "http://from-file:1");
    EXPECT_EQ(s.api_key, "file-key");

    s = load_server_settings_from("http://from-env:2", "env-key", ini);
    EXPECT_EQ(s.server_url, "http://from-env:2");
    EXPECT_EQ(s.api_key, "env-key");

    // An empty variable counts as unset.
    s = load_server_settings_from("", "", ini);
    EXPECT_EQ(s.server_url, "http://from-file:1");
    EXPECT_EQ(s.api_key, "file-key");

    // Each value on its own.
    s = load_server_settings_from(nullptr, "env-key", ini);
    EXPECT_EQ(s.server_url, "http://from-file:1");
    EXPECT_EQ(s.api_key, "env-key");
}

TEST(ServerSettings, EmptyUrlInFileFallsBackToTheDefault) {
    TempDir dir;
    write_file(dir.path() / "veldrin.ini", "[server]\nurl=\n");
    EXPECT_EQ(load_server_settings_from(nullptr, nullptr, dir.path() / "veldrin.ini").server_url,
              DEFAULT_SERVER_URL);
}

}  // namespace
