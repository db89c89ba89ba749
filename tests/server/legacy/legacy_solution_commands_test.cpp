// The legacy commands that move, evaluate and list solutions, and the server's description, on a
// real connection over loopback whose coordinator is a stand-in holding real settings.

#include <gtest/gtest.h>

#include <boost/asio/ip/host_name.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive/legacy_archive.hpp"
#include "search/core_count.hpp"
#include "search/linear_fitting/fitting_data.hpp"
#include "search/settings.hpp"
#include "search/thread_priority.hpp"
#include "network/search_coordinator.hpp"
#include "server/lib/legacy/legacy_frontier.hpp"
#include "server/lib/legacy/legacy_solution_record.hpp"
#include "server/lib/legacy/legacy_connection.hpp"
#include "tests/network/watchdog.hpp"
#include "tests/server/legacy/legacy_loopback.hpp"
#include "tests/server/server_test_support.hpp"

namespace {

using kx_test::Plain_client;
using Reply = std::pair<std::uint32_t, std::string>;
using Records = std::vector<quorix::solution_info>;

// Settings of y = 2 x0 + 3 on 20 rows.
boost::shared_ptr<const evo::Settings> line_settings() {
    // Column 0 is the row index and column 1 is 2r + 3, so row 4 gives x0 = 4 and y = 11, and
    // "x0*2 + 3" fits every row exactly.
    return fitting_test::fitting_settings(1, 20, [](int r, int c) { return c == 0 ? r : 2.0 * r + 3.0; });
}

evo::Solution parsed(const std::string& text, const evo::Settings& settings) {
    evo::Solution solution;
    // Throwing turns a test text that does not read into a visible failure instead of an empty
    // solution compared against.
    if (!solution.parse_text(text, settings)) throw std::invalid_argument("test text does not read: " + text);
    return solution;
}

// One legacy connection over loopback with its loop on a thread of its own; its coordinator is
// the stand-in given, set up before the connection starts, or one the factory makes.
class Legacy_session : public kx_test::Legacy_loopback {
public:
    // Every call of the factory returns this same stub, so the test can set it up beforehand and
    // later inspect what the connection handed it through the coordinator field.
    explicit Legacy_session(std::shared_ptr<kx_test::Stub_coordinator> stub = std::make_shared<kx_test::Stub_coordinator>())
        : Legacy_session([stub](std::ostream*) { return stub; }) {
        coordinator = std::move(stub);
    }
    // On this path coordinator stays null; tests using it must not read the stub field.
    explicit Legacy_session(net::Coordinator_factory factory) {
        auto parts = std::make_shared<net::Quorix_connection_parts>();
        parts->make_coordinator = std::move(factory);
        open(std::move(parts));
    }
    ~Legacy_session() { close(); }

    // Replies to these ids are a bare archive text, read by archive_reply, with no status word
    // before them.
    std::string archive_command(std::uint32_t id) {
        client_->send_word(id);
        return archive_reply();
    }
    // The count is a second word after the id; for 203 it is how many members to export.
    std::string count_command(std::uint32_t id, std::uint32_t count) {
        client_->send_word(id);
        client_->send_word(count);
        return archive_reply();
    }

