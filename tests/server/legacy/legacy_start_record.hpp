#pragma once
// Digests of what a legacy search start builds from random legacy data sets: the settings, the
// search copy, and the fronts of one island stepped on the copy from a fixed seed.

#include "archive/legacy_data_set.hpp"
#include "archive/legacy_search_options.hpp"
#include "math/model/clock_seed.hpp"
#include "search/population/coevolution_system.hpp"
#include "search/population/exchange_queue.hpp"
#include "server/lib/legacy/legacy_search_settings.hpp"
#include "tests/search/preparation_record.hpp"

namespace prep_record {

// A legacy data set of the given seed: rows x inputs single-precision cells.
inline quorix::data_set legacy_data(std::uint64_t seed, int rows, int inputs) {
    Draws d(seed);
    quorix::data_set data;
    data.X_.resize(static_cast<std::size_t>(rows), static_cast<std::size_t>(inputs));
    std::vector<int> kinds;
    for (int c = 0; c < inputs; ++c) kinds.push_back(d.below(4));
    const double special_rate = d.chance(0.4) ? 0.0 : 0.01 + 0.05 * d.unit();
    for (int r = 0; r < rows; ++r) {
        const bool duplicate = r > 0 && d.chance(0.1);
        for (int c = 0; c < inputs; ++c)
            data.X_(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) =
                duplicate ? data.X_(static_cast<std::size_t>(r - 1), static_cast<std::size_t>(c))
                          : static_cast<float>(cell(d, kinds[static_cast<std::size_t>(c)], special_rate));
    }
    data.default_column_names();
    return data;
}

// The relationship and building blocks of the given seed.
inline quorix::search_options legacy_options(std::uint64_t seed, int inputs) {
    Draws d(seed * 7919);
    const std::string y = "x" + std::to_string(inputs - 1);
    static const char* const forms[] = {" = f0(x0, x1)", " = f0(x0) + f1(x1)", " = f0(x0, x1, x2)", " = x0 * f0(x1)"};
    quorix::search_options options(y + forms[d.below(4)]);
    if (d.chance(0.3)) options.building_blocks_ = {"a*b", "exp(a)", "a-b"};
    options.fitness_metric_ = d.below(4);
    return options;
}

// Seeds the simplification draws from the clock would take, so that a run repeats itself.
inline std::uint32_t fixed_clock_seed(const math::Rand48&) { return 46; }
struct Fixed_clock_seed {
    math::Clock_seed_source previous = math::set_clock_seed_source(&fixed_clock_seed);
    ~Fixed_clock_seed() { math::set_clock_seed_source(previous); }
};

inline void put_front(std::string& out, const evo::Solution_population::Front& front, const evo::Settings& settings) {
    out += "front " + std::to_string(front.items.size()) + '\n';
    for (const auto& item : front.items) {
        out += item.individual.genome.to_text(settings);
        for (double o : item.objectives) put(out, o);
        put(out, item.individual.score);
        out += ' ' + std::to_string(item.individual.age) + '\n';
    }
}

// The legacy start of seed: settings, search copy and the island's fronts after `steps` steps.
inline std::string legacy_start_dump(std::uint64_t seed, int rows, int inputs, int steps) {
    std::string text;
    try {
        const auto settings = net::legacy_search_settings(legacy_data(seed, rows, inputs), legacy_options(seed, inputs));
        text = dump(*settings);
        const auto copy = settings->make_search_copy();
        text += dump(*copy);
        evo::Exchange_queue<evo::Solution_population::Front_item> queue;
        evo::Trainer_population trainers;
        trainers.target = 8;
        evo::Coevolution_system island(evo::Solution_population(64, 0.015, 0.7),
                                       evo::Predictor_population(8, 0.1, 0.5), std::move(trainers));
        island.solutions.front_queue = &queue;
        math::Rand48 g(static_cast<std::uint32_t>(seed));
        const Fixed_clock_seed fixed;
        for (int k = 0; k < steps; ++k) island.step(g, *copy);
        put_front(text, island.solutions.raw_front, *copy);
        put_front(text, island.solutions.simplified_front, *copy);
    } catch (const std::exception& e) {
        text += std::string("thrown: ") + e.what();
    }
    return text;
}

inline std::vector<std::string> legacy_digests(int count) {
    std::vector<std::string> out;
    static const int rows[] = {3, 20, 150, 600};
    for (int seed = 1; seed <= count; ++seed) {
        const int inputs = 3 + seed % 3;
        out.push_back(digest(legacy_start_dump(static_cast<std::uint64_t>(seed), rows[seed % 4], inputs, 30)));
    }
    return out;
}

}  // namespace prep_record
