/*
 * Loads the verdict server's URL and API key in layers: the [server] section of an ini file, then
 * non-empty environment variables over it, then the default URL when nothing left one.
 * read_settings_ini only overwrites fields it finds a key for, so a key missing from the text
 * keeps whatever the ServerSettings already held.
 */
#include "settings.h"

#include <cstdlib>
#include <fstream>

#include "pe/primitives.h"

namespace {

// Strips spaces, tabs and carriage returns from both ends, so a CRLF line loses its CR; an
// all-blank string becomes empty.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

std::string lower_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return s;
}

// Drops one pair of enclosing double quotes: "a b" gives a b, while a lone " or an unbalanced "ab
// stays as written.
std::string unquote(const std::string& v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}

// Reads at most MAX_SETTINGS_FILE_BYTES; a longer file is cut there and the rest ignored. False
// only when the file cannot be opened, so an empty file yields empty text.
bool read_small_file(const std::filesystem::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(MAX_SETTINGS_FILE_BYTES, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return true;
}

}  // namespace

void read_settings_ini(const std::string& text, ServerSettings& settings) {
    size_t pos = 0;
    // Notepad saves UTF-8 with a byte-order mark.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    bool in_server = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header ends the current section: "[ Server ]" enters it after trimming and
            // lowercasing; any other name, or a header with no ], leaves it.
            in_server = close != std::string::npos && lower_ascii(trim(line.substr(1, close - 1))) == "server";
            continue;
        }
        if (!in_server) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lower_ascii(trim(line.substr(0, eq)));
        const std::string value = unquote(trim(line.substr(eq + 1)));
        // Keys match case-insensitively while values keep their case; a repeated key overwrites,
        // so the last one wins.
        if (key == "url") {
            settings.server_url = value;
        } else if (key == "api_key") {
            settings.api_key = value;
        }
    }
}

ServerSettings load_server_settings_from(const char* url_variable, const char* key_variable,
                                         const std::filesystem::path& ini_path) {
    ServerSettings settings;
    std::string text;
    if (!ini_path.empty() && read_small_file(ini_path, text)) read_settings_ini(text, settings);
    if (url_variable && *url_variable) settings.server_url = url_variable;
    if (key_variable && *key_variable) settings.api_key = key_variable;
    // Also replaces a url= line whose value was empty.
    if (settings.server_url.empty()) settings.server_url = DEFAULT_SERVER_URL;
    return settings;
}

ServerSettings load_server_settings(const std::filesystem::path& program_dir) {
    const std::filesystem::path ini =
        program_dir.empty() ? std::filesystem::path() : program_dir / SETTINGS_FILE_NAME;
    return load_server_settings_from(std::getenv(SERVER_URL_VARIABLE), std::getenv(API_KEY_VARIABLE), ini);
}