    std::shared_ptr<kx_test::Stub_coordinator> coordinator;  // the stand-in, when one was given
};

// Settings are held without any start, so commands that parse solution texts can read them.
std::shared_ptr<kx_test::Stub_coordinator> with_settings() {
    auto stub = std::make_shared<kx_test::Stub_coordinator>();
    stub->held_settings = line_settings();
    return stub;
}

// Texts go in verbatim with their ages, so malformed texts, odd spacing and the largest age reach
// the server unchanged.
std::string records_xml(const std::vector<std::pair<std::string, std::uint32_t>>& texts_and_ages) {
    Records records;
    for (const auto& [text, age] : texts_and_ages) {
        quorix::solution_info r(text);
        r.age_ = age;
        records.push_back(r);
    }
    return archive::to_xml(records);
}

Records read_records(const std::string& xml) {
    Records records;
    archive::from_xml(xml, records);
    return records;
}

TEST(LegacySolutionCommands, ImportHandsOverUntilTheFirstTextThatDoesNotRead) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    const std::string payload =
        records_xml({{"f = x0*2 + 3", 7}, {" x0", 0xFFFFFFFFu}, {"x0 +\n)", 1}, {"x0", 2}});
    // Ids 104 and 105 must behave alike, each checked on a fresh session so the logs and received
    // lists do not mix.
    for (const std::uint32_t id : {104u, 105u}) {
        Legacy_session s(with_settings());
        // The third text fails, yet the two before it were already handed to the coordinator; the
        // fourth, "x0", is never reached.
        EXPECT_EQ(s.text_command(id, payload), (Reply{1, "Error parsing individual 'x0 +\n)'"})) << id;
        const auto received = s.coordinator->received();
        ASSERT_EQ(received.size(), 2u) << id;
        EXPECT_EQ(received[0].first.to_text(*s.coordinator->held_settings), "f = x0*2 + 3");
        EXPECT_EQ(received[0].second, 7);
        // Age 0xFFFFFFFF is read into a wider signed value as 4294967295, not as -1.
        EXPECT_EQ(received[1].second, 4294967295LL);  // the age widened, never negative
        // One line each; the client's line end cannot split the log line.
        EXPECT_EQ(s.log.count("Immigrated f = x0*2 + 3\n"), 1) << id;
        EXPECT_EQ(s.log.count("Immigrated f = x0\n"), 1) << id;
        // The newline inside the bad text is logged as \x0A, so the error stays one log line.
        EXPECT_EQ(s.log.count("Error parsing individual 'x0 +\\x0A)'\n"), 1) << id;

        // An empty list succeeds, and the count of "Immigrated " staying at 2 shows nothing more
        // was handed over.
        EXPECT_EQ(s.text_command(id, records_xml({})), (Reply{0, "Received individuals successfully"})) << id;
        EXPECT_EQ(s.log.count("Immigrated "), 2) << id;
    }
}

TEST(LegacySolutionCommands, RefusalsBeforeSettingsAndForBadArchives) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Legacy_session s;  // no start yet: the coordinator holds no settings
    const std::string two = records_xml({{"x0", 1}, {"x0*2", 2}});
    // With no settings the first text already fails, so each id names 'x0' and the coordinator
    // receives nothing.
    for (const std::uint32_t id : {104u, 105u, 401u})
        EXPECT_EQ(s.text_command(id, two), (Reply{1, "Error parsing individual 'x0'"})) << id;
    EXPECT_TRUE(s.coordinator->received().empty());
    // An empty list needs no settings.
    EXPECT_EQ(s.text_command(104, records_xml({})), (Reply{0, "Received individuals successfully"}));
    // 401 answers an empty list with an archive of zero records rather than a status reply.
    s.send_payload(401, records_xml({}));
    EXPECT_TRUE(read_records(s.archive_reply()).empty());

    // Empty text, text that is not XML and a truncated archive each fail as a format error for all
    // three ids: 3 × 3 = 9 log lines.
    for (const std::string& bad : {std::string(), std::string("not xml"), two.substr(0, two.size() / 2)})
        for (const std::uint32_t id : {104u, 105u, 401u})
            EXPECT_EQ(s.text_command(id, bad), (Reply{1, "Unrecognized individuals archive format"})) << id << bad;
    EXPECT_EQ(s.log.count("Unrecognized individuals archive format\n"), 9);
}

TEST(LegacySolutionCommands, EvaluateReturnsTheServersTextAndScores) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Legacy_session s(with_settings());
    const evo::Settings& settings = *s.coordinator->held_settings;
    // The server rewrites each text in its own form, " x0*2 + 3" and " x0" here, while ages pass
    // through unchanged, the largest included.
    s.send_payload(401, records_xml({{"x0*2+3", 0xFFFFFFFFu}, {"f =   x0", 5}}));
    const Records got = read_records(s.archive_reply());
    ASSERT_EQ(got.size(), 2u);
    const char* expected_text[] = {" x0*2 + 3", " x0"};
    const std::uint32_t expected_age[] = {0xFFFFFFFFu, 5};
    for (std::size_t i = 0; i < 2; ++i) {
        quorix::solution_info expected;
        // Expected scores come from the same fill_solution_info with a row count of 0, since this
        // session sent no data set.
        net::fill_solution_info(expected, parsed(expected_text[i], settings), settings, 0);
        EXPECT_EQ(got[i].text_, expected_text[i]);
        EXPECT_EQ(got[i].age_, expected_age[i]);
        EXPECT_EQ(got[i].complexity_, expected.complexity_);
        EXPECT_EQ(got[i].fitness_, std::fabs(expected.fitness_));  // the reader drops the sign
        EXPECT_EQ(got[i].score_, expected.score_);
    }
    EXPECT_EQ(got[0].fitness_, 0.0f);  // the exact model
    EXPECT_GT(got[1].fitness_, 0.0f);

    // One text that does not read drops the results before it.
    EXPECT_EQ(s.text_command(401, records_xml({{"x0", 1}, {"y0", 2}})), (Reply{1, "Error parsing individual 'y0'"}));
    EXPECT_TRUE(s.log.count("Error parsing individual 'y0'") == 1);
}

