#include "scan.h"

ScanResult scan_file(const Scanner&, const std::string& path, const Options&) {
    ScanResult r;
    r.path = path;
    return r;
}
