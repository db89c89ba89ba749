// How the search scales with its islands, on target y = f0(x0, x1) with the default operators
// plus exp, log and sqrt, over one series of 20, 1,000 or 10^5 rows drawn from a fixed seed.
//
// BM_IslandScaling/islands/rows: a search session on 1, 2, 4 and 8 islands (the core count set
// to the island count, no linear-fitting worker). After a warm-up run, each iteration resumes
// the search, lets it run for run_ms of wall time and stops it. Counters: counted evaluations
// and generations (all islands) per second, their speed-up over the one-island run of the same
// row count, the processor time of the whole process per generation, allocations per
// generation (every thread) and the load average when the run ended. Workers keep their
// priority, so that a busy shared machine does not starve them.
// The processors of a virtual machine need not be equally fast (here the host's load makes
// some of them run the same island 1.5 times slower than others, and which ones changes), and
// a lone worker runs on whichever one the scheduler picks. So the one-island session runs one
// iteration on each processor in turn, its worker held there, and its rates are the mean over
// the processors, the same processors the islands of the larger sessions share; `cpu_spread`
// is its fastest over its slowest processor.
//
// BM_IslandStep/rows: one island stepped on the benchmark's own thread, from fixed seeds (the
// clock-seeded padding of simplified code included), through the same 300 + 700 generations in
// every run: time, counted evaluations and allocations per generation. BM_IslandModelsScored/rows
// then scores that island's own members on its chosen predictor in a loop, compiling each as
// scoring does, and BM_IslandModelsRun runs their compiled four-row programs (model side) alone:
// the evaluation rates the step is measured against (`step_share` is the step's counted
// evaluations per second over the scoring loop's). These rates are per second of the thread's
// processor time, so that a busy machine changes them little. BM_IslandStepOn/rows/island steps
// another island the same way (island 1: the count selection scheme).
//
// BM_IslandsAlongside/islands/rows: the same fixed-seed islands stepped alone, one after another,
// and alongside each other on threads of their own: the processor-time cost of running together
// on identical work, the wall speed-up on that work, and how much the islands differ from each
// other (see the function).
//
// BM_ProgressPoll/rows: the driving thread's share beside an 8-island search: one progress poll
// after every half run, in processor time per poll and per front item it re-scores.
//
// BM_LinearFitting/rows: one run of the linear-fitting worker on the same settings, on the
// benchmark's thread (a search starts it beside the islands at every start).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <new>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <boost/make_shared.hpp>

#include "math/data/data_set.hpp"
#include "math/eval/program_x4.hpp"
#include "math/model/clock_seed.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "search/core_count.hpp"
#include "search/linear_fitting/linear_fitting_population.hpp"
#include "search/population/coevolution_system.hpp"
#include "search/population/generation_step.hpp"
#include "search/population/thread_shuffle.hpp"
#include "search/scoring/scoring_context.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"
#include "search/thread_priority.hpp"
#include "tests/search/noisy_product_settings.hpp"

// ---- allocation count: every thread counts into its own slot, summed when read ----

