// Load a large parameter file, change one value, write it back: CTextFile beside the
// plainest standard-library code that does the same work.
//
//   textfile_bench [Google Benchmark flags]   time both cases
//   textfile_bench --peak-rss textfile|baseline
//                                             run one case once and print its peak memory
//                                             (one process per case: see textfile_memory.sh)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "ParameterFileGenerator.h"
#include "TextFile.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#define TEXTFILE_BENCH_HAS_RUSAGE 1
#endif

namespace {

namespace fs = std::filesystem;

using bench::kChangedLine;
using bench::kStoredLines;

/// CTextFile: load, set one value, write back on destruction.
int RunTextFile(const fs::path& path, double dValue) {
    CTextFile file(path.string().c_str(), CFile::modeReadWrite | CFile::typeText);
    int nLines = file.GetLineCount();
    file.SetValue(kChangedLine, TF_REAL, &dValue);
    return nLines;
}

/// The plain standard-library way: getline into a vector, trim, change, write to target.
int RunBaselineTo(const fs::path& path, const fs::path& target, double dValue) {
    std::vector<std::string> lines;
    {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            line.erase(0, line.find_first_not_of(" \t"));
            if (!line.empty()) lines.push_back(line);
        }
    }
    std::string& changed = lines[kChangedLine];
    char value[64];
    std::snprintf(value, sizeof value, "%f", dValue);
    changed.replace(0, changed.find_first_of(" \t"), value);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    return static_cast<int>(lines.size());
}

/// The plain standard-library way: getline into a vector, trim, change, rewrite in place.
int RunBaseline(const fs::path& path, double dValue) { return RunBaselineTo(path, path, dValue); }

#if TEXTFILE_BENCH_HAS_RUSAGE
/// The same, made as safe as CTextFile's write-back: a new file, flushed to the disk, renamed
/// over the old one, the directory flushed.
int RunBaselineSafe(const fs::path& path, double dValue) {
    const fs::path fresh = path.string() + ".new";
    const int nLines = RunBaselineTo(path, fresh, dValue);
    const auto sync = [](const fs::path& name, int nFlags) {
        const int fd = ::open(name.c_str(), nFlags);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    };
    sync(fresh, O_RDONLY);
    fs::rename(fresh, path);
    sync(path.parent_path(), O_RDONLY | O_DIRECTORY);
    return nLines;
}
#endif

/// A scratch directory with the generated file, made once per process.
class BenchFiles {
public:
    BenchFiles() {
        m_dir = fs::temp_directory_path() /
                ("textfile-bench-" + std::to_string(std::random_device()()));
        fs::create_directories(m_dir);
        bench::GenerateParameterFile(Pristine().string());
    }
    ~BenchFiles() {
        std::error_code error;
        fs::remove_all(m_dir, error);
    }
    fs::path Pristine() const { return m_dir / "pristine.txt"; }
    fs::path Work() const { return m_dir / "work.txt"; }
    void ResetWork() const {
        fs::copy_file(Pristine(), Work(), fs::copy_options::overwrite_existing);
    }

private:
    fs::path m_dir;
};

const BenchFiles& Files() {
    static const BenchFiles files;
    return files;
}

template <int (*Run)(const fs::path&, double)>
void BM_LoadChangeWriteBack(benchmark::State& state) {
    const BenchFiles& files = Files();
    double dValue = 0.5;
    for (auto _ : state) {
        state.PauseTiming();
        files.ResetWork();  // every round starts from the uncleaned file
        state.ResumeTiming();
        int nLines = Run(files.Work(), dValue);
        if (nLines != kStoredLines) {
            state.SkipWithError("wrong number of lines loaded");
            break;
        }
        dValue += 0.25;
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(fs::file_size(files.Pristine())));
}

#if TEXTFILE_BENCH_HAS_RUSAGE
long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

int MeasurePeak(const char* pszCase) {
    bool bTextFile = std::strcmp(pszCase, "textfile") == 0;
    if (!bTextFile && std::strcmp(pszCase, "baseline") != 0) {
        std::cerr << "unknown case " << pszCase << " (textfile or baseline)\n";
        return 2;
    }
    const BenchFiles& files = Files();
    files.ResetWork();
    long nBefore = PeakRssKiB();
    int nLines = bTextFile ? RunTextFile(files.Work(), 1.5) : RunBaseline(files.Work(), 1.5);
    long nAfter = PeakRssKiB();
    std::cout << pszCase << " lines " << nLines << " file_bytes " << fs::file_size(files.Pristine())
              << " peak_rss_kib " << nAfter << " before_kib " << nBefore << "\n";
    return nLines == kStoredLines ? 0 : 1;
}
#endif

}  // namespace

BENCHMARK_TEMPLATE(BM_LoadChangeWriteBack, RunBaseline)
    ->Name("Baseline_getline_vector")
    ->Unit(benchmark::kMillisecond);
#if TEXTFILE_BENCH_HAS_RUSAGE
BENCHMARK_TEMPLATE(BM_LoadChangeWriteBack, RunBaselineSafe)
    ->Name("Baseline_getline_vector_fsync_rename")
    ->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_TEMPLATE(BM_LoadChangeWriteBack, RunTextFile)
    ->Name("CTextFile")
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peak-rss") == 0) {
#if TEXTFILE_BENCH_HAS_RUSAGE
        return MeasurePeak(argv[2]);
#else
        std::cerr << "--peak-rss needs getrusage\n";
        return 2;
#endif
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
