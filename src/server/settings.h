// Where the verdict server is and the key it wants. Nothing secret is built
// into the program: the key comes from the environment or from veldrin.ini
// beside the executable.
#pragma once

#include <filesystem>
#include <string>

constexpr char DEFAULT_SERVER_URL[] = "http://127.0.0.1:8000";
constexpr char SERVER_URL_VARIABLE[] = "VELDRIN_SERVER_URL";
constexpr char API_KEY_VARIABLE[] = "VELDRIN_API_KEY";
constexpr char SETTINGS_FILE_NAME[] = "veldrin.ini";
// A settings file holds two short lines; a bigger one is not ours.
constexpr size_t MAX_SETTINGS_FILE_BYTES = 64 * 1024;

struct ServerSettings {
    std::string server_url = DEFAULT_SERVER_URL;
    std::string api_key;  // empty: none configured
};

// Reads the [server] section's url= and api_key= from an ini text into
// settings; other sections, unknown keys and comment lines are ignored.
void read_settings_ini(const std::string& text, ServerSettings& settings);

// Each value from its environment variable when that is set and not empty,
// else from the ini file (when it exists), else the default.
ServerSettings load_server_settings_from(const char* url_variable, const char* key_variable,
                                         const std::filesystem::path& ini_path);

// load_server_settings_from with the real environment and the veldrin.ini in
// program_dir, the executable's folder (none when empty).
ServerSettings load_server_settings(const std::filesystem::path& program_dir);
