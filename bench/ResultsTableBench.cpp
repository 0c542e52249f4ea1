// What a run's row of the results table costs in the launcher: CResultsTable::Write of a typical
// row (its cells made into text, one write, one flush) into a file on the disk, beside the bare
// fwrite and fflush of the same bytes; and what --collect adds before it, ReadLastLineValues of
// a run's output file.
//
//   results_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CollectedValues.h"
#include "ResultsTable.h"

namespace {

namespace fs = std::filesystem;

// The file is emptied after this many rows, so that a long measurement does not fill the disk.
constexpr int kRowsPerFile = 1 << 16;

const std::vector<std::string> kFixedColumns{"Seq",    "wavelength", "radius",     "Exitval",
                                             "Signal", "Host",       "JobRuntime", "MaxRSS_KiB",
                                             "CPU_s",  "Folder"};
const std::vector<std::string> kCollectNames{"gain", "loss", "iterations"};

/// A sweep's row as the observer gives it: run 12345 of a two-name grid, run in its own folder.
const std::vector<std::string> kFixedCells{
    "12345",   "0.4123", "57",     "0",      "0",
    "node042", "12.345", "183204", "11.982", "/home/ana/sweep/runs/012/012345"};
const std::vector<std::string> kCollected{"0.912345", "1.25e-03", "42"};

/// A scratch directory, made once per process.
class BenchDir {
public:
    BenchDir() {
        m_dir =
            fs::temp_directory_path() / ("results-bench-" + std::to_string(std::random_device()()));
        fs::create_directories(m_dir);
    }
    ~BenchDir() {
        std::error_code error;
        fs::remove_all(m_dir, error);
    }
    fs::path Path(const char* pszName) const { return m_dir / pszName; }

private:
    fs::path m_dir;
};

const BenchDir& Dir() {
    static const BenchDir dir;
    return dir;
}

bool OpenTable(CResultsTable& table, bool bCollected, std::string* pstrError) {
    return table.Open(Dir().Path("results.tsv").string(), kFixedColumns,
                      bCollected ? kCollectNames : std::vector<std::string>(), true, false,
                      pstrError);
}

void BM_ResultsTableWrite(benchmark::State& state) {
    const bool bCollected = state.range(0) != 0;
    CResultsTable table;
    std::string strError;
    if (!OpenTable(table, bCollected, &strError)) {
        state.SkipWithError(strError.c_str());
        return;
    }
    const std::size_t nBefore = fs::file_size(Dir().Path("results.tsv"));
    int nRows = 0;
    for (auto _ : state) {
        if (!table.Write(kFixedCells, bCollected ? &kCollected : nullptr, &strError)) {
            state.SkipWithError(strError.c_str());
            break;
        }
        if (++nRows == kRowsPerFile) {
            state.PauseTiming();
            OpenTable(table, bCollected, &strError);
            nRows = 0;
            state.ResumeTiming();
        }
    }
    table.Close();
    // One row's size, from the file as the last (possibly partial) round left it.
    if (nRows > 0)
        state.counters["row_bytes"] = static_cast<double>(
            (fs::file_size(Dir().Path("results.tsv")) - nBefore) / static_cast<std::size_t>(nRows));
}

/// The floor: the same row's bytes, already made, written and flushed.
void BM_FwriteFflush(benchmark::State& state) {
    const bool bCollected = state.range(0) != 0;
    std::string strRow;
    for (const std::string& strCell : kFixedCells) strRow += (strRow.empty() ? "" : "\t") + strCell;
    if (bCollected)
        for (const std::string& strCell : kCollected) strRow += '\t' + strCell;
    strRow += '\n';
    const std::string strPath = Dir().Path("plain.tsv").string();
    std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (!pFile) {
        state.SkipWithError("cannot open the file");
        return;
    }
    int nRows = 0;
    for (auto _ : state) {
        if (std::fwrite(strRow.data(), 1, strRow.size(), pFile) != strRow.size() ||
            std::fflush(pFile) != 0) {
            state.SkipWithError("cannot write the file");
            break;
        }
        if (++nRows == kRowsPerFile) {
            state.PauseTiming();
            pFile = std::freopen(strPath.c_str(), "wb", pFile);
            nRows = 0;
            state.ResumeTiming();
            if (!pFile) {
                state.SkipWithError("cannot open the file again");
                return;
            }
        }
    }
    std::fclose(pFile);
    state.counters["row_bytes"] = static_cast<double>(strRow.size());
}

/// --collect's read of a run's output: the words of its last line, from a file of range(0)
/// lines such as a solver prints.
void BM_ReadLastLineValues(benchmark::State& state) {
    const std::string strPath = Dir().Path("run.out").string();
    {
        std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
        for (int64_t i = 0; i < state.range(0); ++i)
            out << "iteration " << i << ": residual 3.25e-07, step 0.5\n";
        out << "0.912345 1.25e-03 42\n";
    }
    std::vector<std::string> values;
    std::string strWhy;
    for (auto _ : state) {
        values.clear();
        if (!ReadLastLineValues(strPath, &values, &strWhy) || values.size() != 3) {
            state.SkipWithError(("not the last line's three values: " + strWhy).c_str());
            break;
        }
        benchmark::DoNotOptimize(values.data());
    }
}

}  // namespace

BENCHMARK(BM_ResultsTableWrite)->ArgName("collected")->Arg(0)->Arg(1);
BENCHMARK(BM_FwriteFflush)->ArgName("collected")->Arg(0)->Arg(1);
BENCHMARK(BM_ReadLastLineValues)->ArgName("lines")->Arg(0)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
