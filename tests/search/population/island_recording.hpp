#pragma once
// A recording of three islands stepped directly, without threads or clocks, for a few hundred
// generations from fixed seeds: every member, score and age, both fronts, the seen tables, the
// predictors, the trainers, the generation counters, the generators, the front-admission
// shuffle state, the evaluation count and what went through the shared queues. Any change to
// how a generation is computed that alters a result or a draw changes the recording.
//
// The islands share one migration queue and one front queue, as a search's islands do, and are
// stepped in turn; the front queue is drained every few rounds as progress polls would, so that
// island 1 sees it both empty and full. Island 0, 1 and 2 select by the gap, count and pruning
// schemes, and island 1 scores with metric 0 in place of the configured one.
//
// The run happens in a fresh process (the death-test child re-executes this program), because
// the pre-screen's every-128th-call rule counts the calls of the whole process. The generator
// that pads simplified code is seeded from the clock; here its seeds come from a counter.

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/model/clock_seed.hpp"
#include "math/model/rand48.hpp"
#include "search/population/coevolution_system.hpp"
#include "search/population/thread_shuffle.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"
#include "tests/search/noisy_product_settings.hpp"

namespace island_record {

using evo::Individual;
using evo::Predictor;
using evo::Solution;

inline constexpr int island_count = 3;
inline constexpr int rounds = 300;
inline constexpr int drain_every = 7;

// FNV-1a over the fields fed to it, in the order fed.
class Digest {
public:
    void add(std::uint64_t v) noexcept {
        for (int b = 0; b < 8; ++b) {
            h_ ^= (v >> (8 * b)) & 0xFF;
            h_ *= 0x100000001B3ull;
        }
    }
    void add(double d) noexcept {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        add(bits);
    }
    void add(std::int64_t v) noexcept { add(static_cast<std::uint64_t>(v)); }
    void add(int v) noexcept { add(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }

    void add(const Solution& s) noexcept {
        add(s.equations.size());
        for (const evo::Solution_equation& e : s.equations) {
            add(e.code.ops.size());
            for (const math::RegisterOp& r : e.code.ops) {
                add(static_cast<int>(r.op.id));
                add(r.op.value);
                add(r.op.integer);
                add(r.op.variable);
                add(r.op.index);
                for (std::int32_t a : r.args) add(a);
            }
            add(e.used.size());
            for (char u : e.used) add(static_cast<int>(u));
        }
    }
    void add(const Predictor& p) noexcept {
        add(p.entries.size());
        for (const evo::Predictor_entry& e : p.entries) {
            add(e.series);
            for (std::int32_t r : e.rows) add(r);
        }
    }
    template <class Genome>
    void add(const Individual<Genome>& m) noexcept {
        add(m.genome);
        add(m.score);
        add(m.age);
    }
    template <class Item>
    void add_items(const std::vector<Item>& items) noexcept {
        add(items.size());
        for (const Item& item : items) {
            add(item.individual);
            for (double o : item.objectives) add(o);
        }
    }
    template <class Population>
    void add_seen(const Population& p) noexcept {
        add(p.seen.count());
        add(p.seen.hits());
        add(p.seen.misses());
        for (const auto& entry : p.seen.entries()) {
            add(entry.genome);
            add(static_cast<std::uint64_t>(entry.value));
        }
    }

    std::uint64_t value() const noexcept { return h_; }

private:
    std::uint64_t h_ = 0xCBF29CE484222325ull;
};

// What one island leaves behind.
struct Island_record {
    std::uint64_t solutions, fronts, seen, predictors, trainers;
    std::int64_t solution_generation, predictor_generation;
    std::uint64_t generator;
};

struct Recording {
    Island_record islands[island_count];
    std::uint64_t published;   // every front item drained from the front queue, in order
    std::uint64_t migrants;    // what the migration queue holds at the end
    std::int64_t published_count, migrant_count;
    std::int64_t evaluations;  // the settings' evaluation counter
    std::uint64_t shuffle_state;
};

// The recorded problem over two series, scored by squared error.
inline evo::Settings recording_settings() {
    evo::Settings s = kx_test::noisy_product_settings(20240611, {40, 28});
    s.metric = 1;
    return s;
}

// Seeds for the generators the search seeds from the clock: one after another.
inline std::uint32_t counted_seed(const math::Rand48&) {
    static std::uint32_t next = 7;
    return next++;
}

inline Recording record_islands() {
    math::set_clock_seed_source(&counted_seed);
    evo::Thread_draw::state() = 1;
    const evo::Settings settings = recording_settings();
    evo::Exchange_queue<evo::Search_session::Front_item> front_queue;
    evo::Exchange_queue<Individual<Solution>> migration_queue;

    const evo::Island_prototype& p = evo::island_prototype;
    evo::Trainer_population trainers;
    trainers.target = p.trainer_target;
    evo::Coevolution_system prototype(
        evo::Solution_population(p.solution_target, p.solution_mutation_rate, p.solution_crossover),
        evo::Predictor_population(p.predictor_target, p.predictor_mutation_rate, p.predictor_crossover),
        std::move(trainers));
    prototype.solutions.front_queue = &front_queue;
    prototype.solutions.migration_queue = &migration_queue;
    std::vector<evo::Coevolution_system> islands(island_count, prototype);
    std::vector<math::Rand48> generators;
    for (int i = 0; i < island_count; ++i) {
        islands[static_cast<std::size_t>(i)].index = i;
        generators.emplace_back(static_cast<std::uint32_t>(1000 + 17 * i));
    }

    Digest published;
    std::int64_t published_count = 0;
    auto drain = [&] {
        evo::Search_session::Front_item item;
        while (front_queue.try_pop(item)) {
            published.add_items(std::vector<evo::Search_session::Front_item>{item});
            ++published_count;
        }
    };
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < island_count; ++i)
            islands[static_cast<std::size_t>(i)].step(generators[static_cast<std::size_t>(i)], settings);
        if (round % drain_every == drain_every - 1) drain();
    }
    drain();

