// veldrin-bench: how fast the per-file pipeline runs, next to the least any
// scanner has to do (read the file and hash it).
//
//   veldrin-bench [--runs N] [--model FILE] [--per-file] PATH...
//       Every PE file under the paths (files, or folders walked recursively)
//       is scanned N times on this one thread. Each run times the baseline
//       (read + SHA-256), the whole pipeline (scan_file, Solo mode) and each
//       stage on its own; the medians are reported, the ratio last.
//   veldrin-bench --peak FILE [--model FILE]
//       Scans one file once and reports the peak resident set size.
//   veldrin-bench --save-model FILE
//       Writes the model the benchmark trains when no --model is given.
//
// A FILE given to --model is a LightGBM text model or the zlib-compressed
// model the program embeds, with its model_inflated_size.txt beside it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "bench_model.h"
#include "engine/feature_groups.h"
#include "engine/file_io.h"
#include "engine/model.h"
#include "engine/range_entropies.h"
#include "engine/scan.h"
#include "engine/sha256.h"
#include "pe/features.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One corpus entry; its size is the one fs::file_size reported when the corpus was collected.
struct BenchFile {
    std::string path;
    uint64_t size = 0;
};

// Only files that pass the PE-file gate: the others cost a scanner a read
// and nothing else, on both sides of the comparison.
bool passes_gate(const std::string& path, uint64_t size) {
    // Files outside the size bounds are rejected before any open, and a file shorter than two
    // bytes fails the MZ check.
    if (size < MIN_PE_FILE_SIZE || size > MAX_FILE_SIZE) return false;
    std::ifstream in(path, std::ios::binary);
    char head[2] = {0, 0};
    in.read(head, 2);
    return in.gcount() == 2 && head[0] == 'M' && head[1] == 'Z';
}

// A root that is a regular file is judged on its own. Anything else is walked recursively,
// skipping folders it cannot enter and symlinked files. An iteration error ends the walk quietly
// and keeps what was found. A root that is missing adds no file and no skip.
void collect(const std::string& root, std::vector<BenchFile>& files, uint64_t& skipped) {
    std::error_code ec;
    auto add = [&](const fs::path& p) {
        std::error_code size_ec;
        const uint64_t size = fs::file_size(p, size_ec);
        if (!size_ec && passes_gate(p.string(), size)) {
            files.push_back({p.string(), size});
        } else {
            ++skipped;
        }
    };
    if (fs::is_regular_file(root, ec)) {
        add(root);
        return;
    }
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) add(it->path());
    }
}

// Takes a copy, so callers' vectors keep their run order. With an even count it averages the
// middle two: {3, 1, 4, 2} sorts to 1, 2, 3, 4 and gives 2.5. Empty gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// ru_maxrss is the process's high-water mark, so later readings never fall below earlier ones.
long peak_rss_kib() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Without a path, trains the same 1000-tree, 31-leaf model that --save-model writes. It returns
// null when no text was obtained; the loader's scanner may also be null, so callers check.
ScannerPtr load_model(const std::string& model_path) {
    std::string error;
    std::string text;
    if (model_path.empty()) {
        const auto start = Clock::now();
        text = train_random_model(1000, 31, error);
        std::fprintf(stderr, "trained a random model of 1000 trees in %.1f s\n", seconds_since(start));
    } else {
        text = read_model_file(model_path, error);
    }
    if (text.empty()) {
        std::fprintf(stderr, "no model: %s\n", error.c_str());
        return nullptr;
    }
    ModelLoad load = load_scanner_from_string(text);
    return std::move(load.scanner);
}

// Keeps the optimiser from dropping work whose result is not used.
volatile unsigned g_sink = 0;

// Stage timings of one file, each stage called on its own.
struct Stage {
    const char* name;
    // Summed over every file of one run; main takes the median of those sums across runs.
    double seconds = 0.0;
};

