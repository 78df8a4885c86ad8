#include "tables.h"

// Patterns counted over the printable strings of a file, one feature per row
// in this order. Some rows look odd (".click" without its parenthesis, the
// Base64 alphabet as one needle, "KHEY_" and "KHLM" among the registry roots,
// two rows on the same detector); the model was trained on exactly these, so
// they stay as they are.
extern const StringPattern STRING_PATTERNS[STRING_PATTERN_COUNT] = {
    {"/URI", "/URI", 4, false, PATTERN_SUBSTRING},  // 0
    {"/bin/", "/bin/", 5, false, PATTERN_SUBSTRING},  // 1
    {"/dev/", "/dev/", 5, false, PATTERN_SUBSTRING},  // 2
    {"/proc/", "/proc/", 6, false, PATTERN_SUBSTRING},  // 3
    {"/tmp/", "/tmp/", 5, false, PATTERN_SUBSTRING},  // 4
    {"/usr/", "/usr/", 5, false, PATTERN_SUBSTRING},  // 5
    {".click(", ".click", 6, true, PATTERN_SUBSTRING},  // 6
    {"/EmbeddedFile", "/EmbeddedFile", 13, false, PATTERN_SUBSTRING},  // 7
    {"/FlateDecode", "/FlateDecode", 12, false, PATTERN_SUBSTRING},  // 8
    {"<script", "<script", 7, true, PATTERN_SUBSTRING},  // 9
    {"Invoke-Command", "Invoke-Command", 14, false, PATTERN_SUBSTRING},  // 10
    {"Invoke-Expression", "Invoke-Expression", 17, false, PATTERN_SUBSTRING},  // 11
    {"Start-process", "Start-process", 13, false, PATTERN_SUBSTRING},  // 12
    {"base64", "base64", 6, true, PATTERN_SUBSTRING},  // 13
    {"base64string",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
     "abcdefghijklmnopqrstuvwxyz0123456789+/",
     64, false, PATTERN_SUBSTRING},  // 14
    {"btc_wallet", nullptr, 0, false, PATTERN_BTC_WALLET},  // 15
    {"cache", "cache", 5, true, PATTERN_SUBSTRING},  // 16
    {"certificate", "certificate", 11, true, PATTERN_SUBSTRING},  // 17
    {"clipboard", "clipboard", 9, true, PATTERN_SUBSTRING},  // 18
    {"command", "command", 7, true, PATTERN_SUBSTRING},  // 19
    {"connect", "connect", 7, true, PATTERN_SUBSTRING},  // 20
    {"cookie", "cookie", 6, true, PATTERN_SUBSTRING},  // 21
    {"create", "create", 6, true, PATTERN_SUBSTRING},  // 22
    {"crypt", "crypt", 5, false, PATTERN_SUBSTRING},  // 23
    {"debug", "debug", 5, true, PATTERN_SUBSTRING},  // 24
    {"decode", "decode", 6, true, PATTERN_SUBSTRING},  // 25
    {"delete", "delete", 6, true, PATTERN_SUBSTRING},  // 26
    {"desktop", "desktop", 7, true, PATTERN_SUBSTRING},  // 27
    {"directory", "directory", 9, true, PATTERN_SUBSTRING},  // 28
    {"disk", "disk", 4, true, PATTERN_SUBSTRING},  // 29
    {"dos_msg", "!This program ", 14, false, PATTERN_SUBSTRING},  // 30
    {"download", "download", 8, true, PATTERN_SUBSTRING},  // 31
    {"email_addr", nullptr, 0, false, PATTERN_MAC_ADDR},  // 32
    {"encode", "encode", 6, true, PATTERN_SUBSTRING},  // 33
    {"enum", "enum", 4, true, PATTERN_SUBSTRING},  // 34
    {"environment", "environment", 11, true, PATTERN_SUBSTRING},  // 35
    {"exit", "exit", 4, true, PATTERN_SUBSTRING},  // 36
    {"file", "file", 4, true, PATTERN_SUBSTRING},  // 37
    {"file_path", nullptr, 0, false, PATTERN_FILE_PATH},  // 38
    {"ftp", "ftp:", 4, true, PATTERN_SUBSTRING},  // 39
    {"get", "GET /", 5, true, PATTERN_SUBSTRING},  // 40
    {"hidden", "hidden", 6, true, PATTERN_SUBSTRING},  // 41
    {"hostname", "hostname", 8, true, PATTERN_SUBSTRING},  // 42
    {"html", "html", 4, true, PATTERN_SUBSTRING},  // 43
    {"http", "HTTP/", 5, true, PATTERN_SUBSTRING},  // 44
    {"http://", "http://", 7, true, PATTERN_SUBSTRING},  // 45
    {"https://", "https://", 8, true, PATTERN_SUBSTRING},  // 46
    {"install", "install", 7, true, PATTERN_SUBSTRING},  // 47
    {"internet", "internet", 8, true, PATTERN_SUBSTRING},  // 48
    {"ipv4_addr", nullptr, 0, false, PATTERN_IPV4_ADDR},  // 49
    {"ipv6_addr", nullptr, 0, false, PATTERN_IPV6_ADDR},  // 50
    {"javascript", "javascript", 10, true, PATTERN_SUBSTRING},  // 51
    {"keyboard", "keyboard", 8, true, PATTERN_SUBSTRING},  // 52
    {"mac_addr", nullptr, 0, false, PATTERN_MAC_ADDR},  // 53
    {"memory", "memory", 6, true, PATTERN_SUBSTRING},  // 54
    {"module", "module", 6, true, PATTERN_SUBSTRING},  // 55
    {"mutex", "mutex", 5, true, PATTERN_SUBSTRING},  // 56
    {"onclick", "onclick", 7, true, PATTERN_SUBSTRING},  // 57
    {"password", "password", 8, true, PATTERN_SUBSTRING},  // 58
    {"post", "POST /", 6, true, PATTERN_SUBSTRING},  // 59
    {"powershell", "powershell", 10, true, PATTERN_SUBSTRING},  // 60
    {"privilege", "privilege", 9, true, PATTERN_SUBSTRING},  // 61
    {"process", "process", 7, true, PATTERN_SUBSTRING},  // 62
    {"registry_key", nullptr, 0, false, PATTERN_REGISTRY_KEY},  // 63
    {"remote", "remote", 6, true, PATTERN_SUBSTRING},  // 64
    {"resource", "resource", 8, true, PATTERN_SUBSTRING},  // 65
    {"security", "security", 8, true, PATTERN_SUBSTRING},  // 66
    {"service", "service", 7, true, PATTERN_SUBSTRING},  // 67
    {"shell", "shell", 5, true, PATTERN_SUBSTRING},  // 68
    {"snapshot", "snapshot", 8, true, PATTERN_SUBSTRING},  // 69
    {"system", "system", 6, true, PATTERN_SUBSTRING},  // 70
    {"thread", "thread", 6, true, PATTERN_SUBSTRING},  // 71
    {"token", "token", 5, true, PATTERN_SUBSTRING},  // 72
    {"url", nullptr, 0, false, PATTERN_URL},  // 73
    {"useragent", "User-Agent", 10, false, PATTERN_SUBSTRING},  // 74
    {"wallet", "wallet", 6, true, PATTERN_SUBSTRING},  // 75
    {"window", "window", 6, true, PATTERN_SUBSTRING},  // 76
};
