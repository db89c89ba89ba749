/*
 * Checks the legacy record helpers against fixed values: fitness and score from an error, the
 * solution text sent to legacy clients, the merging of progress reports into an accumulated front,
 * and the byte layout of framed replies. Each test builds its inputs directly, so no connection or
 * search runs.
 */
#include "server/lib/legacy/legacy_solution_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "math/model/solution.hpp"
#include "search/settings.hpp"
#include "server/lib/legacy/legacy_framing.hpp"

namespace {

// Compares exact bit patterns, so that -0.0f and 0.0f count as different where == would treat them
// as equal.
std::uint32_t bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The expected scores follow -2 × complexity − rows × ln|fitness|, so with zero rows only the
// complexity term is left. Error 0.5, complexity 2 and 4 rows give -4 − 4 × ln 0.5 ≈ -1.23. An
// infinite error with zero rows gives NaN, since zero rows times an infinite logarithm is
// undefined.
TEST(LegacySolutionRecord, FitnessAndScore) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        double error;
        float complexity;
        std::size_t rows;
        float fitness;
        float score;  // NaN for NaN
    } cases[] = {
        {0.0, 3.0f, 10, -0.0f, 339.38776f},         // -2 x 3 + 34.538776 x 10
        {0.0, 3.0f, 0, -0.0f, -6.0f},
        {1e-20, 1.0f, 1, -1e-20f, 32.538776f},       // below the floor: the floor's logarithm
        {0.5, 2.0f, 4, -0.5f, static_cast<float>(-4.0 - 4.0 * static_cast<double>(static_cast<float>(std::log(0.5))))},
        {-2.0, 1.0f, 1, 2.0f, static_cast<float>(-2.0 - static_cast<double>(static_cast<float>(std::log(2.0))))},
        {std::nan(""), 3.0f, 10, std::nanf(""), std::nanf("")},
        {std::nan(""), 3.0f, 0, std::nanf(""), std::nanf("")},
        {HUGE_VAL, 3.0f, 0, -inf, std::nanf("")},
        {HUGE_VAL, 3.0f, 2, -inf, -inf},
    };
    for (const auto& c : cases) {
        const float fitness = net::legacy_fitness(c.error);
        const float score = net::legacy_score(fitness, c.complexity, c.rows);
        // NaN never equals itself, so NaN cases are only checked for being NaN.
        if (std::isnan(c.fitness)) {
            EXPECT_TRUE(std::isnan(fitness)) << c.error;
        } else {
            EXPECT_EQ(bits(fitness), bits(c.fitness)) << c.error;
        }
        if (std::isnan(c.score)) {
            EXPECT_TRUE(std::isnan(score)) << c.error << " " << c.rows;
        } else {
            EXPECT_FLOAT_EQ(score, c.score) << c.error << " " << c.rows;
        }
    }
    // A fitness of -0.0f scores like an error of zero, matching the first case.
    EXPECT_EQ(net::legacy_score(-0.0f, 3.0f, 10), 339.38776f);
}

// Gives the shared context and each per-equation context the same variables x and y, with one
// function options entry per equation, so the equation count agrees everywhere.
evo::Settings with_equations(int equations) {
    evo::Settings s;
    math::Context ctx;
    for (const char* name : {"x", "y"}) ctx.add_variable(name, ctx.variable_count);
    s.context = ctx;
    s.context.equation_count = equations;
    s.context.equation_contexts.assign(static_cast<std::size_t>(equations), ctx);
    s.function_options.resize(static_cast<std::size_t>(equations));
    return s;
}

TEST(LegacySolutionRecord, Text) {
    const struct {
        int equations;
        const char* text;
        const char* travels;
    } cases[] = {
        {1, "f = x + 1", " x + 1"},
        {2, "f0 = x + 1, f1 = y", "f0 = x + 1, f1 = y"},
    };
    for (const auto& c : cases) {
        const evo::Settings settings = with_equations(c.equations);
        evo::Solution solution;
        ASSERT_TRUE(solution.parse_text(c.text, settings)) << c.text;
        // A single equation travels as its right side with the leading space kept; several
        // equations travel as written.
        EXPECT_EQ(net::legacy_solution_text(solution, settings), c.travels);
    }
}

TEST(LegacySolutionRecord, MergeKeepsEveryNonDominatedReport) {
    using Item = math::Pareto_item<evo::Individual<evo::Solution>, 2>;
    evo::Search_progress accumulated;
    evo::Search_progress report;
    report.evaluations = 10;
    report.generations = 2;
    report.active_threads = 3;
    report.front.insert(Item(evo::Individual<evo::Solution>{}, 1.0, 5.0));
    net::merge_progress(accumulated, report);
    // The coordinator's front has dropped the first item; the accumulated one keeps it.
    evo::Search_progress later;
    later.evaluations = 20;
    later.generations = 4;
    later.active_threads = 1;
    later.front.insert(Item(evo::Individual<evo::Solution>{}, 0.5, 6.0));
    later.front.insert(Item(evo::Individual<evo::Solution>{}, 2.0, 6.0));  // covered by (1, 5)
    // The (2, 6) item is covered by (1, 5) and is dropped. The counters take the later report's
    // values rather than adding to the earlier ones.
    net::merge_progress(accumulated, later);
    EXPECT_EQ(accumulated.evaluations, 20);
    EXPECT_EQ(accumulated.generations, 4);
    EXPECT_EQ(accumulated.active_threads, 1);
    ASSERT_EQ(accumulated.front.items.size(), 2u);
    EXPECT_EQ(accumulated.front.items[0].objectives[0], 1.0);
    EXPECT_EQ(accumulated.front.items[1].objectives[0], 0.5);
}

TEST(LegacyFraming, ReplyLayouts) {
    std::vector<unsigned char> out;
    net::append_text_reply(out, net::Reply_status::failure, std::string("ab\0", 3));
    net::append_archive_reply(out, "xyz");
    // A text reply is a 32-bit little-endian status, a 32-bit length and the bytes, embedded zero
    // included. An archive reply has only the length and the bytes, so its length starts at offset
    // 11.
    const std::vector<unsigned char> expected{1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 3, 0, 0, 0, 'x', 'y', 'z'};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(net::get_le32(expected.data() + 11), 3u);
    // A payload claiming 4 GiB is received in parts that grow only with what has arrived.
    EXPECT_EQ(net::next_payload_part(0, 0xFFFFFFFFu), net::first_payload_part);
    // After 100000 bytes the next part is as large as what has arrived, and the 100010-byte
    // payload caps it at the 10 bytes still missing.
    EXPECT_EQ(net::next_payload_part(100000, 0xFFFFFFFFu), 100000u);
    EXPECT_EQ(net::next_payload_part(100000, 100010), 10u);
}

}  // namespace
