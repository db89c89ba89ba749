#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "math/model/rand48.hpp"
#include "math/model/stop_request.hpp"
#include "search/population/duplicate_rows.hpp"
#include "search/population/predictor_context.hpp"
#include "tests/search/population/population_fixture.hpp"

using namespace evo;
using namespace population_test;

namespace {

// A predictor of n entries over series 0 .. S - 1, with now and then a series the data lack;
// rows are drawn from [lowest, lowest + spread), so repeats are frequent when spread is small.
std::vector<Predictor_entry> random_entries(math::Rand48& g, std::size_t n, int S, int lowest, int spread) {
    std::vector<Predictor_entry> entries(n);
    for (Predictor_entry& e : entries) {
        const std::uint32_t pick = g.uniform_index(16);
        e.series = pick == 0   ? -1
                   : pick == 1 ? S
                               : static_cast<std::int32_t>(g.uniform_index(static_cast<std::uint32_t>(S)));
        for (std::int32_t& row : e.rows)
            row = lowest + static_cast<std::int32_t>(g.uniform_index(static_cast<std::uint32_t>(spread)));
    }
    return entries;
}

std::string describe(const std::vector<Predictor_entry>& entries) {
    std::string out;
    for (const Predictor_entry& e : entries) {
        out += "{" + std::to_string(e.series);
        for (std::int32_t r : e.rows) out += " " + std::to_string(r);
        out += "}";
    }
    return out;
}

// Both passes on copies of the same entries from the same generator state: the same entries, the
// same result and the same generator state afterwards.
void expect_same_pass(const std::vector<Predictor_entry>& entries, const math::Data_set& training, std::uint64_t state,
                      const Settings& settings) {
    std::vector<Predictor_entry> pairwise = entries, indexed = entries;
    Predictor through_member;
    through_member.entries = entries;
    math::Rand48 g_pairwise, g_indexed, g_member;
    g_pairwise.set_state(state);
    g_indexed.set_state(state);
    g_member.set_state(state);
    const bool r_pairwise = redraw_duplicate_rows_pairwise(pairwise, g_pairwise, training);
    const bool r_indexed = redraw_duplicate_rows_indexed(indexed, g_indexed, training);
    const bool r_member = through_member.redraw_duplicate_rows(g_member, Predictor_context{&settings, nullptr, 0});
    ASSERT_EQ(r_indexed, r_pairwise) << describe(entries);
    for (std::size_t k = 0; k < pairwise.size(); ++k) {
        ASSERT_EQ(indexed[k].series, pairwise[k].series) << describe(entries);
        ASSERT_EQ(indexed[k].rows, pairwise[k].rows) << "entry " << k << " of " << describe(entries);
        ASSERT_EQ(through_member.entries[k].rows, pairwise[k].rows) << "entry " << k << " of " << describe(entries);
    }
    ASSERT_EQ(g_indexed.state(), g_pairwise.state()) << describe(entries);
    ASSERT_EQ(r_member, r_pairwise);
    ASSERT_EQ(g_member.state(), g_pairwise.state());
}

TEST(DuplicateRows, IndexedPassDrawsAndRedrawsAsThePairwisePass) {
    math::Rand48 g(2024);
    int compared = 0, redrawing = 0;
    for (std::size_t n : {0u, 1u, 2u, 3u, 5u, 8u, 16u, 17u, 40u, 150u}) {
        const int held = 4 * static_cast<int>(n);
        // Series just below, at and just above the entries' rows, so that the pass runs on some
        // series and not on others, and a wider one.
        const std::vector<std::vector<int>> layouts = {
            {held + 1},
            {held},
            {held + 2, held - 1 > 0 ? held - 1 : 1},
            {held + 3, held + 1, held},
            {3 * held + 7, held + 1},
        };
        for (const std::vector<int>& rows : layouts) {
            const Settings settings = training_settings(rows);
            const int S = static_cast<int>(rows.size());
            for (int trial = 0; trial < 30; ++trial) {
                // Narrow spreads repeat rows at once; the widest draws from the whole series.
                const int spread = trial % 3 == 0 ? 3 : trial % 3 == 1 ? 2 + held / 4 : held + 1;
                const int lowest = trial % 5 == 4 ? -2 : 0;
                const std::vector<Predictor_entry> entries = random_entries(g, n, S, lowest, spread);
                const std::uint64_t state = g.state();
                std::vector<Predictor_entry> probe = entries;
                math::Rand48 g_probe;
                g_probe.set_state(state);
                redrawing += redraw_duplicate_rows_pairwise(probe, g_probe, settings.training_data);
                expect_same_pass(entries, settings.training_data, state, settings);
                if (HasFatalFailure()) return;
                ++compared;
                g.next();
            }
        }
    }
    // The cases must exercise the redraws, not only pass through them.
    EXPECT_GT(redrawing, compared / 4);
}

TEST(DuplicateRows, ManyEntriesSharingFewRowsGiveTheSameEntries) {
    // 600 entries over one series of 2401 rows, all rows from 0 .. 9: each row is held by many
    // entries, and redrawn rows land on one another.
    const Settings settings = training_settings({2401, 2500});
    math::Rand48 g(7);
    for (int trial = 0; trial < 4; ++trial) {
        const std::vector<Predictor_entry> entries = random_entries(g, 600, 2, 0, 10 + 100 * trial);
        expect_same_pass(entries, settings.training_data, g.state(), settings);
        if (HasFatalFailure()) return;
    }
}

TEST(DuplicateRows, IndexedPassAbandonsOnAStopRequestBeforeDrawing) {
    const Settings settings = training_settings({500});
    math::Rand48 g(3);
    std::vector<Predictor_entry> entries = random_entries(g, 100, 1, 0, 5);
    const std::vector<Predictor_entry> before = entries;
    Stop_request stop{true};
    math::Rand48 drawn(9);
    EXPECT_THROW(redraw_duplicate_rows_indexed(entries, drawn, settings.training_data, &stop), Work_abandoned);
    EXPECT_EQ(drawn.state(), math::Rand48(9).state());
    stop = false;
    EXPECT_TRUE(redraw_duplicate_rows_indexed(entries, drawn, settings.training_data, &stop));
}

}  // namespace
