// veldrin-features FILE...
//
// One line per file: the path, a tab, then either the NUM_FEATURES values
// separated by commas (each "%.9g", which gives back the same float when
// read), "SKIP" for a file that is not judged (not a PE file by the gate, or
// too large), or "ERROR <text>". The format is read by training scripts:
// keep it stable.
#include <cstdio>
#include <string>

#include "engine/feature_groups.h"
#include "engine/scan_steps.h"

namespace {

void dump_file(const std::string& path) {
    LoadedFile file = load_file_for_scan(path);
    if (file.outcome == GateOutcome::Error) {
        std::printf("%s\tERROR %s\n", path.c_str(), file.error.c_str());
        return;
    }
    if (file.outcome == GateOutcome::Skip) {
        std::printf("%s\tSKIP\n", path.c_str());
        return;
    }
    const unsigned char* bytes = file.bytes.data.get();
    const uint64_t n = file.bytes.size;
    static float features[NUM_FEATURES];
    {
        const PEParsed pe = parse_pe(bytes, n, SectionEntropies::Pending);
        assemble_features(bytes, n, pe, features);
    }
    std::string line = path;
    line += '\t';
    char value[32];
    for (int i = 0; i < NUM_FEATURES; ++i) {
        if (i != 0) line += ',';
        std::snprintf(value, sizeof(value), "%.9g", static_cast<double>(features[i]));
        line += value;
    }
    line += '\n';
    std::fputs(line.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) dump_file(argv[i]);
    return 0;
}