TEST(LegacySolutionCommands, ExportIsEmptyBeforeAStartAndLogsTheCount) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    auto stub = with_settings();
    // A member sits in the stub, but with no search started the export must still return none of
    // it.
    stub->members.emplace_back(parsed("x0", *stub->held_settings), 0.5, 3);
    Legacy_session s(stub);
    // Counts 0, 5 and the largest word each give an empty list and log "Emigrated 0", three lines
    // in all.
    for (const std::uint32_t count : {0u, 5u, 0xFFFFFFFFu})
        EXPECT_TRUE(read_records(s.count_command(203, count)).empty()) << count;
    EXPECT_EQ(s.log.count("Emigrated 0\n"), 3);
}

TEST(LegacySolutionCommands, ServerInfo) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    // The override is set before the session and reset right after the reply is read, so a failing
    // expectation below cannot leave it set for later tests.
    evo::cores_override = 64;
    Legacy_session s;
    quorix::server_info info;
    archive::from_xml(s.archive_command(202), info);
    evo::cores_override = 0;
    EXPECT_EQ(info.cpu_cores_, 64);
    // Operating system and version are fixed values in the reply; only the hostname and core count
    // come from the running host.
    EXPECT_EQ(info.operating_system_, "win32");
    EXPECT_EQ(info.quorix_version_, 98.1);
    EXPECT_EQ(info.hostname_, boost::asio::ip::host_name());
    EXPECT_TRUE(s.log.lines().empty());
}

TEST(LegacySolutionCommands, FrontierScoredSortedAndFreeOfFloatEquals) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    auto stub = with_settings();
    const evo::Settings& settings = *stub->held_settings;
    // The front holds both texts of the exact model under the objectives it was given; scored
    // anew they are equal in error and complexity, and only the first offered stays.
    const struct {
        const char* text;
        double error, complexity;  // the objectives the report's front holds
        std::int64_t age;
    } items[] = {
        {"x0", 9.0, 1.0, 1},
        {"x0*2 + 3", 0.5, 3.0, (std::int64_t{1} << 32) + 9},
        {"3 + x0*2", 0.25, 4.0, 2},
        {"x0*2", 0.05, 6.0, 4},
    };
    for (const auto& item : items)
        stub->report.front.items.push_back({evo::Individual<evo::Solution>(parsed(item.text, settings), 0.0, item.age),
                                            item.error, item.complexity});
    // A solution of another shape than the settings (as a peer might report) is left out.
    const auto two_equations = fitting_test::fitting_settings(1, 20, [](int r, int) { return r; }, 2);
    stub->report.front.items.push_back(
        {evo::Individual<evo::Solution>(parsed("f0 = x0, f1 = x0*x0", *two_equations), 0.0, 5), 0.01, 10.0});
    Legacy_session s(stub);
    // The score counts the rows of the client's data set.
    quorix::data_set rows;
    // 20 rows match the 20 passed to fill_solution_info below, so the scores compared agree.
    rows.X_.resize(20, 2);
    rows.X_symbols_ = {"x0", "y"};
    ASSERT_EQ(s.text_command(101, archive::to_xml(rows)).first, 0u);

    const std::string reply = s.archive_command(204);
    // 205 answers with the same archive as 204.
    EXPECT_EQ(s.archive_command(205), reply);
    quorix::solution_frontier frontier;
    archive::from_xml(reply, frontier);
    // Exact, then worse and simpler: no record beats another in both.
    const struct {
        const char* text;
        std::uint32_t age;  // the low 32 bits
    } expected[] = {{" x0*2 + 3", 9}, {" x0*2", 4}, {" x0", 1}};
    ASSERT_EQ(frontier.front_.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const quorix::solution_info& got = frontier.front_[i];
        EXPECT_EQ(got.text_, expected[i].text) << i;
        EXPECT_EQ(got.age_, expected[i].age) << i;
        quorix::solution_info scored;
        net::fill_solution_info(scored, parsed(expected[i].text, settings), settings, 20);
        EXPECT_EQ(got.score_, scored.score_) << i;
        EXPECT_EQ(got.complexity_, scored.complexity_) << i;
    }
    EXPECT_TRUE(s.log.lines().empty());
}

