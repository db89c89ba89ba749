#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "search/scoring/fitness_pair.hpp"
#include "search/scoring/scoring_context.hpp"
#include "tests/search/scoring/scoring_fixture.hpp"

using namespace evo;
using namespace scoring_test;

namespace {

// The process's quick_fitness calls from its first on; exits 0 when every call gives what the
// counter rule says, else prints the first difference and exits 1.
[[noreturn]] void run_first_calls_of_the_process() {
    // Every row differs by -2: metric 0 gives 2, metric 8 gives -2, an unknown metric NaN.
    Settings settings = make_settings(1, {{4, [](int r, int j) { return j == 0 ? r : r - 2.0; }, {}}});
    Predictor p;
    p.entries.resize(1);
    p.entries[0].rows = {{0, 1, 2, 3}};
    const Solution s = solution_of({x(0)});
    auto fail = [](int call, double got, const char* want) {
        std::fprintf(stderr, "call %d gave %g, expected %s\n", call, got, want);
        std::exit(1);
    };
    for (int call = 0; call < 3 * 128 + 1; ++call) {
        // Calls 256 (NaN) and 384 (negative) meet the rule with errors it leaves alone.
        settings.metric = call == 256 ? 99 : call == 384 ? 8 : 0;
        const double e = s.quick_fitness(Scoring_context{&settings, &p, 0}).error;
        if (call == 256) {
            if (!std::isnan(e)) fail(call, e, "NaN");
        } else if (call == 384) {
            if (e != -2.0) fail(call, e, "-2");
        } else if (call % 128 == 0) {
            if (e != 0.0) fail(call, e, "0");
        } else if (e != 2.0) {
            fail(call, e, "2");
        }
    }
    std::exit(0);
}

}  // namespace

// The counter belongs to the process and is never reset: the calls run in a fresh process of
// their own (the death-test child re-executes this test program).
TEST(QuickFitnessCounter, EveryHundredTwentyEighthCallOfTheProcessLetsTheCandidatePass) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_first_calls_of_the_process(), ::testing::ExitedWithCode(0), "");
}
