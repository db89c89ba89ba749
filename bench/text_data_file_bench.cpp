// The text data file reader on 100 MB of numbers: a header line, then rows of eight values in
// mixed forms (integers, decimals, exponents), from a fixed seed. Read from memory, and from a
// file as command 102 reads it. Rates are bytes and cells per second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "archive/legacy_data_set.hpp"
#include "math/model/rand48.hpp"

namespace {

// 100 MiB, that is 104,857,600 bytes; a row is finished before the size is checked, so the text
// ends on a complete line.
constexpr std::size_t target_bytes = 100u << 20;
constexpr int columns = 8;

// The generated text and the number of value cells it holds, with the header line not counted.
struct Corpus {
    std::string text;
    std::size_t cells = 0;
};

const Corpus& corpus() {
    // The text is built once on first use and shared by both benchmarks; seed 11 makes it the same
    // on every run.
    static const Corpus c = [] {
        Corpus out;
        out.text = "r | a b c d e f | y\n";
        math::Rand48 g(11);
        char cell[64];
        while (out.text.size() < target_bytes) {
            for (int k = 0; k < columns; ++k) {
                const double u = g.uniform01();
                int n;
                // Column 0 gets an integer in 0..99999, columns 3 and 6 get the exponent form
                // within ±5e5, and the rest get up to seven significant digits within ±100; for
                // example, u = 0.25 in column 1 prints as -50.
                if (k == 0) n = std::snprintf(cell, sizeof cell, "%d", static_cast<int>(u * 100000));
                else if (k % 3 == 0) n = std::snprintf(cell, sizeof cell, "%.6e", (u - 0.5) * 1e6);
                else n = std::snprintf(cell, sizeof cell, "%.7g", (u - 0.5) * 200.0);
                out.text.append(cell, static_cast<std::size_t>(n));
                // Cells are tab-separated, with a newline after the eighth.
                out.text.push_back(k + 1 == columns ? '\n' : '\t');
                ++out.cells;
            }
        }
        return out;
    }();
    return c;
}

quorix::Text_read_limits limits() {
    quorix::Text_read_limits l;
    // The cap is raised to 1 GiB so that the 100 MiB corpus stays under it.
    l.max_bytes = std::size_t{1} << 30;
    return l;
}

void report(benchmark::State& state) {
    // The byte rate is the corpus size times the iterations; kIsIterationInvariantRate multiplies
    // the cell count by the iterations and divides by the time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().text.size()));
    state.counters["cells_per_second"] =
        benchmark::Counter(static_cast<double>(corpus().cells), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_read_text_memory(benchmark::State& state) {
    std::istringstream in(corpus().text);
    std::string error;
    for (auto _ : state) {
        // clear drops the state flags left by the previous full read, so that seekg(0) can rewind
        // the stream for the next pass.
        in.clear();
        in.seekg(0);
        quorix::data_set d;
        if (!d.read_text(in, error, limits())) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(d);
    }
    report(state);
}
BENCHMARK(BM_read_text_memory)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_load_file(benchmark::State& state) {
    // The process id in the name keeps concurrent runs apart; the file is written once before
    // timing and removed after the loop.
    const std::string path = "/tmp/kx_text_data_bench_" + std::to_string(::getpid()) + ".txt";
    std::ofstream(path, std::ios::binary) << corpus().text;
    std::string error;
    for (auto _ : state) {
        quorix::data_set d;
        if (!d.load_file(path, error, limits())) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(d);
    }
    std::remove(path.c_str());
    report(state);
}
BENCHMARK(BM_load_file)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
