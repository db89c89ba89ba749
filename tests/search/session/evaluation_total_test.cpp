// The evaluation total of a running search with eight islands on real threads: read while the
// workers score, it only grows; read while every worker is held inside its step after a known
// number of scorings, it is exactly the sum of their work, each island's on its own line, and
// the progress report says the same.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "network/watchdog.hpp"
#include "search/core_count.hpp"
#include "search/evaluation_count.hpp"
#include "search/linear_fitting/fitting_data.hpp"
#include "search/population/island_operations.hpp"
#include "search/session/search_session.hpp"
#include "search/thread_priority.hpp"

namespace {

using namespace std::chrono_literals;
using evo::Individual;
using evo::Solution;

constexpr int islands = 8;
// Scorings each island makes before it is held.
constexpr int scorings = 400;
// Rows one scoring counts: four per predictor entry.
constexpr int entries = 3;
constexpr std::int64_t rows_per_scoring = 4 * entries;

std::array<std::atomic<int>, islands> scored;  // scorings made, per island
std::atomic<int> held{0};                        // islands waiting inside their step
std::atomic<bool> release{false};

// Stand-ins that keep one predictor of `entries` entries and one solution, and score the
// solution on the predictor's rows through the search's own scoring, once per step.
constexpr evo::Island_operations scoring_only{
    [](evo::Trainer_population&, math::Rand48&, const evo::Settings&, int, const evo::Stop_request*) {},
    [](Individual<evo::Predictor>& m, math::Rand48&, const evo::Predictor_context&) { return m.score; },
    [](evo::Predictor_population& p, math::Rand48&, const evo::Predictor_context&) {
        if (!p.members.empty()) return;
        evo::Predictor predictor;
        for (int e = 0; e < entries; ++e) predictor.entries.push_back({0, {{e, e + 1, e + 2, e + 3}}});
        p.members.emplace_back(std::move(predictor), 1.0, 0);
    },
    [](evo::Predictor_population&, math::Rand48&, const evo::Predictor_context&) {},
    [](evo::Predictor_population&, math::Rand48&, const evo::Predictor_context&) {},
    [](Individual<Solution>& m, math::Rand48&, const evo::Scoring_context& c) {
        const double error = m.genome.error_on_rows(c);
        if (++scored[static_cast<std::size_t>(c.island_index)] == scorings) {
            ++held;
            while (!release.load()) std::this_thread::yield();
        }
        return error;
    },
    [](evo::Solution_population& s, math::Rand48&, const evo::Scoring_context&) {
        if (s.members.empty()) s.members.emplace_back(Solution(), 1.0, 0);
    },
    [](evo::Solution_population&, math::Rand48&, const evo::Scoring_context&) {},
    [](evo::Solution_population&, math::Rand48&, const evo::Scoring_context&) {},
    [](evo::Solution_population&, math::Rand48&, const evo::Scoring_context&) {},
    [](evo::Trainer_population&, evo::Solution_population&, evo::Predictor_population&, const evo::Settings&, int,
       const evo::Stop_request*) {},
};

TEST(EvaluationTotal, ReadDuringAnEightIslandSearchIsTheSumOfTheIslandsWork) {
    kx_test::Watchdog watchdog{std::chrono::seconds(300)};
    evo::set_worker_priority(evo::Worker_priority::unchanged);
    evo::set_island_operations(&scoring_only);
    evo::cores_override = islands;
    for (auto& s : scored) s = 0;
    held = 0;
    release = false;

    const auto settings = fitting_test::fitting_settings(1, 40, [](int r, int c) { return c == 0 ? r : 2.0 * r; });
    {
        evo::Search_session session;
        session.set_data(settings);
        session.start(evo::Start_mode::rebuild, 1, 1);  // no linear-fitting worker

        // While they score: every read sees at least what the one before it saw.
        std::int64_t last = 0;
        while (held.load() < islands) {
            const std::int64_t now = settings->evaluations.value();
            ASSERT_GE(now, last);
            last = now;
        }
        // Every worker is running and held after exactly `scorings` scorings.
        const std::int64_t per_island = scorings * rows_per_scoring;
        EXPECT_EQ(settings->evaluations.value(), islands * per_island);
        for (int i = 0; i < islands; ++i)
            EXPECT_EQ(settings->evaluations.line_value(evo::Evaluation_count::island_line(i)), per_island) << i;
        EXPECT_EQ(session.get_progress().evaluations, islands * per_island);
        EXPECT_EQ(session.get_progress().active_threads, islands);

        release = true;
        session.stop();
        std::int64_t total = 0;
        for (const auto& s : scored) total += s.load() * rows_per_scoring;
        EXPECT_EQ(settings->evaluations.value(), total);
    }
    evo::set_island_operations(nullptr);
    evo::set_worker_priority(evo::Worker_priority::idle);
    evo::cores_override = 0;
}

}  // namespace