namespace {

struct alignas(64) Allocation_slot {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> bytes{0};
};
constexpr std::size_t allocation_slots = 64;
std::array<Allocation_slot, allocation_slots> allocation_counts;
std::atomic<std::size_t> next_allocation_slot{0};

Allocation_slot& own_allocation_slot() noexcept {
    thread_local Allocation_slot* slot =
        &allocation_counts[next_allocation_slot.fetch_add(1, std::memory_order_relaxed) % allocation_slots];
    return *slot;
}

void count_allocation(std::size_t size) noexcept {
    Allocation_slot& s = own_allocation_slot();
    // One writer per slot as long as there are no more threads than slots: no locked instruction.
    s.count.store(s.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    s.bytes.store(s.bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
}

struct Allocation_total {
    std::uint64_t count = 0, bytes = 0;
};
Allocation_total allocations() noexcept {
    Allocation_total t;
    for (const Allocation_slot& s : allocation_counts) {
        t.count += s.count.load(std::memory_order_relaxed);
        t.bytes += s.bytes.load(std::memory_order_relaxed);
    }
    return t;
}

void* counted_new(std::size_t size) {
    count_allocation(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* counted_new(std::size_t size, std::align_val_t alignment) {
    count_allocation(size);
    const std::size_t a = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_new(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_new(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using math::Rand48;

// Wall time of each measured run of a session, in milliseconds.
constexpr int run_ms = 400;
// Generations one island is stepped before its step is measured, and then measured: every run
// steps through the same generations.
constexpr int warm_up_generations = 300;
constexpr int step_generations = 700;

double load_average() {
    double load = -1.0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
        std::fclose(f);
    }
    return load;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The processors this thread may run on, and a scope that holds the thread (and every thread it
// starts meanwhile, which inherits the mask) on one of them.
std::vector<int> allowed_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

class Held_on_processor {
public:
    explicit Held_on_processor(int cpu) {
        held_ = sched_getaffinity(0, sizeof before_, &before_) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        held_ = held_ && sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~Held_on_processor() {
        if (held_) sched_setaffinity(0, sizeof before_, &before_);
    }
    Held_on_processor(const Held_on_processor&) = delete;
    Held_on_processor& operator=(const Held_on_processor&) = delete;

private:
    cpu_set_t before_{};
    bool held_ = false;
};

// y = x0 x1 + exp(x0 / 2) - sqrt(x1) plus a little noise, one series of the given rows.
boost::shared_ptr<evo::Settings> scaling_settings(int rows) {
    static std::map<int, boost::shared_ptr<evo::Settings>> made;
    auto& slot = made[rows];
    if (!slot) slot = boost::make_shared<evo::Settings>(kx_test::noisy_product_settings(4711, {rows}));
    return slot;
}

std::uint32_t fixed_seed(const Rand48&) { return 20240611; }

// Seeds one after another from 7, for a run on one thread; every thread counts on its own.
thread_local std::uint32_t next_seed = 7;
std::uint32_t counted_seed(const Rand48&) { return next_seed++; }

std::int64_t generations_of(const evo::Search_session& session) {
    std::int64_t sum = 0;
    for (const auto& island : session.islands) sum += island.solutions.generation;
    return sum;
}

struct One_island_rate {
    double evaluations = 0.0, generations = 0.0;
};
std::map<int, One_island_rate> one_island;  // by row count

void BM_IslandScaling(benchmark::State& state) {
    const int islands = static_cast<int>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    evo::set_worker_priority(evo::Worker_priority::unchanged);
    math::set_clock_seed_source(&fixed_seed);
    evo::cores_override = islands;
    const auto settings = scaling_settings(rows);

    evo::Search_session session;
    session.set_data(settings);
    session.start(evo::Start_mode::rebuild, 1, 1);  // warm-up; no linear-fitting worker
    std::this_thread::sleep_for(std::chrono::milliseconds(run_ms / 2));
    session.stop();

    // One island: one iteration per processor, its worker started (and so held) there.
    const std::vector<int> processors = islands == 1 ? allowed_processors() : std::vector<int>{};
    std::size_t next_processor = 0;
    double fastest = 0.0, slowest = 0.0;
    std::int64_t generations = 0, evaluations = 0;
    double seconds = 0.0;
    const double cpu_before = process_cpu_seconds();
    const Allocation_total allocations_before = allocations();
    for (auto _ : state) {
        std::optional<Held_on_processor> held;
        if (!processors.empty()) held.emplace(processors[next_processor++ % processors.size()]);
        const std::int64_t gens_before = generations_of(session);
        const std::int64_t evals_before = settings->evaluations.value();
        const auto begin = std::chrono::steady_clock::now();
        session.start(evo::Start_mode::resume, 1, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(run_ms));
        session.stop();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        generations += generations_of(session) - gens_before;
        const std::int64_t counted = settings->evaluations.value() - evals_before;
        evaluations += counted;
        seconds += elapsed.count();
        state.SetIterationTime(elapsed.count());
        const double rate = static_cast<double>(counted) / elapsed.count();
        fastest = (fastest == 0.0) ? rate : std::max(fastest, rate);
        slowest = (slowest == 0.0) ? rate : std::min(slowest, rate);
    }
    const double gens = static_cast<double>(generations);
    const double evals_per_s = static_cast<double>(evaluations) / seconds;
    const double gens_per_s = gens / seconds;
    state.counters["evals/s"] = evals_per_s;
    state.counters["gens/s"] = gens_per_s;
    state.counters["gen/s/island"] = gens_per_s / islands;
    const double cpu_seconds = process_cpu_seconds() - cpu_before;
    state.counters["cpu_us/gen"] = cpu_seconds * 1e6 / gens;
    state.counters["evals/cpu_s"] = static_cast<double>(evaluations) / cpu_seconds;
    state.counters["allocs/gen"] = static_cast<double>(allocations().count - allocations_before.count) / gens;
    if (islands == 1) {
        one_island[rows] = {evals_per_s, gens_per_s};
        state.counters["cpu_spread"] = fastest / slowest;
    } else if (one_island.count(rows) != 0) {
        state.counters["x_evals"] = evals_per_s / one_island[rows].evaluations;
        state.counters["x_gens"] = gens_per_s / one_island[rows].generations;
    }
    state.counters["load1"] = load_average();

    math::set_clock_seed_source(nullptr);
    evo::cores_override = 0;
}

// An island as a search builds it, with queues of its own, stepped warm_up_generations times.
struct Stepped_island {
    // The padding of simplified code is drawn from a clock-seeded generator: here from a counter,
    // so that every run steps through the same generations.
    // The source before is restored at the end, so that islands built on several threads under
    // an outer scope keep the counter until the last of them ends.
    struct Clock_seed_scope {
        explicit Clock_seed_scope(math::Clock_seed_source source) : previous(math::set_clock_seed_source(source)) {
            next_seed = 7;
        }
        ~Clock_seed_scope() { math::set_clock_seed_source(previous); }
        math::Clock_seed_source previous;
    } clock_seed;
    boost::shared_ptr<evo::Settings> settings;
    evo::Exchange_queue<evo::Search_session::Front_item> front_queue;
    evo::Exchange_queue<evo::Individual<evo::Solution>> migration_queue;
    evo::Coevolution_system island;
    Rand48 generator;

    // Island number index, its generator seeded with 20240611 + index.
    explicit Stepped_island(int rows, int index = 0)
        : clock_seed(&counted_seed),
          settings(scaling_settings(rows)),
          island(evo::Solution_population(64, 0.015, 0.7), evo::Predictor_population(8, 0.1, 0.5),
                 evo::Trainer_population()),
          generator(20240611u + static_cast<std::uint32_t>(index)) {
        island.index = index;
        island.trainers.target = 8;
        island.solutions.front_queue = &front_queue;
        island.solutions.migration_queue = &migration_queue;
        for (int k = 0; k < warm_up_generations; ++k) step();
    }
    void step() {
        island.step(generator, *settings);
        // A poll would take the published items away.
        evo::Search_session::Front_item item;
        while (front_queue.try_pop(item)) {
        }
    }
    const evo::Predictor* chosen() const {
        const std::ptrdiff_t k = evo::choose_predictor(island.predictors.members);
        return k < 0 ? nullptr : &island.predictors.members[static_cast<std::size_t>(k)].genome;
    }
};

std::map<int, double> step_evaluation_rate;  // counted evaluations per second of BM_IslandStep, by rows

void BM_IslandStep(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    Stepped_island s(rows);
    const std::int64_t evals_before = s.settings->evaluations.value();
    const Allocation_total allocations_before = allocations();
    std::int64_t generations = 0;
    const double begin = thread_cpu_seconds();
    for (auto _ : state) {
        s.step();
        ++generations;
    }
    const double seconds = thread_cpu_seconds() - begin;
    const double gens = static_cast<double>(generations);
    const Allocation_total a = allocations();
    const double evaluations = static_cast<double>(s.settings->evaluations.value() - evals_before);
    state.counters["evals/gen"] = evaluations / gens;
    state.counters["evals/s"] = evaluations / seconds;
    state.counters["allocs/gen"] = static_cast<double>(a.count - allocations_before.count) / gens;
    state.counters["alloc_kB/gen"] = static_cast<double>(a.bytes - allocations_before.bytes) / gens / 1024.0;
    state.counters["load1"] = load_average();
    step_evaluation_rate[rows] = evaluations / seconds;
}

// BM_IslandStepOn/rows/island: BM_IslandStep's generations on another island, with its own seed
// and selection scheme (island 1 selects by count), for instruction counts per scheme.
void BM_IslandStepOn(benchmark::State& state) {
    Stepped_island s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) s.step();
}

// Islands 0 .. n - 1 stepped through the same fixed-seed generations twice: alone, one after
// another on the benchmark's thread, and alongside each other, each on a thread of its own
// (each island built, warmed up and measured on its thread, with queues of its own). The work is
// the same both times, whatever the search's random course, so
//   cpu_ratio   processor time per generation alongside over alone: what running together
//               costs each island (1 on an ideal machine); read from thread clocks, so a busy
//               machine changes it far less than wall rates;
//   x_wall      wall time alone over wall time alongside: the speed-up on the same work
//               (islands at most; meaningful on an idle machine only);
//   evals_ratio counted evaluations alongside over alone (1 up to the every-128th pass of the
//               front pre-screen, whose count all threads share);
//   rate_spread fastest over slowest island alone, in counted evaluations per processor
//               second: how far one island's rate, and so any "n islands over one island"
//               figure of a search, depends on which island it is;
//   heap_kB/island the heap one island holds after its warm-up (mean, alone);
//   island0_over_mean island 0's rate alone over the mean rate of the islands alone: how much
//               cheaper per evaluation the one-island search's course is than the islands' of
//               a larger search (their indices choose different selection schemes).
void BM_IslandsAlongside(benchmark::State& state) {
    const int islands = static_cast<int>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    scaling_settings(rows);  // made once, before any thread may ask for it
    struct Run {
        double cpu_seconds = 0.0;
        std::int64_t evaluations = 0;
        double heap_kB = 0.0;
    };
    // Builds island k, steps it through the warm-up and then the measured generations.
    auto step_island = [rows](int k) {
        // The shuffle's draws start over, as on a new worker thread.
        evo::Thread_draw::state() = 1;
        const std::size_t heap_before = mallinfo2().uordblks;
        Stepped_island s(rows, k);
        const double heap_kB = (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap_before)) / 1024.0;
        const evo::Evaluation_count& count = s.settings->evaluations;
        const int line = evo::Evaluation_count::island_line(k);
        const std::int64_t evals_before = count.line_value(line);
        const double begin = thread_cpu_seconds();
        for (int g = 0; g < step_generations; ++g) s.step();
        return Run{thread_cpu_seconds() - begin, count.line_value(line) - evals_before, heap_kB};
    };
    // Islands built on several threads keep the counted clock seeds until the last one ends.
    const Stepped_island::Clock_seed_scope counted(&counted_seed);
    double alone = 0.0, together = 0.0, wall_alone = 0.0, wall_together = 0.0, heap_kB = 0.0;
    double fastest = 0.0, slowest = 0.0, island0_rate = 0.0, rate_sum = 0.0;
    std::int64_t evals_alone = 0, evals_together = 0;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        for (int k = 0; k < islands; ++k) {
            const Run r = step_island(k);
            alone += r.cpu_seconds;
            evals_alone += r.evaluations;
            heap_kB += r.heap_kB;
            const double rate = static_cast<double>(r.evaluations) / r.cpu_seconds;
            if (k == 0) island0_rate += rate;
            rate_sum += rate;
            fastest = (fastest == 0.0) ? rate : std::max(fastest, rate);
            slowest = (slowest == 0.0) ? rate : std::min(slowest, rate);
        }
        wall_alone += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

        std::vector<Run> runs(static_cast<std::size_t>(islands));
        std::vector<std::thread> threads;
        begin = std::chrono::steady_clock::now();
        for (int k = 0; k < islands; ++k)
            threads.emplace_back([&runs, &step_island, k] { runs[static_cast<std::size_t>(k)] = step_island(k); });
        for (auto& t : threads) t.join();
        wall_together += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        for (const Run& r : runs) {
            together += r.cpu_seconds;
            evals_together += r.evaluations;
        }
    }
    const double runs = static_cast<double>(state.iterations()) * islands;
    const double gens = runs * step_generations;
    state.counters["cpu_us/gen_alone"] = alone * 1e6 / gens;
    state.counters["cpu_us/gen_together"] = together * 1e6 / gens;
    state.counters["cpu_ratio"] = together / alone;
    state.counters["x_wall"] = wall_alone / wall_together;
    state.counters["evals_ratio"] = static_cast<double>(evals_together) / static_cast<double>(evals_alone);
    state.counters["rate_spread"] = fastest / slowest;
    state.counters["heap_kB/island"] = heap_kB / runs;
    state.counters["island0_over_mean"] = island0_rate * islands / rate_sum;
    state.counters["load1"] = load_average();
}

// The island's members scored on its chosen predictor, one scoring call after another.
void BM_IslandModelsScored(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    Stepped_island s(rows);
    const evo::Scoring_context context{s.settings.get(), s.chosen(), 0};
    const auto& members = s.island.solutions.members;
    const std::int64_t evals_before = s.settings->evaluations.value();
    std::size_t i = 0;
    const double begin = thread_cpu_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(members[i].genome.error_on_rows(context));
        i = (i + 1) % members.size();
    }
    const double seconds = thread_cpu_seconds() - begin;
    const double rate = static_cast<double>(s.settings->evaluations.value() - evals_before) / seconds;
    state.counters["evals/s"] = rate;
    if (step_evaluation_rate.count(rows) != 0) state.counters["step_share"] = step_evaluation_rate[rows] / rate;
    state.counters["load1"] = load_average();
}

// The same members' four-row programs (both sides of the target), compiled once, then run.
void BM_IslandModelsRun(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    Stepped_island s(rows);
    const evo::Settings& settings = *s.settings;
    const evo::Predictor* predictor = s.chosen();
    const auto& members = s.island.solutions.members;
    std::vector<math::Program_x4> programs(members.size());
    for (std::size_t k = 0; k < members.size(); ++k)
        programs[k].compile(settings.target.children[1], settings.context, members[k].genome);
    std::vector<math::Lanes_x4> out(predictor->size());
    for (auto& p : programs) p.run(settings.training_data, *predictor, out.data());
    std::size_t i = 0;
    double evaluated_rows = 0.0;
    for (auto _ : state) {
        programs[i].run(settings.training_data, *predictor, out.data());
        benchmark::DoNotOptimize(out.data());
        evaluated_rows += 4.0 * static_cast<double>(predictor->size());
        i = (i + 1) % programs.size();
    }
    state.counters["rows/s"] = benchmark::Counter(evaluated_rows, benchmark::Counter::kIsRate);
    state.counters["load1"] = load_average();
}

// One progress poll of an 8-island search after every run_ms / 2 of search: the driving
// thread's processor time per poll and per item it takes over (each re-scored on the whole data).
void BM_ProgressPoll(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    evo::set_worker_priority(evo::Worker_priority::unchanged);
    math::set_clock_seed_source(&fixed_seed);
    evo::cores_override = 8;
    const auto settings = scaling_settings(rows);
    evo::Search_session session;
    session.set_data(settings);
    session.start(evo::Start_mode::rebuild, 1, 1);  // no linear-fitting worker
    double cpu = 0.0;
    std::int64_t waiting = 0, taken = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(run_ms / 2));
        const int queued = session.front_queue.size();
        waiting += queued;
        taken += std::min(queued, evo::progress_items_per_poll);
        const double begin = thread_cpu_seconds();
        benchmark::DoNotOptimize(session.get_progress());
        cpu += thread_cpu_seconds() - begin;
    }
    session.stop();
    const double polls = static_cast<double>(state.iterations());
    state.counters["cpu_ms/poll"] = cpu * 1e3 / polls;
    state.counters["items_waiting/poll"] = static_cast<double>(waiting) / polls;
    state.counters["cpu_us/item"] = taken > 0 ? cpu * 1e6 / static_cast<double>(taken) : 0.0;
    state.counters["load1"] = load_average();
    math::set_clock_seed_source(nullptr);
    evo::cores_override = 0;
}

void BM_LinearFitting(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const auto settings = scaling_settings(rows);
    evo::set_worker_priority(evo::Worker_priority::unchanged);
    for (auto _ : state) {
        evo::Linear_fitting_population worker;
        worker.run(settings, 0, 1, 30);
        benchmark::DoNotOptimize(worker.candidates);
    }
    state.counters["load1"] = load_average();
}

void one_island_arguments(benchmark::internal::Benchmark* b) {
    for (int rows : {20, 1000, 100000}) b->Args({1, rows});
}

void scaling_arguments(benchmark::internal::Benchmark* b) {
    for (int rows : {20, 1000, 100000})
        for (int islands : {2, 4, 8}) b->Args({islands, rows});
}

// One iteration per processor this process may run on.
int processor_iterations() { return std::max(1, static_cast<int>(allowed_processors().size())); }

void alongside_arguments(benchmark::internal::Benchmark* b) {
    for (int rows : {20, 1000, 100000})
        for (int islands : {2, 8}) b->Args({islands, rows});
}

// The one-island runs come first: the others report their speed-up over them.
BENCHMARK(BM_IslandScaling)->Apply(one_island_arguments)->UseManualTime()->Iterations(processor_iterations())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IslandScaling)->Apply(scaling_arguments)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IslandStep)->Arg(20)->Arg(1000)->Arg(100000)->Iterations(step_generations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IslandStepOn)->Args({20, 1})->Iterations(step_generations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IslandsAlongside)->Apply(alongside_arguments)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IslandModelsScored)->Arg(20)->Arg(1000)->Arg(100000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_IslandModelsRun)->Arg(20)->Arg(1000)->Arg(100000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ProgressPoll)->Arg(20)->Arg(1000)->Arg(100000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearFitting)->Arg(20)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
