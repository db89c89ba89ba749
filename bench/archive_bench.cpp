// Archive payloads, each written and read: a progress record whose front holds 100 solutions of
// 32 instructions; a data set of 1,000,000 rows x 10 columns through base64 blocks (text
// archive) and as a legacy XML data set of floats. Rates are in bytes of raw values per second;
// "faults" counts the first touches of fresh memory pages per iteration, which cost far more on
// some virtual machines than the coding itself, so the codec is also measured alone on memory
// that is already mapped.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <streambuf>
#include <string>

#include "archive/base64_block.hpp"
#include "archive/data_set_archive.hpp"
#include "archive/legacy_archive.hpp"
#include "archive/progress_archive.hpp"
#include "archive/text_io.hpp"
#include "math/model/rand48.hpp"

namespace {

constexpr int rows = 1000000;
constexpr int columns = 10;

const math::Data_set& data() {
    static const math::Data_set d = [] {
        math::Data_set set;
        math::Rand48 g(7);
        math::Data_series s(rows, columns);
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r) s.columns(r, c) = g.uniform01() * 100.0 - 50.0;
        set.series.push_back(std::move(s));
        return set;
    }();
    return d;
}

const quorix::data_set& legacy_data() {
    static const quorix::data_set d = [] {
        quorix::data_set set;
        math::Rand48 g(7);
        set.X_.resize(rows, columns);
        for (auto& x : set.X_.data()) x = static_cast<float>(g.uniform01() * 100.0 - 50.0);
        for (int c = 0; c < columns; ++c) set.X_symbols_.push_back("x" + std::to_string(c));
        return set;
    }();
    return d;
}

long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Sets the rate and the page faults per iteration since `faults_before`.
void set_rate(benchmark::State& state, std::size_t bytes, long faults_before) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["faults"] = static_cast<double>(minor_faults() - faults_before) / static_cast<double>(state.iterations());
}

// An output buffer over storage that stays mapped between iterations.
class Reused_buf : public std::streambuf {
public:
    explicit Reused_buf(std::size_t size) : storage_(size, '\0') { reset(); }
    void reset() { setp(storage_.data(), storage_.data() + storage_.size()); }
    std::size_t written() const { return static_cast<std::size_t>(pptr() - pbase()); }
    std::string text() const { return std::string(pbase(), pptr()); }

private:
    std::string storage_;
};

constexpr std::size_t raw_doubles = std::size_t{rows} * columns * sizeof(double);
constexpr std::size_t raw_floats = std::size_t{rows} * columns * sizeof(float);

void DataSetWrite(benchmark::State& state) {
    const math::Data_set& d = data();
    const long f = minor_faults();
    for (auto _ : state) benchmark::DoNotOptimize(archive::write_text_items(d).size());
    set_rate(state, raw_doubles, f);
}

// Reading includes the shape check and the rebuild of statistics and content hashes.
void DataSetRead(benchmark::State& state) {
    const std::string text = archive::write_text_items(data());
    const long f = minor_faults();
    for (auto _ : state) {
        math::Data_set back;
        archive::read_text_items(text, back);
        benchmark::DoNotOptimize(back.series.size());
    }
    set_rate(state, raw_doubles, f);
}

// The blocks alone: the ten columns as aligned vectors, without statistics.
void BlocksRead(benchmark::State& state) {
    const auto& cols = data().series[0].columns.columns();
    const std::string text = archive::write_text_items(cols);
    const long f = minor_faults();
    for (auto _ : state) {
        std::vector<kx::aligned_vector<double, 64, 1>> back;
        archive::read_text_items(text, back);
        benchmark::DoNotOptimize(back.size());
    }
    set_rate(state, raw_doubles, f);
}

// The base64 coding of the same values alone, on mapped memory.
void BlockCodecWrite(benchmark::State& state) {
    const auto& cols = data().series[0].columns.columns();
    Reused_buf buf(archive::base64_length(raw_doubles) * 2);
    std::ostream os(&buf);
    const long f = minor_faults();
    for (auto _ : state) {
        buf.reset();
        for (const auto& c : cols) archive::write_base64(os, c.data(), c.size() * sizeof(double));
        benchmark::DoNotOptimize(buf.written());
    }
    set_rate(state, raw_doubles, f);
}

