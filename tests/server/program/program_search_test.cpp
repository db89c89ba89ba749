// A search driven end to end against the built program, run as a user runs it: the start script
// makes the certificate, and clients that trust it speak the framed protocol over loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/model/context.hpp"
#include "math/model/expression_parse.hpp"
#include "search/string_table.hpp"
#include "tests/network/watchdog.hpp"
#include "tests/server/tls/framed_client.hpp"
#include "tests/server/program/program_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kx_test::Child;
using kx_test::Framed_client;
using kx_test::Temporary_folder;
namespace id = net::command_id;

// A CSV file as a client holds it: a title row (the file's name), then the file's lines split
// at commas, the first of them naming the columns.
evo::String_table read_csv(const fs::path& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        rows.push_back(cells);
    }
    const std::size_t columns = rows.empty() ? 0 : rows.front().size();
    evo::String_table table(static_cast<int>(rows.size()) + 1, static_cast<int>(columns));
    table.cell(0, 0) = path.filename().string();
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < std::min(columns, rows[r].size()); ++c)
            table.cell(static_cast<int>(r) + 1, static_cast<int>(c)) = rows[r][c];
    return table;
}

// The largest distance between the model "f = ..." and 2 x0 + 3 over x0 in [-3, 7); infinite when
// the text does not read.
double distance_from_line(const std::string& text, const evo::Settings& settings) {
    constexpr double unread = std::numeric_limits<double>::infinity();
    const std::size_t eq = text.find(" = ");
    if (eq == std::string::npos) return unread;
    const math::Context& context = settings.context.equation_contexts.at(0);
    math::Expression model(math::Op::constant(0.0));
    if (math::parse_expression(text.substr(eq + 3), context, model) != -1) return unread;
    double worst = 0.0;
    const math::Data_set none;
    for (double x = -3.0; x < 7.0; x += 0.25) {
        math::Expression at = model;
        at.substitute_variables({math::Expression(math::Op::constant(x))});
        const double value = at.evaluate_at(none, 0, 0, math::Row_ref{}, context);
        worst = std::isnan(value) ? unread : std::max(worst, std::fabs(value - (2.0 * x + 3.0)));
    }
    return worst;
}

// Polls progress until the test holds or the limit passes; the last progress read.
evo::Search_progress poll_until(Framed_client& client, const std::function<bool(const evo::Search_progress&)>& test,
                                std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        evo::Search_progress progress = client.command<evo::Search_progress>(id::progress);
        if (test(progress) || std::chrono::steady_clock::now() > deadline) return progress;
        std::this_thread::sleep_for(20ms);
    }
}

// Where the lines of the list occur in the log one after another, each after the previous one;
// the lines not found are named.
std::string missing_in_order(const std::string& log, const std::vector<std::string>& lines) {
    std::string missing;
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = log.find("> " + line + "\n", at);
        if (found == std::string::npos) {
            missing += "[" + line + "]";
            continue;
        }
        at = found + 1;
    }
    return missing;
}

TEST(Program_search, ClientSearchesFromACsvTableToTheModel) {
    kx_test::Watchdog watchdog{90s};
    Temporary_folder folder;
    {
        std::ofstream csv(folder.path / "line.csv");
        csv << "x0,y\n";
        for (int r = 0; r < 200; ++r) {
            const double x = 0.05 * r - 3.0;
            csv << x << ',' << 2.0 * x + 3.0 << '\n';
        }
    }
    const std::string script = std::string(KX_SOURCE_DIR) + "/scripts/start-server";
    Child server(folder.path, {script, "--port", "0", "--ssl_port", "0", "--quorix_port", "0", "--cores", "2"});
    const auto ports = server.listening_ports();
    ASSERT_EQ(ports.size(), 3u) << server.out() << server.err();
    const std::string trust = (folder.path / "mycert.pem").string();

    // The table load names the columns <row>, x0 and y; the target is y = f0(x0).
    evo::Settings settings;
    settings.set_data_from_table(read_csv(folder.path / "line.csv"), evo::Cleaning::run);
    ASSERT_EQ(settings.raw_data.series.size(), 1u);
    ASSERT_EQ(settings.raw_data.series[0].columns.rows(), 200u);
    ASSERT_EQ(kx_test::set_call_target(settings, 2, 1), "");
    settings.island_count = 2;

    // A second client polls the other TLS port all along.
    kx_test::Progress_poller poller(ports[1], trust);
    auto client = Framed_client::greeted(ports[0], trust);
    EXPECT_EQ(client->request(id::settings, settings).message, "Received the data and settings successfully");
    EXPECT_EQ(client->request(id::start_search, net::Search_start{}).message, "Started search successfully");

    // A client whose settings frame holds no archive loses its own connection alone.
    {
        auto broken = Framed_client::greeted(ports[0], trust);
        kx_test::Bytes frame;
        net::append_word(frame, id::settings);
        frame.insert(frame.end(), {0, 0, 0, 4, 0, 0, 0, 9});
        broken->send(frame);
        EXPECT_TRUE(broken->closed_by_server());
    }

    std::string model;
    poll_until(*client, [&](const evo::Search_progress& progress) {
        for (const auto& item : progress.front.items) {
            const std::string text = item.individual.genome.to_text(settings);
            if (item.objectives[0] < 1e-6 && distance_from_line(text, settings) < 1e-6) model = text;
        }
        return !model.empty();
    });
    EXPECT_FALSE(model.empty()) << "no model of y = 2 x0 + 3 in the front";

    EXPECT_EQ(client->command(id::pause).message, "Paused search successfully");
    const auto paused = poll_until(*client, [](const evo::Search_progress& p) { return p.active_threads == 0; });
    EXPECT_EQ(paused.active_threads, 0);
    EXPECT_EQ(client->command(id::unpause).message, "Unpaused search successfully");
    const auto resumed = poll_until(*client, [&](const evo::Search_progress& p) {
        return p.evaluations > paused.evaluations && p.generations > paused.generations;
    });
    EXPECT_GT(resumed.evaluations, paused.evaluations);
    EXPECT_GT(resumed.generations, paused.generations);
    EXPECT_EQ(client->command(id::stop).message, "Stopped search successfully");
    client->send_word(id::disconnect);
    EXPECT_TRUE(client->closed_by_server());

    // The broken client's and this client's ends; the poller is still connected.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (missing_in_order(server.out(), {"Stopped search", "Disconnected"}) != "" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(poller.finish()) << poller.polls();
    const std::string log = server.out();
    EXPECT_EQ(missing_in_order(log, {"Received the data and settings", "Started search", "Disconnected",
                                     "Paused search", "Unpaused search", "Stopped search", "Disconnected"}),
              "")
        << log;
    EXPECT_NE(server.err().find("Error extracting recieved object: "), std::string::npos) << server.err();
    server.stop();
}

}  // namespace