    Recording r{};
    for (int i = 0; i < island_count; ++i) {
        const evo::Coevolution_system& island = islands[static_cast<std::size_t>(i)];
        Digest solutions, fronts, seen, predictors, trainer_digest;
        for (const auto& m : island.solutions.members) solutions.add(m);
        fronts.add_items(island.solutions.raw_front.items);
        fronts.add_items(island.solutions.simplified_front.items);
        seen.add_seen(island.solutions);
        seen.add_seen(island.predictors);
        for (const auto& m : island.predictors.members) predictors.add(m);
        predictors.add_items(island.predictors.raw_front.items);
        predictors.add_items(island.predictors.simplified_front.items);
        for (const auto& t : island.trainers.trainers) trainer_digest.add(t);
        r.islands[i] = {solutions.value(),
                        fronts.value(),
                        seen.value(),
                        predictors.value(),
                        trainer_digest.value(),
                        island.solutions.generation.value(),
                        island.predictors.generation.value(),
                        generators[static_cast<std::size_t>(i)].state()};
    }
    Digest migrants;
    Individual<Solution> migrant;
    while (migration_queue.try_pop(migrant)) {
        migrants.add(migrant);
        ++r.migrant_count;
        migrant = Individual<Solution>();
    }
    r.published = published.value();
    r.migrants = migrants.value();
    r.published_count = published_count;
    r.evaluations = settings.evaluations.value();
    r.shuffle_state = evo::Thread_draw::state();
    return r;
}

