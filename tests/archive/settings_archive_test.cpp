/*
 * Tests a settings record written as archive text, using a small sample. The payload starts with
 * the header and the name. A read record matches the written one, is prepared for the search, and
 * writes back the same text. Of the two places that hold the metric, the value is taken from the
 * later one. Out-of-range fields and cut payloads throw Archive_error, and the receiver's name
 * stays as it was. With cancellation set, both the read and data preparation end with
 * Job_cancelled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/settings_archive.hpp"
#include "math/cancel_point.hpp"
#include "search/settings.hpp"

using archive::Archive_error;
using evo::Settings;
using math::Expression;
using math::Op;

namespace {

// Variables y and x on one series of five rows, target y = f0(x), an options tree and a text
// table.
Settings sample() {
    Settings s("demo");
    s.context.add_variable("y", 0);
    s.context.add_variable("x", 1);
    s.variable_options.resize(2);
    s.variable_options[1].smooth_x = "a b\nc";
    math::Data_series d(5, 2);
    for (int r = 0; r < 5; ++r) {
        d.columns(r, 0) = 0.1 * r;
        d.columns(r, 1) = r * r - 2.5;
    }
    s.raw_data.series.push_back(d);
    s.options.put("search.time", "30");
    s.options.put("search.name", "with space");
    s.text_table = {{"a", ""}, {"c"}};
    // A call to function 0 on x. The target y = f0(x) therefore gives one equation context and one
    // function options entry, and the round-trip test checks both.
    Op call(math::op::CALL);
    call.index = 0;
    EXPECT_EQ(s.set_target(Expression(Op(math::op::EQUATION_EQUAL),
                                      {Expression(Op::var(0)), Expression(call, {Expression(Op::var(1))})})),
              "");
    s.metric = 11;
    s.solution_ops = 24;
    s.predictor_samples = 40;
    s.island_count = 3;
    // This value does not fit in 32 bits, so the round trip shows that the evaluation limit keeps
    // all its digits.
    s.evaluations = 123456789012LL;
    return s;
}

}  // namespace

TEST(SettingsArchive, BeginsWithHeaderClassInformationAndName) {
    const std::string text = archive::to_text(sample());
    // 39 characters: the fixed header, two zeros of class information, the name length 4, and the
    // name followed by a space.
    EXPECT_EQ(text.substr(0, 39), "22 serialization::archive 9 0 0 4 demo ");
    EXPECT_NE(text.back(), '\n');
}

TEST(SettingsArchive, RoundTripPreparesTheRecord) {
    const Settings s = sample();
    const std::string text = archive::to_text(s);
    Settings back;
    archive::from_text(text, back);
    EXPECT_EQ(back.name, "demo");
    EXPECT_EQ(back.id, s.id);
    EXPECT_EQ(back.given_id, s.given_id);
    EXPECT_EQ(back.options, s.options);
    EXPECT_EQ(back.variable_options[1].smooth_x, "a b\nc");
    EXPECT_EQ(back.text_table, s.text_table);
    EXPECT_EQ(back.target, s.target);
    EXPECT_EQ(back.context.variable_names, s.context.variable_names);
    EXPECT_EQ(back.context.equation_contexts.size(), 1u);
    EXPECT_EQ(back.function_options.size(), 1u);
    EXPECT_EQ(back.metric, 11);
    EXPECT_EQ(back.solution_ops, 24);
    EXPECT_EQ(back.predictor_samples, 40);
    EXPECT_EQ(back.island_count, 3);
    EXPECT_EQ(back.evaluations.value(), 123456789012LL);
    EXPECT_EQ(back.raw_data.series[0].columns, s.raw_data.series[0].columns);
    EXPECT_EQ(back.raw_data.hash, s.raw_data.hash);
    // Prepared: the working data and the split exist.
    EXPECT_EQ(back.working_data.total_rows(), 5);
    EXPECT_GT(back.training_data.total_rows(), 0);
    // Writing the read record gives the same payload.
    EXPECT_EQ(archive::to_text(back), text);
}

TEST(SettingsArchive, SecondMetricIdIsKept) {
    std::string text = archive::to_text(sample());
    // rfind finds the later place where the metric stands, followed by solution_ops,
    // predictor_samples and island_count. Only its first three characters are replaced, which
    // turns 11 into 12.
    const std::size_t second = text.rfind(" 11 24 40 3 ");
    ASSERT_NE(second, std::string::npos);
    text.replace(second, 3, " 12");
    Settings back;
    archive::from_text(text, back);
    EXPECT_EQ(back.metric, 12);
}

TEST(SettingsArchive, RecordsFromOutsideAreCheckedBeforeUse) {
    struct Case {
        const char* what;
        void (*spoil)(Settings&);
    };
    // Each case spoils one field and names text that the refusal message must contain. The
    // equation count is tested twice, with 2 and with 5000.
    const Case cases[] = {
        {"solution_ops", [](Settings& s) { s.solution_ops = 0; }},
        {"predictor_samples", [](Settings& s) { s.predictor_samples = -1; }},
        {"island_count", [](Settings& s) { s.island_count = -2; }},
        {"metric", [](Settings& s) { s.metric = 16; }},
        {"missing-value method", [](Settings& s) { s.variable_options[0].missing_method = 9; }},
        {"equation count", [](Settings& s) { s.context.equation_count = 2; }},
        {"equation count", [](Settings& s) { s.context.equation_count = 5000; }},
        {"no series", [](Settings& s) { s.raw_data.series.clear(); }},
        {"no rows", [](Settings& s) { s.raw_data.series[0] = math::Data_series(0, 2); }},
        {"columns of different lengths", [](Settings& s) { s.raw_data.series[0].columns[1].pop_back(); }},
        {"weights", [](Settings& s) { s.raw_data.series[0].weights.assign(3, 1.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings spoilt = sample();
        c.spoil(spoilt);
        // The name of this receiver must survive each refusal, which shows that nothing of the
        // spoilt record reached it.
        Settings receiver("kept");
        try {
            archive::from_text(archive::to_text(spoilt), receiver);
            ADD_FAILURE() << "accepted";
        } catch (const Archive_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
        EXPECT_EQ(receiver.name, "kept");
    }
}

TEST(SettingsArchive, MalformedPayloadsLeaveTheReceiverIntact) {
    const std::string text = archive::to_text(sample());
    // Cuts at 10 characters (inside the header), at a third, at a half, and 14 characters before
    // the end; each of these prefixes must be refused.
    for (std::size_t cut : {std::size_t{10}, text.size() / 3, text.size() / 2, text.size() - 14}) {
        SCOPED_TRACE(cut);
        Settings receiver("kept");
        EXPECT_THROW(archive::from_text(text.substr(0, cut), receiver), Archive_error);
        EXPECT_EQ(receiver.name, "kept");
    }
}

// A job cancelled while it reads a settings message ends with the cancellation, not a refusal,
// whether it is still reading the archive or already preparing the data; the receiver is left
// as it was.
TEST(SettingsArchive, CancelledJobEndsItsReadAndItsPreparation) {
    const std::string text = archive::to_text(sample());
    Settings back("untouched");
    // Both records are built before the scope opens, so only the read and the later prepare_data
    // run with the flag set.
    Settings read = sample();
    std::atomic<bool> cancelled{true};
    const kx::Cancel_scope scope(cancelled);
    EXPECT_THROW(archive::from_text(text, back), kx::Job_cancelled);
    EXPECT_EQ(back.name, "untouched");
    // Calling prepare_data directly on a record that was read before shows that preparation alone
    // also stops when cancelled.
    EXPECT_THROW(read.prepare_data(evo::Cleaning::run), kx::Job_cancelled);
}