void BlockCodecRead(benchmark::State& state) {
    const auto& cols = data().series[0].columns.columns();
    Reused_buf buf(archive::base64_length(raw_doubles) * 2);
    std::ostream os(&buf);
    for (const auto& c : cols) {
        archive::write_base64(os, c.data(), c.size() * sizeof(double));
        os.put('\n');
    }
    const std::string text = buf.text();
    std::vector<double> back(std::size_t{rows} * columns);
    const long f = minor_faults();
    for (auto _ : state) {
        archive::Span_buf span(text.data(), text.size());
        for (std::size_t c = 0; c < cols.size(); ++c)
            archive::read_base64(span, back.data() + c * rows, std::size_t{rows} * sizeof(double));
        benchmark::DoNotOptimize(back.data());
    }
    set_rate(state, raw_doubles, f);
}

void LegacyDataSetWrite(benchmark::State& state) {
    const quorix::data_set& d = legacy_data();
    const long f = minor_faults();
    for (auto _ : state) benchmark::DoNotOptimize(archive::to_xml(d).size());
    set_rate(state, raw_floats, f);
}

void LegacyDataSetRead(benchmark::State& state) {
    const std::string text = archive::to_xml(legacy_data());
    const long f = minor_faults();
    for (auto _ : state) {
        quorix::data_set back;
        archive::from_xml(text, back);
        benchmark::DoNotOptimize(back.X_.size1());
    }
    set_rate(state, raw_floats, f);
}

using Front = math::Pareto_front<evo::Individual<evo::Solution>, 2>;

// 100 items whose solutions have one equation of 32 instructions: leaves, then unary and binary
// operators on random earlier instructions.
Front front_of_solutions() {
    math::Rand48 g(11);
    Front front;
    for (int i = 0; i < 100; ++i) {
        evo::Solution s;
        evo::Solution_equation e;
        for (int j = 0; j < 32; ++j) {
            math::RegisterOp r;
            const auto pick = [&] { return static_cast<std::int32_t>(g.next() % static_cast<unsigned>(j)); };
            if (j < 2 || g.next() % 4 == 0) {
                r.op = g.next() % 2 ? math::Op::var(static_cast<std::int32_t>(g.next() % 5))
                                    : math::Op::constant(g.uniform01() * 10 - 5);
            } else if (g.next() % 2) {
                r = math::RegisterOp(math::Op(math::op::SIN), pick());
            } else {
                r = math::RegisterOp(math::Op(g.next() % 2 ? math::op::ADD : math::op::MULTIPLY), pick(), pick());
            }
            e.code.ops.push_back(r);
        }
        e.update_used();
        s.equations.push_back(std::move(e));
        front.items.emplace_back(evo::Individual<evo::Solution>(std::move(s), g.uniform01(), i), g.uniform01(), 30.0 + i);
    }
    return front;
}

evo::Search_progress progress_record() {
    evo::Search_progress p;
    p.evaluations = 123456789;
    p.generations = 4321;
    p.active_threads = 8;
    p.front = front_of_solutions();
    return p;
}

void ProgressWrite(benchmark::State& state) {
    const evo::Search_progress progress = progress_record();
    const long f = minor_faults();
    for (auto _ : state) benchmark::DoNotOptimize(archive::to_text(progress).size());
    state.counters["faults"] = static_cast<double>(minor_faults() - f) / static_cast<double>(state.iterations());
    state.counters["chars"] = static_cast<double>(archive::to_text(progress).size());
}

void ProgressRead(benchmark::State& state) {
    const std::string text = archive::to_text(progress_record());
    const long f = minor_faults();
    for (auto _ : state) {
        evo::Search_progress back;
        archive::from_text(text, back);
        benchmark::DoNotOptimize(back.front.items.size());
    }
    state.counters["faults"] = static_cast<double>(minor_faults() - f) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(ProgressWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(ProgressRead)->Unit(benchmark::kMillisecond);
BENCHMARK(DataSetWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(DataSetRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BlocksRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BlockCodecWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BlockCodecRead)->Unit(benchmark::kMillisecond);
BENCHMARK(LegacyDataSetWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(LegacyDataSetRead)->Unit(benchmark::kMillisecond);