// Adds each body's elapsed time to stages[index]. The vector must outlive the timer and index must
// be below its size, which is 13 for stage_names.
class StageTimer {
public:
    explicit StageTimer(std::vector<Stage>& stages) : stages_(stages) {}
    template <typename F>
    void time(size_t index, F&& body) {
        const auto start = Clock::now();
        body();
        stages_[index].seconds += seconds_since(start);
    }

private:
    std::vector<Stage>& stages_;
};

// The order here is the index each t.time call in time_stages uses.
std::vector<Stage> stage_names() {
    return {{"read"},    {"parse"},   {"sha256+counts"},   {"strings"},
            {"header"},  {"section"}, {"imports"},         {"exports"},      {"datadirectories"},
            {"richheader"}, {"authenticode"}, {"warnings"}, {"prediction"}};
}

// Repeats the steps of assemble_features one by one, timing each step. A failed read returns with
// only the read timed, and steps skipped for an invalid image add nothing to their stage.
void time_stages(const Scanner& scanner, const BenchFile& file, std::vector<Stage>& stages) {
    StageTimer t(stages);
    FileBytes bytes;
    t.time(0, [&] { bytes = read_file_limited(file.path, MAX_FILE_SIZE); });
    if (bytes.status != FileReadStatus::Ok) return;
    const unsigned char* b = bytes.data.get();
    const uint64_t n = bytes.size;
    float f[NUM_FEATURES] = {};
    PEParsed pe;
    t.time(1, [&] { pe = parse_pe(b, n, SectionEntropies::Pending); });
    // SHA-256, general group, byte histogram, byte-entropy histogram and the
    // counts behind the section group's entropies: one pass.
    RangeEntropies ranges(b, n, pe);
    // The RangeEntropies set-up just above runs outside every timer, so its cost shows in no
    // stage.
    std::string digest;
    // The hasher is handed over as the counter of the byte-entropy pass, so that single pass also
    // feeds SHA-256 before finish completes the digest.
    t.time(2, [&] {
        Sha256Counter hasher;
        ByteCounts counts;
        extract_byteentropy_counting(b, n, f + FEATURE_BYTEENTROPY, counts, ranges.counts(), &hasher);
        extract_general_counted(counts, b, n, pe, f + FEATURE_GENERAL);
        extract_histogram_counted(counts, n, f + FEATURE_HISTOGRAM);
        digest = hasher.finish(b, n);
    });
    t.time(3, [&] { extract_strings(b, n, f + FEATURE_STRINGS); });
    if (pe.valid) t.time(4, [&] { extract_header(pe, f + FEATURE_HEADER); });
    t.time(5, [&] { ranges.extract_section(pe, f + FEATURE_SECTION); });
    if (pe.valid) {
        t.time(6, [&] { extract_imports(pe, f + FEATURE_IMPORTS); });
        t.time(7, [&] { extract_exports(pe, f + FEATURE_EXPORTS); });
        t.time(8, [&] { extract_datadirectories(pe, f + FEATURE_DATADIRECTORIES); });
    }
    t.time(9, [&] { extract_richheader(pe, f + FEATURE_RICHHEADER); });
    if (pe.valid) {
        t.time(10, [&] { extract_authenticode(b, n, pe, f + FEATURE_AUTHENTICODE); });
        t.time(11, [&] { extract_warnings(pe, f + FEATURE_WARNINGS); });
    }
    // The score goes into g_sink so the prediction cannot be optimised away.
    t.time(12, [&] {
        double score = 0.0;
        predict_row(scanner, f, score);
        g_sink = g_sink + static_cast<unsigned>(score * 1000.0);
    });
}

// Read plus SHA-256 per file; a file that fails to read costs only the attempt.
double run_baseline(const std::vector<BenchFile>& files) {
    const auto start = Clock::now();
    for (const BenchFile& file : files) {
        FileBytes bytes = read_file_limited(file.path, MAX_FILE_SIZE);
        if (bytes.status != FileReadStatus::Ok) continue;
        g_sink = g_sink + static_cast<unsigned>(sha256_compute(bytes.data.get(), bytes.size)[0]);
    }
    return seconds_since(start);
}

