// Every XML reply of the legacy port, taken off a live connection, read by a client that has only
// the archive library's own XML reader: that reader parses the closing root line when it is
// destroyed, and ends the process when the line is missing.

#include <gtest/gtest.h>

#include <boost/archive/xml_iarchive.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "archive/legacy_archive.hpp"
#include "search/core_count.hpp"
#include "search/settings.hpp"
#include "server/lib/legacy/legacy_progress_rates.hpp"
#include "server/lib/legacy/legacy_search_settings.hpp"
#include "server/lib/legacy/legacy_solution_record.hpp"
#include "server/lib/legacy/legacy_connection.hpp"
#include "tests/network/watchdog.hpp"
#include "tests/server/legacy/legacy_loopback.hpp"
#include "tests/server/server_test_support.hpp"

// How such a client reads the records, member by member in the order they travel.
namespace quorix {

static void serialize(boost::archive::xml_iarchive& ar, solution_info& s, const unsigned int) {
    ar >> boost::serialization::make_nvp("text_", s.text_);
    ar >> boost::serialization::make_nvp("score_", s.score_);
    ar >> boost::serialization::make_nvp("fitness_", s.fitness_);
    ar >> boost::serialization::make_nvp("complexity_", s.complexity_);
    ar >> boost::serialization::make_nvp("age_", s.age_);
}

// The library's collection form: the count, the item version, then the items.
static void serialize(boost::archive::xml_iarchive& ar, std::vector<solution_info>& v, const unsigned int) {
    boost::serialization::collection_size_type count;
    boost::serialization::item_version_type item_version(0);
    ar >> boost::serialization::make_nvp("count", count);
    ar >> boost::serialization::make_nvp("item_version", item_version);
    v.resize(count);
    for (solution_info& s : v) ar >> boost::serialization::make_nvp("item", s);
}

static void serialize(boost::archive::xml_iarchive& ar, search_progress& p, const unsigned int) {
    ar >> boost::serialization::make_nvp("solution_", p.solution_);
    ar >> boost::serialization::make_nvp("generations_", p.generations_);
    ar >> boost::serialization::make_nvp("generations_per_sec_", p.generations_per_sec_);
    ar >> boost::serialization::make_nvp("evaluations_", p.evaluations_);
    ar >> boost::serialization::make_nvp("evaluations_per_sec_", p.evaluations_per_sec_);
    ar >> boost::serialization::make_nvp("total_population_size_", p.total_population_size_);
}

static void serialize(boost::archive::xml_iarchive& ar, server_info& s, const unsigned int) {
    ar >> boost::serialization::make_nvp("hostname_", s.hostname_);
    ar >> boost::serialization::make_nvp("operating_system_", s.operating_system_);
    ar >> boost::serialization::make_nvp("quorix_version_", s.quorix_version_);
    ar >> boost::serialization::make_nvp("cpu_cores_", s.cpu_cores_);
}

static void serialize(boost::archive::xml_iarchive& ar, solution_frontier& f, const unsigned int) {
    ar >> boost::serialization::make_nvp("front_", f.front_);
}

}  // namespace quorix

namespace {

const std::string closing_line = "</boost_serialization>\n";

// The line data, modelled as y = f(x0).
using kx_test::line_data;
const quorix::search_options line_options("y = f(x0)");

// The search's settings as the start builds them from the same data set and options.
const evo::Settings& line_settings() {
    static const auto settings = net::legacy_search_settings(line_data(), line_options);
    return *settings;
}

evo::Solution parsed(const std::string& text) {
    evo::Solution solution;
    if (!solution.parse_text(text, line_settings())) throw std::invalid_argument("test text does not read: " + text);
    return solution;
}

// The record the server sends for the solution: scored on the 20 rows, with the low 32 bits of
// the age.
quorix::solution_info sent(const std::string& text, std::int64_t age) {
    quorix::solution_info record;
    net::fill_solution_info(record, parsed(text), line_settings(), 20);
    record.age_ = static_cast<std::uint32_t>(age);
    return record;
}

std::int64_t fixed_clock() { return 5'000'000; }

// A started search on a stand-in coordinator: its report's front holds one solution, and its
// population draws two members in turn.
class Started_session : public kx_test::Legacy_loopback {
public:
    Started_session() {
        coordinator->members = {{parsed("x0*2 + 3"), 0.5, 7}, {parsed("x0"), 0.25, (std::int64_t{1} << 32) + 3}};
        coordinator->report.evaluations = 1000;
        coordinator->report.generations = 12;
        coordinator->report.active_threads = 3;
        coordinator->report.front.items.push_back({{parsed("x0*2"), 0.0, 11}, 1.0, 2.0});
        auto parts = std::make_shared<net::Quorix_connection_parts>();
        parts->make_coordinator = [stub = coordinator](std::ostream*) { return stub; };
        parts->seed = [](const void*) { return std::uint32_t{7}; };
        parts->clock = fixed_clock;  // no time passes between reports: both rates are 0
        parts->progress_sample = &sample;
        open(std::move(parts));
        if (text_command(101, archive::to_xml(line_data())).first != 0 ||
            text_command(103, archive::to_xml(line_options)).first != 0 || bare_command(301).first != 0)
            throw std::runtime_error("the search did not start");
    }
    ~Started_session() { close(); }

