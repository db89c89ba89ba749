/*
 * Tests of the legacy search commands: the search settings built from a data set and options,
 * start, pause and end with their refusals, progress reports under a clock the tests set, and one
 * real search run end to end. Legacy_links opens any number of connections that share one set of
 * parts and one loop thread, each driven by its own blocking client. Connections and stub
 * coordinators are read or changed only by posting to the loop through on_loop. The clock and the
 * progress sample are shared by every connection of a Legacy_links, which is what lets rates span
 * connections.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/legacy_archive.hpp"
#include "math/model/solution.hpp"
#include "search/option_reader.hpp"
#include "search/settings.hpp"
#include "search/string_table.hpp"
#include "server/lib/legacy/legacy_progress_rates.hpp"
#include "server/lib/legacy/legacy_search_settings.hpp"
#include "server/lib/legacy/legacy_solution_record.hpp"
#include "server/lib/legacy/legacy_connection.hpp"
#include "tests/network/watchdog.hpp"
#include "tests/server/legacy/legacy_loopback.hpp"
#include "tests/server/server_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using kx_test::Plain_client;
using Reply = std::pair<std::uint32_t, std::string>;

// The clock of the progress reports, set by the tests.
std::atomic<std::int64_t> fake_now{0};
// How far the clock moves at each reading; 0 unless a test needs the readings apart.
std::atomic<std::int64_t> fake_step{0};
// Each reading returns the current time and then moves it by fake_step, so with fake_step 0 every
// reading sees the same instant, and with 999 two readings in a row are 999 apart.
std::int64_t fake_clock() { return fake_now.fetch_add(fake_step.load()); }

// Legacy connections of one set of parts on a loop of their own, each with a blocking client.
class Legacy_links {
public:
    Legacy_links() : server_log_(log.target(), "") {
        // A loop that has run out of work stays stopped until restarted, and an earlier test may
        // have left it so; the thread starts only once the parts are filled in.
        net::io_service_instance().restart();
        parts_->make_coordinator = pool.factory();
        parts_->seed = [](const void*) { return std::uint32_t{7}; };
        parts_->clock = fake_clock;
        parts_->progress_sample = &sample;
        loop_.emplace();
    }
    // Clients leave first, so that the connections end before their loop and log go.
    ~Legacy_links() {
        // The connections' stderr output while their clients leave is captured and dropped; one
        // "Disconnected" per client is awaited before the loop stops, so no connection is still
        // working when the loop and log go.
        testing::internal::CaptureStderr();
        for (auto& client : clients_) client->close();
        log.wait_for("Disconnected", static_cast<int>(clients_.size()));
        testing::internal::GetCapturedStderr();
        loop_.reset();
        connections_.clear();
        kx_test::drain_loop();
    }

    // Opens the next connection and reads its greeting; returns its index.
    std::size_t open() {
        auto& loop = net::io_service_instance();
        boost::asio::ip::tcp::acceptor acceptor = kx_test::loopback_acceptor(loop);
        // Every connection gets the same parts_, so the seed 7, the fake clock and the one sample
        // are common to all of them.
        auto connection = std::make_shared<net::Quorix_connection>(&server_log_, parts_);
        std::promise<void> accepted;
        // The accept is queued on the loop thread before the client connects; waiting on the
        // promise keeps accepted and connection alive for the handler and makes sure start has run
        // before the greeting is read.
        acceptor.async_accept(connection->socket(), [&](const boost::system::error_code&) {
            connection->start();
            accepted.set_value();
        });
        clients_.push_back(std::make_unique<Plain_client>(acceptor.local_endpoint().port()));
        accepted.get_future().get();
        connections_.push_back(connection);
        clients_.back()->receive_text_reply();
        return connections_.size() - 1;
    }

    Reply command(std::size_t k, std::uint32_t id) {
        clients_[k]->send_word(id);
        return clients_[k]->receive_text_reply();
    }
    // Layout of a command with a payload: the id word, the payload's length as a word, then its
    // bytes.
    Reply command(std::size_t k, std::uint32_t id, const std::string& payload) {
        clients_[k]->send_word(id);
        clients_[k]->send_word(static_cast<std::uint32_t>(payload.size()));
        clients_[k]->send(kx_test::Bytes(payload.begin(), payload.end()));
        return clients_[k]->receive_text_reply();
    }
    // Sends the id and takes exactly n bytes back, so a reply's wire layout can be compared byte
    // by byte.
    kx_test::Bytes raw(std::size_t k, std::uint32_t id, std::size_t n) {
        clients_[k]->send_word(id);
        return clients_[k]->receive(n);
    }
    // The archive text of a progress report, and the record it holds.
    std::string progress_text(std::size_t k) {
        clients_[k]->send_word(201);
        // A progress reply is a length word followed by that many bytes of archive text.
        const kx_test::Bytes text = clients_[k]->receive(clients_[k]->receive_word());
        return std::string(text.begin(), text.end());
    }
    quorix::search_progress progress(std::size_t k) {
        quorix::search_progress record;
        archive::from_xml(progress_text(k), record);
        return record;
    }
    // Runs f on the loop, where connections and coordinators live, and returns its result.
    template <class F>
    auto on_loop(F f) {
        // f must return a value, since its result is set on the promise; this is why the lambdas
        // passed in return 0. Blocking on the future keeps f and result alive while the loop runs
        // it, and calling this from the loop thread itself would wait forever.
        std::promise<decltype(f())> result;
        boost::asio::post(net::io_service_instance(), [&] { result.set_value(f()); });
        return result.get_future().get();
    }
    net::Quorix_connection& connection(std::size_t k) { return *connections_[k]; }
    kx_test::Stub_coordinator& coordinator(std::size_t k) { return *pool.at(k); }

    kx_test::Log_capture log;
    kx_test::Coordinator_pool pool;
    net::Progress_sample sample;

private:
    kx::Logger server_log_;
    std::shared_ptr<net::Quorix_connection_parts> parts_ = std::make_shared<net::Quorix_connection_parts>();
    std::vector<std::unique_ptr<Plain_client>> clients_;
    std::vector<std::shared_ptr<net::Quorix_connection>> connections_;
    std::optional<kx_test::Loop_thread> loop_;
};

quorix::search_options linear_options() { return quorix::search_options("y = f(x0)"); }

std::string data_xml() { return archive::to_xml(kx_test::line_data()); }
std::string options_xml() { return archive::to_xml(linear_options()); }

// Indexes of the operators enabled in one equation's function options.
std::set<int> enabled_ids(const evo::Function_options& f) {
    std::set<int> out;
    for (std::size_t k = 0; k < f.ops.size(); ++k)
        if (f.ops[k].enabled) out.insert(static_cast<int>(k));
    return out;
}

// Indexes of the set bits of an operator flag set.
std::set<int> flag_ids(const net::Op_flags& flags) {
    std::set<int> out;
    for (std::size_t k = 0; k < flags.size(); ++k)
        if (flags.test(k)) out.insert(static_cast<int>(k));
    return out;
}

// Each block enables the operator at its root: "exp(x9)" gives EXP and "Z*q" gives MULTIPLY,
// whatever the placeholder names, while a constant or text that does not read enables nothing.
TEST(LegacySearchSettings, BuildingBlocksEnableTheirRootOperators) {
    namespace op = math::op;
    const std::set<int> arithmetic{op::VARIABLE, op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE, op::SIN, op::COS};
    const struct {
        const char* what;
        std::vector<std::string> blocks;
        std::set<int> roots;
    } cases[] = {
        {"defaults", linear_options().building_blocks_, arithmetic},
        {"defaults without the constant", {"a", "a+b", "a-b", "a*b", "a/b", "sin(a)", "cos(a)"}, arithmetic},
        {"a constant changes nothing", {"1.23"}, {}},
        {"placeholders of every kind", {"exp(x9)", "Z*q"}, {op::EXP, op::MULTIPLY}},
        {"nothing readable", {"???"}, {}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(flag_ids(net::building_block_ops(c.blocks)), c.roots) << c.what;

    // In the settings, ids 0 and 1 keep their defaults: with no blocks only the constant is left.
    for (const auto& c : cases) {
        quorix::search_options options = linear_options();
        options.building_blocks_ = c.blocks;
        const auto settings = net::legacy_search_settings(kx_test::line_data(), options);
        ASSERT_EQ(settings->function_options.size(), 1u) << c.what;
        std::set<int> expected = c.roots;
        // CONSTANT stays enabled whatever the blocks, so even the empty case expects just
        // {CONSTANT}.
        expected.insert(op::CONSTANT);
        EXPECT_EQ(enabled_ids(settings->function_options[0]), expected) << c.what;
    }
}

// Both equations of "f0(x0) + f1(x0)" get the same set: CONSTANT, MULTIPLY from "a*b" and EXP from
// "exp(c)".
TEST(LegacySearchSettings, BuildingBlocksReachEveryEquation) {
    namespace op = math::op;
    quorix::search_options options("y = f0(x0) + f1(x0)");
    options.building_blocks_ = {"a*b", "exp(c)"};
    const auto s = net::legacy_search_settings(kx_test::line_data(), options);
    ASSERT_EQ(s->context.equation_count, 2);
    ASSERT_EQ(s->function_options.size(), 2u);
    const std::set<int> expected{op::CONSTANT, op::MULTIPLY, op::EXP};
    for (std::size_t e = 0; e < 2; ++e) {
        EXPECT_EQ(enabled_ids(s->function_options[e]), expected) << e;
        // What the equation's generator may draw follows the flags once they are applied.
        const auto& allowed = s->context.equation_contexts[e].allowed_ops;
        EXPECT_EQ(std::set<int>(allowed.begin(), allowed.end()), expected) << e;
    }
}

TEST(LegacySearchSettings, DataRelationshipMetricAndSplit) {
    quorix::data_set data = kx_test::line_data(3);
    data.X_(0, 0) = 0.1f;
    data.X_(1, 0) = std::numeric_limits<float>::quiet_NaN();
    data.X_(2, 0) = -std::numeric_limits<float>::infinity();
    // Outputs are resized and named, yet the table keeps only the two input columns.
    data.Y_.resize(3, 1);  // outputs stay behind
    data.Y_symbols_ = {"z"};
    const evo::String_table table = net::legacy_data_table(data);
    ASSERT_EQ(table.column_count(), 2);
    ASSERT_EQ(table.row_count(), 5);
    // The first two rows both read "y" in column 1; data row r is table row r + 2.
    EXPECT_EQ(table.cell(0, 1), "y");
    EXPECT_EQ(table.cell(1, 1), "y");
    // 0.1f printed with nine significant digits reads 0.100000001.
    EXPECT_EQ(table.cell(2, 0), "0.100000001");
    EXPECT_EQ(table.cell(3, 0), "nan");
    EXPECT_EQ(table.cell(4, 0), "-inf");
    // Table row 3 is data row 1, whose y is 2 * 0.5 * 1 + 3 = 4.
    EXPECT_EQ(table.cell(3, 1), "4");

    quorix::search_options options = linear_options();
    // The fitness metric passes through to the settings unchanged.
    options.fitness_metric_ = 3;
    const auto s = net::legacy_search_settings(kx_test::line_data(), options);
    EXPECT_EQ(s->context.variable_names, (std::vector<std::string>{"<row>", "x0", "y"}));
    EXPECT_EQ(s->context.equation_count, 1);
    EXPECT_EQ(s->metric, 3);
    EXPECT_EQ(evo::read_option<int>(s->options, evo::option_key::data_mode, -1), 2);
    EXPECT_EQ(evo::read_option<int>(s->options, evo::option_key::custom_split_mode, -1), 1);
    // Both fractions at 1.0, so training and validation each hold all 20 rows.
    EXPECT_EQ(evo::read_option<double>(s->options, evo::option_key::custom_train_fraction, -1), 1.0);
    EXPECT_EQ(evo::read_option<double>(s->options, evo::option_key::custom_validation_fraction, -1), 1.0);
    EXPECT_EQ(s->training_data.total_rows(), 20);
    EXPECT_EQ(s->validation_data.total_rows(), 20);
}

TEST(LegacySearchControl, StartChecksDataThenOptionsAndResetsProgressFirst) {
    kx_test::Watchdog watchdog{60s};
    Legacy_links links;
    const auto k = links.open();
    auto& stub = links.coordinator(k);

    // What earlier reports gathered goes with every start, also a refused one.
    links.on_loop([&] {
        stub.report.front.insert({evo::Individual<evo::Solution>(), 1.0, 2.0});
        // refresh_progress copies the coordinator's report into the connection's own progress,
        // giving it a front of one item.
        links.connection(k).refresh_progress();
        return 0;
    });
    EXPECT_EQ(links.on_loop([&] { return links.connection(k).progress().front.items.size(); }), 1u);

    const std::string no_data = "You must specify the data before starting the search";
    // Status 1 and the text's length, each a little-endian word, then the text.
    kx_test::Bytes refusal{1, 0, 0, 0, 0x34, 0, 0, 0};
    refusal.insert(refusal.end(), no_data.begin(), no_data.end());
    EXPECT_EQ(links.raw(k, 301, refusal.size()), refusal);
    // The refused start has still reset the progress gathered before it.
    EXPECT_TRUE(links.on_loop([&] { return links.connection(k).progress().front.items.empty(); }));

    // Options alone are not enough; data alone neither.
    EXPECT_EQ(links.command(k, 103, options_xml()).first, 0u);
    EXPECT_EQ(links.command(k, 301), Reply(1, no_data));
    EXPECT_EQ(links.command(k, 101, data_xml()).first, 0u);
    const std::size_t fresh = links.open();
    EXPECT_EQ(links.command(fresh, 101, data_xml()).first, 0u);
    EXPECT_EQ(links.command(fresh, 301),
              Reply(1, "You must specify the search options before starting the search"));
    // Two refusals for missing data: the raw start and the one after options alone.
    EXPECT_EQ(links.log.count(no_data), 2);
    EXPECT_EQ(links.log.count("You must specify the search options before starting the search"), 1);
    // The fresh connection's refused start never reached its coordinator.
    EXPECT_TRUE(links.on_loop([&] { return links.coordinator(fresh).starts.empty(); }));

    EXPECT_EQ(links.command(k, 301), Reply(0, "Search started successfully"));
    const auto starts = links.on_loop([&] { return stub.starts; });
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].hosts, "");
    // The values a legacy start hands the coordinator, pinned: no hosts, two groups, a local run,
    // offset 0 and stride 1.
    EXPECT_EQ(starts[0].groups, 2);
    EXPECT_EQ(starts[0].local, net::Local_search::run);
    EXPECT_EQ(starts[0].offset, 0);
    EXPECT_EQ(starts[0].stride, 1);
    // The search runs on its prepared copy of the legacy records.
    const auto settings = links.on_loop([&] { return stub.held_settings; });
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->metric, 0);
    EXPECT_EQ(settings->training_data.total_rows(), 20);
}

TEST(LegacySearchControl, PauseEndAndFailedStartsAnswerTheirClient) {
    kx_test::Watchdog watchdog{60s};
    Legacy_links links;
    const auto k = links.open();
    auto& stub = links.coordinator(k);
    // Pause and end answer success even with no search started, and each reaches the coordinator
    // once.
    EXPECT_EQ(links.command(k, 302), Reply(0, "Search paused successfully"));
    EXPECT_EQ(links.command(k, 303), Reply(0, "Search ended successfully"));
    EXPECT_EQ(stub.pauses.load(), 1);
    EXPECT_EQ(stub.ends.load(), 1);

    // A start the settings or the coordinator cannot run is that client's error, not the server's.
    EXPECT_EQ(links.command(k, 101, data_xml()).first, 0u);
    const struct {
        const char* relationship;
        const char* coordinator_refusal;
        const char* reply;  // the start of the reply's text
    } failures[] = {
        {"y = f1000(x0)", "", "Error starting search: "},
        {"y = f(x0)", "no room", "Error starting search: no room"},
    };
    for (const auto& c : failures) {
        // The lambda returns the assignment's value because on_loop needs a result.
        links.on_loop([&] { return stub.refuse_start = c.coordinator_refusal; });
        EXPECT_EQ(links.command(k, 103, archive::to_xml(quorix::search_options(c.relationship))).first, 0u);
        const Reply refused = links.command(k, 301);
        EXPECT_EQ(refused.first, 1u) << c.relationship;
        // rfind at position 0 checks that the reply starts with the expected text.
        EXPECT_EQ(refused.second.rfind(c.reply, 0), 0u) << refused.second;
        // Each refused start is logged once, with the same text as its reply.
        EXPECT_EQ(links.log.count(refused.second), 1) << refused.second;
    }
    // Cleared so the next start is accepted.
    links.on_loop([&] { return stub.refuse_start = ""; });
    EXPECT_TRUE(links.on_loop([&] { return stub.starts.empty(); }));
    // Not started: the report is still the default record.
    EXPECT_EQ(links.progress_text(k), archive::to_xml(quorix::search_progress{}));

    EXPECT_EQ(links.command(k, 103, options_xml()).first, 0u);
    EXPECT_EQ(links.command(k, 301), Reply(0, "Search started successfully"));
    EXPECT_EQ(links.command(k, 303), Reply(0, "Search ended successfully"));
    // Ended, yet started: reports go on from the coordinator.
    EXPECT_NE(links.progress(k).solution_.text_, "");
}

// Progress reports with the clock in the tests' hands.
class LegacyProgress : public testing::Test {
protected:
    void SetUp() override {
        // Times are in microseconds; advances below are added to this value.
        fake_now = 5'000'000'000;
        fake_step = 0;
        k = links.open();
        ASSERT_EQ(links.command(k, 101, data_xml()).first, 0u);
        ASSERT_EQ(links.command(k, 103, options_xml()).first, 0u);
    }
    // The population is given as active threads; a report shows 64 members for each.
    void set_report(std::int64_t evaluations, std::int64_t generations, int population) {
        links.on_loop([&] {
            auto& r = links.coordinator(k).report;
            r.evaluations = evaluations;
            r.generations = generations;
            r.active_threads = population;
            return 0;
        });
    }

    kx_test::Watchdog watchdog{60s};
    Legacy_links links;
    std::size_t k = 0;
};

TEST_F(LegacyProgress, DefaultBeforeStartThenCountersAndRates) {
    set_report(1000, 10, 3);
    EXPECT_EQ(links.progress_text(k), archive::to_xml(quorix::search_progress{}));
    // No report has run yet, so the shared sample is still empty.
    EXPECT_FALSE(links.sample.exists());
    ASSERT_EQ(links.command(k, 301).first, 0u);

    const struct {
        const char* what;
        std::int64_t advance_us;
        std::int64_t evaluations, generations;
        int population;
        float evaluations_per_sec, generations_per_sec;
        std::int32_t total_population;
    } cases[] = {
        {"first report of the process", 0, 1000, 10, 3, 0, 0, 192},
        {"less than 1 ms later", 999, 5000, 20, 3, 0, 0, 192},
        {"two seconds later", 2'000'000, 9000, 30, 1, 2000, 5, 64},
        {"population beyond 32 bits", 1'000'000, 9000, 30, 1 << 26, 0, 0, std::numeric_limits<std::int32_t>::max()},
        {"counters falling after a restart", 500'000, 4000, 0, 0, -10000, -60, 0},
    };
    for (const auto& c : cases) {
        fake_now += c.advance_us;
        set_report(c.evaluations, c.generations, c.population);
        const auto p = links.progress(k);
        EXPECT_EQ(p.evaluations_, static_cast<float>(c.evaluations)) << c.what;
        EXPECT_EQ(p.generations_, static_cast<float>(c.generations)) << c.what;
        EXPECT_EQ(p.evaluations_per_sec_, c.evaluations_per_sec) << c.what;
        EXPECT_EQ(p.generations_per_sec_, c.generations_per_sec) << c.what;
        EXPECT_EQ(p.total_population_size_, c.total_population) << c.what;
    }
}

TEST_F(LegacyProgress, FirstSampleIsReadJustAfterTheReportsTime) {
    ASSERT_EQ(links.command(k, 301).first, 0u);
    set_report(1000, 10, 1);
    // The first sample is read after the report's own time, so the span is slightly negative and
    // whole milliseconds truncate it to 0; a span of -1 ms would give rates of -1e6 and -1e4.
    fake_step = 999;
    auto p = links.progress(k);
    EXPECT_EQ(p.evaluations_per_sec_, 0.0f);
    EXPECT_EQ(p.generations_per_sec_, 0.0f);
    // The sample now holds the report's time, not the later reading: 1.5 ms after the report is
    // 1 ms, while from the later reading it would be 0 and give rates 0.
    fake_step = 0;
    fake_now = 5'000'001'500;
    set_report(3000, 12, 1);
    p = links.progress(k);
    EXPECT_EQ(p.evaluations_per_sec_, 2'000'000.0f);
    EXPECT_EQ(p.generations_per_sec_, 2000.0f);
}

// One sample serves every connection: k reports 100 evaluations, and one second later the other
// connection's 600 give (600 - 100) / 1 s = 500, though its own coordinator never reported before.
TEST_F(LegacyProgress, RatesCountFromTheLastReportOfAnyConnection) {
    const auto other = links.open();
    ASSERT_EQ(links.command(other, 101, data_xml()).first, 0u);
    ASSERT_EQ(links.command(other, 103, options_xml()).first, 0u);
    ASSERT_EQ(links.command(k, 301).first, 0u);
    ASSERT_EQ(links.command(other, 301).first, 0u);
    // Only k's coordinator is set here; its report fills the sample.
    set_report(100, 0, 1);
    links.progress(k);
    fake_now += 1'000'000;
    links.on_loop([&] {
        links.coordinator(other).report.evaluations = 600;
        return 0;
    });
    EXPECT_EQ(links.progress(other).evaluations_per_sec_, 500.0f);
}

TEST_F(LegacyProgress, RandomSolutionIsDrawnBeforeTheFrontIndex) {
    ASSERT_EQ(links.command(k, 301).first, 0u);
    const auto settings = links.on_loop([&] { return links.coordinator(k).held_settings; });
    ASSERT_TRUE(settings);
    const std::vector<std::string> texts{"f = x0", "f = x0 + 1", "f = 2*x0 + 3"};
    evo::Search_progress report;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        evo::Solution s;
        ASSERT_TRUE(s.parse_text(texts[i], *settings)) << texts[i];
        // Objectives that leave all three on the front.
        const double d = static_cast<double>(i);
        // Objectives (3, 0), (2, 1) and (1, 2) each beat the others on one side, so no item
        // dominates; ages are 40, 41 and 42.
        report.front.insert({evo::Individual<evo::Solution>(s, 0.0, 40 + static_cast<std::int64_t>(i)), 3.0 - d, d});
    }
    ASSERT_EQ(report.front.items.size(), 3u);

    // The generator the connection starts from, followed step by step.
    math::Rand48 g(7);
    auto expected_random = [&] {
        evo::Solution s;
        s.randomize(g, *settings);
        return net::legacy_solution_text(s, *settings);
    };
    // While nothing was reported, each report shows a fresh random solution.
    for (int i = 0; i < 2; ++i) {
        const auto p = links.progress(k);
        EXPECT_EQ(p.solution_.text_, expected_random()) << i;
        // A random solution has never been reported, so its age is 0.
        EXPECT_EQ(p.solution_.age_, 0u);
    }
    links.on_loop([&] {
        links.coordinator(k).report = report;
        return 0;
    });
    for (int i = 0; i < 6; ++i) {
        // With a front the connection still draws a random solution first, then takes the front
        // index from the next value of the same generator.
        expected_random();
        const auto& item = report.front.items[g.next() % report.front.items.size()];
        const auto p = links.progress(k);
        EXPECT_EQ(p.solution_.text_, net::legacy_solution_text(item.individual.genome, *settings)) << i;
        EXPECT_EQ(p.solution_.age_, static_cast<std::uint32_t>(item.individual.age)) << i;
    }
    // The connection's generator ends where the mirror does, so no draw was made beyond those
    // followed here.
    EXPECT_EQ(links.on_loop([&] { return links.connection(k).rng(); }), g);
}

TEST(LegacyProgressRates, RatesAndPopulationKeepToTheirFields) {
    // A span of zero milliseconds gives 0 whatever the change, also a negative one.
    EXPECT_EQ(net::per_second(0, 0), 0.0f);
    EXPECT_EQ(net::per_second(5, 0), 0.0f);
    EXPECT_EQ(net::per_second(-5, 0), 0.0f);
    // 3 over 2 ms is 3 * 1000 / 2 = 1500 per second.
    EXPECT_EQ(net::per_second(3, 2), 1500.0f);
    // The change is taken in single precision before the division.
    EXPECT_EQ(net::per_second((std::int64_t{1} << 40) + 1, 1000), static_cast<float>(std::int64_t{1} << 40));
    const struct {
        std::int64_t count;
        std::int32_t reported;
    } cases[] = {
        {3, 192},
        {0, 0},
        {(std::int64_t{1} << 25) - 1, static_cast<std::int32_t>(((std::int64_t{1} << 25) - 1) * 64)},
        {std::int64_t{1} << 25, std::numeric_limits<std::int32_t>::max()},
        {std::int64_t{1} << 40, std::numeric_limits<std::int32_t>::max()},
        {-(std::int64_t{1} << 25), std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(net::reported_population(c.count), c.reported) << c.count;
}

}  // namespace

#include "tests/server/tls/framed_client.hpp"

namespace {

// Inputs x0 = -3 .. 6.95 and y = 2 x0 + 3 over 200 rows.
quorix::data_set line_of_200() {
    quorix::data_set d;
    d.X_.resize(200, 2);
    // Step 0.05 from -3, so the last row, 199, has x = 6.95.
    for (std::size_t r = 0; r < 200; ++r) {
        const float x = 0.05f * static_cast<float>(r) - 3.0f;
        d.X_(r, 0) = x;
        d.X_(r, 1) = 2.0f * x + 3.0f;
    }
    d.X_symbols_ = {"x0", "y"};
    return d;
}

TEST(LegacySearchRun, RealSearchFitsWhileProgressIsPolled) {
    kx_test::Watchdog watchdog{120s};
    kx_test::Framed_server_fixture f;
    // A full server through Framed_server_fixture, not a single connection on a test loop.
    Plain_client client(kx_test::listening_port(f.log, 2));
    client.receive_text_reply();
    auto command = [&](std::uint32_t id, const std::string& payload) {
        client.send_word(id);
        client.send_word(static_cast<std::uint32_t>(payload.size()));
        client.send(kx_test::Bytes(payload.begin(), payload.end()));
        return client.receive_text_reply();
    };
    auto progress = [&] {
        client.send_word(201);
        const kx_test::Bytes text = client.receive(client.receive_word());
        quorix::search_progress record;
        archive::from_xml(std::string(text.begin(), text.end()), record);
        return record;
    };
    ASSERT_EQ(command(101, archive::to_xml(line_of_200())).first, 0u);
    // A relationship that does not read still starts a search, which polls without harm.
    ASSERT_EQ(command(103, archive::to_xml(quorix::search_options("?? = ("))).first, 0u);
    client.send_word(301);
    ASSERT_EQ(client.receive_text_reply(), Reply(0, "Search started successfully"));
    for (int i = 0; i < 20; ++i) progress();

    ASSERT_EQ(command(103, options_xml()).first, 0u);
    client.send_word(301);
    ASSERT_EQ(client.receive_text_reply(), Reply(0, "Search started successfully"));
    quorix::search_progress last;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool fits = false;
    // Polls until a reported solution fits within 1e-4 or a minute has gone.
    while (!fits && std::chrono::steady_clock::now() < deadline) {
        last = progress();
        // Read back, the fitness is the error itself.
        fits = !last.solution_.text_.empty() && last.solution_.fitness_ <= 1e-4f;
        // A short pause between polls so the search has time to run.
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(fits) << last.solution_.text_ << " " << last.solution_.fitness_;
    EXPECT_GT(last.evaluations_, 0.0f);
    EXPECT_GT(last.total_population_size_, 0);
    client.send_word(302);
    EXPECT_EQ(client.receive_text_reply(), Reply(0, "Search paused successfully"));
    client.send_word(303);
    EXPECT_EQ(client.receive_text_reply(), Reply(0, "Search ended successfully"));
    // Stderr output on the client's leaving is captured and dropped while the server logs the
    // disconnect.
    testing::internal::CaptureStderr();
    client.close();
    EXPECT_TRUE(f.log.wait_for("Disconnected"));
    testing::internal::GetCapturedStderr();
}

}  // namespace