// When per_file is given, each slot keeps the smallest time seen over all runs.
double run_pipeline(const Scanner& scanner, const std::vector<BenchFile>& files, const Options& options,
                    std::vector<double>* per_file) {
    const auto start = Clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
        const auto file_start = Clock::now();
        const ScanResult r = scan_file(scanner, files[i].path, options);
        if (per_file) (*per_file)[i] = std::min((*per_file)[i], seconds_since(file_start));
        g_sink = g_sink + static_cast<unsigned>(r.score * 1000.0);
    }
    return seconds_since(start);
}

// MB here is decimal (1e6 bytes); a zero time prints zero rates rather than dividing.
void print_rate(const char* label, double seconds, size_t count, uint64_t bytes) {
    std::printf("%-9s %9.3f s  %10.1f files/s  %9.1f MB/s\n", label, seconds,
                seconds > 0 ? static_cast<double>(count) / seconds : 0.0,
                seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
}

// The "before" reading comes after the model load, so growth isolates the scan. Because ru_maxrss
// is a high-water mark, a load that peaked higher than the scan shows zero growth. Example: for a
// 10 MiB file (10,240 KiB), 51,200 KiB after gives 5.000.
int peak_mode(const std::string& path, const std::string& model_path) {
    ScannerPtr scanner = load_model(model_path);
    if (!scanner) return 1;
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec) {
        std::fprintf(stderr, "cannot size %s\n", path.c_str());
        return 1;
    }
    const long before = peak_rss_kib();
    Options options;
    options.threshold = THRESHOLD_SOLO;
    const auto start = Clock::now();
    const ScanResult r = scan_file(*scanner, path, options);
    const double took = seconds_since(start);
    const long after = peak_rss_kib();
    const double size_kib = static_cast<double>(size) / 1024.0;
    std::printf("file %s: %llu bytes, score %.6f, %s, %.3f s\n", path.c_str(), static_cast<unsigned long long>(size),
                r.score, r.has_error ? r.error_message.c_str() : (r.is_pe ? "judged" : "skipped"), took);
    std::printf("peak RSS before the scan %ld KiB, after %ld KiB\n", before, after);
    std::printf("peak RSS / file size: %.3f (growth during the scan / file size: %.3f)\n",
                static_cast<double>(after) / size_kib, static_cast<double>(after - before) / size_kib);
    return 0;
}

}  // namespace

