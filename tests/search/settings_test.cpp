/*
 * Checks the Settings record and its helpers: defaults of a fresh record and of its option types,
 * what a copy keeps, how the island count follows the processor count and cores_override,
 * concurrent adds to the evaluation counter, version-4 uuids drawn on many threads, the default
 * operator table, option reading with fallbacks, and the checks on client-given sizes.
 * IslandCountFollowsCoreCountRule swaps the process-wide processor count source and
 * cores_override, and sets them back to nullptr and 0 before returning.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "search/core_count.hpp"
#include "search/option_reader.hpp"
#include "search/settings.hpp"
#include "search/uuid.hpp"

using namespace evo;

namespace {
// Byte 6's high nibble holds the uuid version (4), and the top two bits of byte 8 hold the RFC
// 4122 variant (binary 10).
void expect_version4(const boost::uuids::uuid& u) {
    EXPECT_EQ(u.data[6] & 0xF0, 0x40);
    EXPECT_EQ(u.data[8] & 0xC0, 0x80);
}

// Read through fake_processor_count; the island-count cases set it to values a real machine would
// not report, such as 0 and -3.
int machine_processors = 0;
int fake_processor_count() { return machine_processors; }
}  // namespace

TEST(Settings, DefaultRecord) {
    // With no override the island count depends on the real machine, so only its 1 to 32 range is
    // checked below.
    cores_override = 0;
    Settings a, b;
    EXPECT_NE(a.id, b.id);
    expect_version4(a.id);
    expect_version4(b.id);
    EXPECT_TRUE(a.given_id.is_nil());
    EXPECT_TRUE(a.name.empty());
    EXPECT_TRUE(a.options.empty());
    EXPECT_EQ(a.target.op.id, math::op::CONSTANT);
    EXPECT_TRUE(std::isnan(a.target.op.value));
    EXPECT_TRUE(a.target.children.empty());
    EXPECT_EQ(a.metric, 0);
    EXPECT_EQ(a.solution_ops, 32);
    EXPECT_EQ(a.predictor_samples, 32);
    EXPECT_EQ(a.evaluations, 0);
    EXPECT_GE(a.island_count, 1);
    EXPECT_LE(a.island_count, 32);
}

TEST(Settings, CopyKeepsIdentityDataAndCount) {
    boost::uuids::uuid given{};
    // A nonzero byte makes the given id non-nil, so the copy's given_id can be told apart from the
    // default.
    given.data[0] = 7;
    Settings a("run", given);
    a.options.put("target.data_mode", 2);
    a.variable_options.resize(2);
    a.variable_options[1].smooth = true;
    a.raw_data.series.emplace_back(3, 2);
    a.raw_data.update_statistics();
    a.evaluations += 41;
    a.island_count = 5;

    auto shared = boost::make_shared<Settings>(a);
    const Settings& c = *shared;
    EXPECT_EQ(c.id, a.id);
    EXPECT_EQ(c.given_id, given);
    EXPECT_EQ(c.name, "run");
    EXPECT_EQ(c.options, a.options);
    EXPECT_TRUE(c.variable_options[1].smooth);
    EXPECT_EQ(c.raw_data.total_rows(), 3);
    EXPECT_EQ(c.evaluations, 41);
    EXPECT_EQ(c.island_count, 5);
    // The copy counts on its own.
    shared->evaluations += 1;
    EXPECT_EQ(a.evaluations, 41);
}

TEST(Settings, IslandCountFollowsCoreCountRule) {
    set_processor_count_source(&fake_processor_count);
    struct Case { int cores_override, processors, islands; };
    // 8 processors give 8 islands; 64 and 300 are capped at 32; 0, -3 and 301 fall back to 4; 1
    // gives 1; an override of 100 wins over the processors and over the cap.
    for (const Case& c : {Case{0, 8, 8}, Case{0, 64, 32}, Case{0, 0, 4}, Case{0, -3, 4}, Case{0, 301, 4},
                          Case{0, 300, 32}, Case{0, 1, 1}, Case{100, 8, 100}}) {
        SCOPED_TRACE(c.processors);
        cores_override = c.cores_override;
        machine_processors = c.processors;
        EXPECT_EQ(Settings().island_count, c.islands);
    }
    cores_override = 0;
    set_processor_count_source(nullptr);
}

TEST(Settings, EvaluationsCountConcurrentAdds) {
    Settings s;
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&s] {
            for (int i = 0; i < 10000; ++i) s.evaluations += 3;
        });
    for (auto& w : workers) w.join();
    // 8 threads times 10000 adds of 3 gives 240000; any lost update would show as a smaller sum.
    EXPECT_EQ(s.evaluations, 8 * 10000 * 3);
    // Adding 2^40 shows the counter holds more than 32 bits.
    s.evaluations += std::int64_t{1} << 40;  // beyond 32 bits
    EXPECT_EQ(s.evaluations.value(), (std::int64_t{1} << 40) + 240000);
}

TEST(NewUuid, DistinctVersion4FromManyThreads) {
    std::vector<std::vector<boost::uuids::uuid>> drawn(6);
    std::vector<std::thread> workers;
    for (auto& list : drawn)
        workers.emplace_back([&list] {
            for (int i = 0; i < 500; ++i) list.push_back(new_uuid());
        });
    for (auto& w : workers) w.join();
    std::set<boost::uuids::uuid> all;
    for (const auto& list : drawn)
        for (const auto& u : list) {
            expect_version4(u);
            all.insert(u);
        }
    // 6 threads times 500 draws gives 3000, all distinct.
    EXPECT_EQ(all.size(), 3000u);
}

TEST(Options, Defaults) {
    const Variable_options v;
    EXPECT_FALSE(v.smooth || v.missing || v.outliers || v.normalize || v.condition);
    EXPECT_EQ(v.smooth_amount, 0.5);
    EXPECT_EQ(v.outlier_threshold, 2.0);
    EXPECT_EQ(v.missing_method, 0);
    EXPECT_EQ(v.applied_offset, 0.0);
    EXPECT_EQ(v.applied_scale, 1.0);
    EXPECT_EQ(v.smooth_x, "<row>");
    EXPECT_EQ(v.smooth_weight, "<none>");
    EXPECT_EQ(v.normalize_offset, "<none>");
    EXPECT_EQ(v.normalize_scale, "<none>");
    EXPECT_EQ(v.condition_expression, "1");

    const Op_options o;
    EXPECT_FALSE(o.enabled);
    EXPECT_EQ(o.weight, 1.0);
}

TEST(Options, DefaultOperatorTable) {
    // Weights for the first 16 operator ids; every id from 16 to 82 has weight 4, and only the ids
    // in enabled are on.
    const double low_weights[16] = {1, 1, 1, 1, 1, 1, 2, 3, 3, 1, 4, 5, 4, 4, 4, 5};
    const std::set<int> enabled = {0, 2, 3, 4, 5, 6, 7, 8};
    Function_options grown;
    // A table grown to 100 entries, all on with weight 9, and one shrunk to 10 must both come out
    // of set_defaults the same as a fresh table: 83 entries with default values.
    grown.ops.resize(100, Op_options{true, 9.0});
    Function_options shrunk;
    shrunk.ops.resize(10);
    grown.set_defaults();
    shrunk.set_defaults();
    const Function_options fresh;
    for (const Function_options* f : std::initializer_list<const Function_options*>{&fresh, &grown, &shrunk}) {
        const Function_options& table = *f;
        ASSERT_EQ(table.ops.size(), 83u);
        for (int id = 0; id < 83; ++id) {
            SCOPED_TRACE(id);
            EXPECT_EQ(table.ops[id].enabled, enabled.count(id) == 1);
            EXPECT_EQ(table.ops[id].weight, id < 16 ? low_weights[id] : 4.0);
        }
    }
}

TEST(Options, ReaderFallsBackToItsDefault) {
    boost::property_tree::ptree t;
    t.put("target.data_mode", "2");
    t.put("target.data_custom_train_fraction", "0.25");
    t.put("target.bad", "two");
    EXPECT_EQ(read_option<int>(t, option_key::data_mode, 0), 2);
    EXPECT_EQ(read_option<double>(t, option_key::custom_train_fraction, 0.5), 0.25);
    // A value that does not parse as the requested type and a missing key both give the caller's
    // default.
    EXPECT_EQ(read_option<int>(t, "target.bad", 7), 7);
    EXPECT_EQ(read_option<int>(t, "target.missing", 7), 7);
    // "0.25" does not read as an int, so the default 3 comes back.
    EXPECT_EQ(read_option<int>(t, option_key::custom_train_fraction, 3), 3);  // "0.25" is no int
    EXPECT_EQ(read_option(t, option_key::weight_expression, "1.0"), "1.0");
}

TEST(Settings, ClientSizesAreChecked) {
    struct Case { int ops, samples, islands; bool ok; };
    // Accepted ranges shown by the cases: ops from 1 to 10000, samples from 0 to 1000000, islands
    // from 0; e.g. 10001 ops, 1000001 samples or -1 islands are refused.
    for (const Case& c : {Case{32, 32, 4, true}, Case{1, 0, 0, true}, Case{10000, 1000000, 1, true},
                          Case{0, 32, 4, false}, Case{-5, 32, 4, false}, Case{10001, 32, 4, false},
                          Case{32, -1, 4, false}, Case{32, 1000001, 4, false}, Case{32, 32, -1, false}}) {
        Settings s;
        s.solution_ops = c.ops;
        s.predictor_samples = c.samples;
        s.island_count = c.islands;
        SCOPED_TRACE(c.ops);
        // An empty result means every size passed; otherwise it is streamed out to show what was
        // refused.
        EXPECT_EQ(validate_client_sizes(s).empty(), c.ok) << validate_client_sizes(s);
    }
}