// Taken from the search as it stands, the same on every machine (the cache-size guard runs it
// under several).
inline constexpr Recording recorded = {
    {
        {0xbc11b5357727d81cull, 0xed8395731de0d469ull, 0x9af0b557deec11cdull, 0xce6e53b114086665ull,
         0x535d468c05a908beull, 300, 160, 0x5b58018c8c6eull},
        {0x3101a3dd67c56757ull, 0xcb4cba9f55949deaull, 0x1d93f0e70f7b23ccull, 0x1dd5c44ac78b25ull,
         0x9fdf3fffea36f2c8ull, 300, 160, 0x71419f73ab5eull},
        {0xd94dca26fce9573bull, 0x72ea5f5201e3ec92ull, 0xd880d386121b4c1ull, 0x344b545c44bc1e28ull,
         0xea5bb900761632b3ull, 300, 160, 0x424d2555a4bull},
    },
    0x52a779ec13287a75ull,
    0xc48eec01a320e0efull,
    115,
    1,
    8920476,
    0x80b5b929ull,
};

inline void print(const Recording& r) {
    std::fprintf(stderr, "{\n    {\n");
    for (const Island_record& i : r.islands)
        std::fprintf(stderr,
                     "        {0x%" PRIx64 "ull, 0x%" PRIx64 "ull, 0x%" PRIx64 "ull, 0x%" PRIx64 "ull, 0x%" PRIx64
                     "ull, %" PRId64 ", %" PRId64 ", 0x%" PRIx64 "ull},\n",
                     i.solutions, i.fronts, i.seen, i.predictors, i.trainers, i.solution_generation,
                     i.predictor_generation, i.generator);
    std::fprintf(stderr, "    },\n    0x%" PRIx64 "ull,\n    0x%" PRIx64 "ull,\n    %" PRId64 ",\n    %" PRId64
                         ",\n    %" PRId64 ",\n    0x%" PRIx64 "ull,\n}\n",
                 r.published, r.migrants, r.published_count, r.migrant_count, r.evaluations, r.shuffle_state);
}

// Exits 0 when the run reproduces the recording; otherwise names what differs, prints the
// whole new recording and exits 1.
[[noreturn]] inline void run_and_compare() {
    const Recording r = record_islands();
    int differences = 0;
    auto check = [&](const char* what, int island, std::uint64_t got, std::uint64_t want) {
        if (got == want) return;
        ++differences;
        std::fprintf(stderr, "%s (island %d): got 0x%" PRIx64 ", recorded 0x%" PRIx64 "\n", what, island, got, want);
    };
    for (int i = 0; i < island_count; ++i) {
        const Island_record& got = r.islands[i];
        const Island_record& want = recorded.islands[i];
        check("solution members", i, got.solutions, want.solutions);
        check("solution fronts", i, got.fronts, want.fronts);
        check("seen tables", i, got.seen, want.seen);
        check("predictors", i, got.predictors, want.predictors);
        check("trainers", i, got.trainers, want.trainers);
        check("solution generation", i, static_cast<std::uint64_t>(got.solution_generation),
              static_cast<std::uint64_t>(want.solution_generation));
        check("predictor generation", i, static_cast<std::uint64_t>(got.predictor_generation),
              static_cast<std::uint64_t>(want.predictor_generation));
        check("generator state", i, got.generator, want.generator);
    }
    check("published front items", -1, r.published, recorded.published);
    check("published item count", -1, static_cast<std::uint64_t>(r.published_count),
          static_cast<std::uint64_t>(recorded.published_count));
    check("migrants left", -1, r.migrants, recorded.migrants);
    check("migrant count", -1, static_cast<std::uint64_t>(r.migrant_count),
          static_cast<std::uint64_t>(recorded.migrant_count));
    check("evaluation count", -1, static_cast<std::uint64_t>(r.evaluations),
          static_cast<std::uint64_t>(recorded.evaluations));
    check("shuffle state", -1, r.shuffle_state, recorded.shuffle_state);
    if (differences == 0) std::exit(0);
    std::fprintf(stderr, "this run's recording:\n");
    print(r);
    std::exit(1);
}

}  // namespace island_record

