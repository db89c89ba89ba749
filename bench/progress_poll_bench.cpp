// Latency of a search's progress poll, which runs on the network thread and holds up every
// client while it works: 100 queued front items of random 32-instruction solutions, each brought
// to its final form and scored on the whole data of 1,000, 10,000 and 100,000 rows (target
// y = f0(x0, ..., x7), operators + - * /, seeds fixed). Also lookups per second of a full seen
// table of 650 such solutions.
#include <benchmark/benchmark.h>

#include "bench/bench_settings.hpp"

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "math/data/data_set.hpp"
#include "math/model/clock_seed.hpp"
#include "math/model/rand48.hpp"
#include "search/core_count.hpp"
#include "search/population/seen_table.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"

namespace {
using namespace math;

constexpr int variables = 8;

std::uint32_t fixed_seed(const Rand48&) { return 20240601; }

void BM_ProgressPoll(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    math::set_clock_seed_source(&fixed_seed);
    evo::cores_override = 2;
    const auto settings = bench::one_equation_settings(rows, variables);
    evo::Search_session session;
    session.set_data(settings);
    Rand48 g(7);
    std::vector<evo::Search_session::Front_item> items;
    for (int k = 0; k < evo::progress_items_per_poll; ++k)
        items.emplace_back(evo::Individual<evo::Solution>(evo::make_random_solution(g, *settings), 1.0, 0), 0.0, 0.0);
    for (auto _ : state) {
        state.PauseTiming();
        session.progress = evo::Search_progress();
        for (const auto& item : items) session.front_queue.push(item);
        state.ResumeTiming();
        benchmark::DoNotOptimize(session.get_progress());
    }
    state.counters["front"] = static_cast<double>(session.progress.front.items.size());
    evo::cores_override = 0;
    math::set_clock_seed_source(nullptr);
}
BENCHMARK(BM_ProgressPoll)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The table is full (650 entries, a population of 64's capacity) and the probes are a
// population's 64 members, as front admission looks them up: half of them in the table.
void BM_SeenTableLookup(benchmark::State& state) {
    const auto settings = bench::one_equation_settings(10, variables);
    Rand48 g(19);
    evo::Seen_table<evo::Solution> table(650);
    std::vector<evo::Solution> probes;
    for (int k = 0; k < 650; ++k) {
        evo::Solution s = evo::make_random_solution(g, *settings);
        if (k % 20 == 0) probes.push_back(s);
        table.insert(s, 0);
    }
    while (probes.size() < 64) probes.push_back(evo::make_random_solution(g, *settings));
    std::size_t i = 0;
    std::int64_t hits = 0;
    for (auto _ : state) {
        hits += table.contains(probes[i]) ? 1 : 0;
        if (++i == probes.size()) i = 0;
    }
    state.counters["hit_rate"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SeenTableLookup);

}  // namespace