// Later copies of an option override earlier ones. A non-numeric --runs counts as 1, and an option
// missing its value falls through to the unknown-option error.
int main(int argc, char** argv) {
    int runs = 3;
    bool per_file_report = false;
    std::string model_path, peak_path, save_path;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--model" && i + 1 < argc) {
            model_path = argv[++i];
        } else if (a == "--peak" && i + 1 < argc) {
            peak_path = argv[++i];
        } else if (a == "--save-model" && i + 1 < argc) {
            save_path = argv[++i];
        } else if (a == "--per-file") {
            per_file_report = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        } else {
            roots.push_back(a);
        }
    }
    // Saving takes precedence over peak mode and over any paths.
    if (!save_path.empty()) {
        std::string error;
        const std::string text = train_random_model(1000, 31, error);
        if (text.empty()) {
            std::fprintf(stderr, "no model: %s\n", error.c_str());
            return 1;
        }
        std::ofstream(save_path, std::ios::binary) << text;
        return 0;
    }
    // Peak mode uses only --model; it ignores paths and --runs.
    if (!peak_path.empty()) return peak_mode(peak_path, model_path);
    if (roots.empty()) {
        std::fprintf(stderr, "usage: %s [--runs N] [--model FILE] [--per-file] PATH...\n", argv[0]);
        return 2;
    }

    std::vector<BenchFile> files;
    uint64_t skipped = 0;
    for (const std::string& root : roots) collect(root, files, skipped);
    // Sorted by path, so every run and the per-file report visit files in the same order.
    std::sort(files.begin(), files.end(), [](const BenchFile& a, const BenchFile& b) { return a.path < b.path; });
    uint64_t total = 0;
    for (const BenchFile& f : files) total += f.size;
    std::printf("corpus: %zu PE files, %.1f MiB (%llu other files left out)\n", files.size(),
                static_cast<double>(total) / (1024.0 * 1024.0), static_cast<unsigned long long>(skipped));
    if (files.empty()) return 1;
    std::printf("sha256: %s\n", sha256_has_sha_extensions() ? "SHA extensions" : "portable code");

    ScannerPtr scanner = load_model(model_path);
    if (!scanner) return 1;
    Options options;
    options.threshold = THRESHOLD_SOLO;
    // Solo threshold and no server, as the usage text says for the pipeline runs.
    options.use_server = false;

    // This untimed first pass warms the page cache, so the baseline and the pipeline both read
    // cached files.
    run_baseline(files);  // warms the page cache
    std::vector<double> baseline, pipeline;
    std::vector<std::vector<double>> stage_runs;
    // 1e300 stands for "not yet timed": the first min always takes the measured value.
    std::vector<double> per_file(files.size(), 1e300);
    std::vector<Stage> stages = stage_names();
    // Each run times the baseline, then the pipeline, then the separate stages, all over the same
    // files in the same order.
    for (int r = 0; r < runs; ++r) {
        baseline.push_back(run_baseline(files));
        pipeline.push_back(run_pipeline(*scanner, files, options, per_file_report ? &per_file : nullptr));
        std::vector<Stage> this_run = stage_names();
        for (const BenchFile& f : files) time_stages(*scanner, f, this_run);
        std::vector<double> secs;
        for (const Stage& s : this_run) secs.push_back(s.seconds);
        stage_runs.push_back(secs);
        std::printf("run %d: baseline %.3f s, pipeline %.3f s\n", r + 1, baseline.back(), pipeline.back());
    }

    std::printf("\nstages (median of %d runs, each stage called on its own):\n", runs);
    double stage_total = 0.0;
    // Each stage's median is taken on its own, and the percentages are shares of the sum of those
    // medians, not of the pipeline time.
    std::vector<double> stage_median(stages.size());
    for (size_t s = 0; s < stages.size(); ++s) {
        std::vector<double> v;
        for (const auto& run : stage_runs) v.push_back(run[s]);
        stage_median[s] = median(v);
        stage_total += stage_median[s];
    }
    for (size_t s = 0; s < stages.size(); ++s)
        std::printf("  %-18s %9.3f ms  %5.1f%%\n", stages[s].name, 1e3 * stage_median[s],
                    stage_total > 0 ? 100.0 * stage_median[s] / stage_total : 0.0);

    if (per_file_report) {
        std::printf("\nper file (best of %d runs, whole pipeline):\n", runs);
        for (size_t i = 0; i < files.size(); ++i) {
            // Normalises to 10 MiB: a 25 MiB file taking 0.5 s gives 2.5 units and 0.200 s per 10
            // MiB.
            const double mib10 = static_cast<double>(files[i].size) / (10.0 * 1024 * 1024);
            std::printf("  %-40s %10.1f MiB %9.3f s  %8.3f s per 10 MiB\n",
                        fs::path(files[i].path).filename().string().c_str(),
                        static_cast<double>(files[i].size) / (1024.0 * 1024.0), per_file[i],
                        mib10 > 0 ? per_file[i] / mib10 : 0.0);
        }
    }

    // The ratio compares medians; a zero baseline prints 0 instead of dividing.
    const double b = median(baseline), p = median(pipeline);
    std::printf("\n");
    print_rate("baseline", b, files.size(), total);
    print_rate("pipeline", p, files.size(), total);
    std::printf("ratio pipeline / baseline: %.2f\n", b > 0 ? p / b : 0.0);
    return 0;
}