TEST(LegacySolutionCommands, FrontierIsEmptyBeforeAStart) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Legacy_session s;
    quorix::solution_frontier frontier;
    archive::from_xml(s.archive_command(204), frontier);
    EXPECT_TRUE(frontier.front_.empty());
    // The empty reply is byte for byte the archive of a default frontier.
    EXPECT_EQ(s.archive_command(205), archive::to_xml(quorix::solution_frontier{}));
}

// Options that model y from x0 of the line data.
std::string line_options_xml() { return archive::to_xml(quorix::search_options("y = f(x0)")); }

TEST(LegacySolutionCommands, ExportDrawsFromTheStartedSearch) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    auto stub = std::make_shared<kx_test::Stub_coordinator>();
    // Two members with default solutions; their ages 2^32 + 7 and 3 come back as 7 and 3.
    stub->members = {{evo::Solution(), 0.5, (std::int64_t{1} << 32) + 7}, {evo::Solution(), 0.5, 3}};
    Legacy_session s(stub);
    // Data, options, then start, in that order; export draws members only after the start.
    ASSERT_EQ(s.text_command(101, kx_test::line_data_xml()).first, 0u);
    ASSERT_EQ(s.text_command(103, line_options_xml()).first, 0u);
    ASSERT_EQ(s.bare_command(301), (Reply{0, "Search started successfully"}));

    // Five drawn from two members cycle through them in order, as the ages below show.
    const Records five = read_records(s.count_command(203, 5));
    ASSERT_EQ(five.size(), 5u);
    const std::uint32_t ages[] = {7, 3, 7, 3, 7};  // the low 32 bits, repeats kept
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(five[i].age_, ages[i]) << i;
    EXPECT_TRUE(read_records(s.count_command(203, 0)).empty());
    // The largest count is capped at 10000 records.
    EXPECT_EQ(read_records(s.count_command(203, 0xFFFFFFFFu)).size(), 10000u);
    EXPECT_EQ(s.log.count("Emigrated 5\n"), 1);
    EXPECT_EQ(s.log.count("Emigrated 0\n"), 1);
    EXPECT_EQ(s.log.count("Emigrated 10000\n"), 1);
}

// A real search polled while its workers step: run under the thread sanitizer.
TEST(LegacySolutionCommands, PollsWhileARealSearchRuns) {
    kx_test::Watchdog watchdog{std::chrono::seconds(120)};
    // Two cores with priority left unchanged so the workers are not starved under the sanitizer;
    // both are restored only after the session's scope has ended.
    evo::cores_override = 2;
    evo::set_worker_priority(evo::Worker_priority::unchanged);
    {
        Legacy_session s(net::coordinator_factory());
        ASSERT_EQ(s.text_command(101, kx_test::line_data_xml(200)).first, 0u);
        ASSERT_EQ(s.text_command(103, line_options_xml()).first, 0u);
        ASSERT_EQ(s.bare_command(301), (Reply{0, "Search started successfully"}));
        bool exact = false;
        int drawn = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polling goes on until an exact model is on the front and some export drew a non-empty
        // text, or 60s pass.
        while ((!exact || drawn == 0) && std::chrono::steady_clock::now() < deadline) {
            quorix::search_progress progress;
            archive::from_xml(s.archive_command(201), progress);
            const Records members = read_records(s.count_command(203, 5));
            // Export returns the count asked for even early on; drawn counts only the non-empty
            // texts among them.
            ASSERT_EQ(members.size(), 5u);
            for (const auto& r : members) drawn += r.text_.empty() ? 0 : 1;
            quorix::solution_frontier frontier;
            archive::from_xml(s.archive_command(204), frontier);
            // The front must be sorted by frontier_before on every poll, even while workers are
            // changing it.
            ASSERT_TRUE(std::is_sorted(frontier.front_.begin(), frontier.front_.end(), net::frontier_before));
            for (const auto& r : frontier.front_) exact = exact || r.fitness_ <= 1e-4f;  // read back as the error
        }
        EXPECT_TRUE(exact);
        EXPECT_GT(drawn, 0);
        EXPECT_EQ(s.bare_command(303), (Reply{0, "Search ended successfully"}));
    }
    evo::set_worker_priority(evo::Worker_priority::idle);
    evo::cores_override = 0;
}

}  // namespace