    std::shared_ptr<kx_test::Stub_coordinator> coordinator = std::make_shared<kx_test::Stub_coordinator>();
    net::Progress_sample sample;
};

// Reads the reply under its root with the library's own reader, which is then destroyed.
template <class R>
R read_by_the_library(const std::string& text, const char* root) {
    R record;
    std::istringstream in(text);
    {
        boost::archive::xml_iarchive archive(in, boost::archive::no_codecvt);
        archive >> boost::serialization::make_nvp(root, record);
    }
    return record;
}

// The members of each record, in the order they travel, for comparing and printing.
auto fields(const quorix::solution_info& s) {
    return std::make_tuple(s.text_, s.score_, s.fitness_, s.complexity_, s.age_);
}
auto fields(const std::vector<quorix::solution_info>& v) {
    std::vector<decltype(fields(quorix::solution_info()))> out;
    for (const quorix::solution_info& s : v) out.push_back(fields(s));
    return out;
}
auto fields(const quorix::search_progress& p) {
    return std::make_tuple(fields(p.solution_), p.generations_, p.generations_per_sec_, p.evaluations_,
                           p.evaluations_per_sec_, p.total_population_size_);
}
auto fields(const quorix::server_info& s) {
    return std::make_tuple(s.hostname_, s.operating_system_, s.quorix_version_, s.cpu_cores_);
}
auto fields(const quorix::solution_frontier& f) { return fields(f.front_); }

using Check = std::function<void(const std::string&)>;

// The reply must end with the closing line before the library's reader sees it: without it the
// reader's destructor throws, and the test program would end there.
template <class R>
Check reads_as(const char* root, R want) {
    return [root, want](const std::string& text) {
        ASSERT_GE(text.size(), closing_line.size());
        ASSERT_EQ(text.substr(text.size() - closing_line.size()), closing_line);
        EXPECT_EQ(fields(read_by_the_library<R>(text, root)), fields(want));
    };
}

struct Core_count_scope {
    explicit Core_count_scope(std::int32_t count) { evo::cores_override = count; }
    ~Core_count_scope() { evo::cores_override = 0; }
};

}  // namespace

TEST(LegacyReplyArchives, EachReplyIsCompleteForTheLibrarysOwnReader) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    const Core_count_scope cores(5);
    Started_session s;

    quorix::search_progress progress;
    progress.solution_ = sent("x0*2", 11);  // the front's one solution
    progress.generations_ = 12.0f;
    progress.evaluations_ = 1000.0f;
    progress.total_population_size_ = 3 * 64;

    quorix::server_info server;
    server.hostname_ = boost::asio::ip::host_name();
    server.operating_system_ = "win32";
    server.quorix_version_ = 98.1;
    server.cpu_cores_ = 5;

    quorix::solution_frontier frontier;
    frontier.front_ = {sent("x0*2", 11)};

    std::vector<quorix::solution_info> asked(2);
    asked[0] = quorix::solution_info("f = x0*2 +   3");
    asked[0].age_ = 5;
    asked[1] = quorix::solution_info("x0");
    asked[1].age_ = 0xFFFFFFFFu;

    const auto bare = [&](std::uint32_t id) { return [&s, id] { s.send_word(id); }; };
    const struct {
        std::uint32_t id;
        std::function<void()> send;  // the command, with what follows its id
        Check check;
    } cases[] = {
        {201, bare(201), reads_as("search_progress", progress)},
        {202, bare(202), reads_as("server_info", server)},
        {203,
         [&] {
             s.send_word(203);
             s.send_word(3);
         },
         reads_as("vector_solution_info",
                  std::vector<quorix::solution_info>{sent("x0*2 + 3", 7), sent("x0", 3), sent("x0*2 + 3", 7)})},
        {204, bare(204), reads_as("solution_frontier", frontier)},
        {205, bare(205), reads_as("solution_frontier", frontier)},
        {401, [&] { s.send_payload(401, archive::to_xml(asked)); },
         reads_as("vector_solution_info",
                  std::vector<quorix::solution_info>{sent("x0*2 + 3", 5), sent("x0", 0xFFFFFFFFu)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.id);
        c.send();
        c.check(s.archive_reply());
    }
}
