/*
 * Exercises the TLS server connection end to end. Each test starts a Framed_server_fixture and
 * connects framed clients; greeted ones have already sent a valid handshake word. The clients send
 * bare command ids or request frames, and the tests check the replies, whether the server closes
 * the socket, and the lines in the fixture's log. Because the log fills in as the server works,
 * tests first wait for a given count of "Disconnected" lines before comparing. A Watchdog bounds
 * every test's run time.
 */
#include "server/lib/tls/server_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "network/watchdog.hpp"
#include "search/string_table.hpp"
#include "tests/server/tls/framed_client.hpp"

namespace {

using kx_test::texts_from;
using kx_test::Framed_client;
using kx_test::Framed_server_fixture;
namespace id = net::command_id;

// The connection serving the n-th client of the first TLS port: the server makes one ahead for
// each port, then a new one after each accept.
std::size_t connection_index(std::size_t client) { return client == 0 ? 0 : client + 1; }

// Builds a start request from hosts, offset and stride. The defaults of 0 and 1 pass the server's
// checks, while an offset below 0 or a stride below 1 is refused, as
// RefusedStartsAnswerAnErrorAndKeepTheConnection shows. An empty host list is what every purely
// local start here sends.
net::Search_start start_of(net::Host_list hosts, int offset = 0, int stride = 1) {
    net::Search_start start;
    start.hosts = std::move(hosts);
    start.offset = offset;
    start.stride = stride;
    return start;
}

// A first word that is not the expected handshake value ends the connection before any per-client
// state exists. The log shows the word in decimal: 0x80000001 is 2147483649.
TEST(ServerConnection, WrongHandshakeValueClosesWithoutCoordinator) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Framed_server_fixture f;
    Framed_client client(f.port(), f.cert);
    client.send_word(0x80000001u);
    EXPECT_TRUE(client.closed_by_server());
    ASSERT_TRUE(f.log.wait_for("Disconnected"));
    // texts_from returns the log texts from the first one starting with the given prefix onward,
    // so the vector also pins down that "Disconnected" is the only line that follows.
    EXPECT_EQ(texts_from(f.log, "Invalid handshake: "),
              (std::vector<std::string>{"Invalid handshake: 2147483649", "Disconnected"}));
    // Both lines carry the client's address, without port, after the server's prefix.
    EXPECT_EQ(f.log.count("127.0.0.1> Invalid handshake: "), 1) << f.log.text();
    // Connection 0 serves the first client of the port; client() being empty proves no coordinator
    // was created for a client that never passed the handshake.
    auto connection = f.connection(0);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->client());
}

TEST(ServerConnection, UnrecognizedIdsAndDisconnect) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Framed_server_fixture f;
    int disconnected = 0;
    // Each unknown id gets its own greeted client, because the error reply is followed by a close.
    // The disconnect count is cumulative over the whole fixture's log, so it grows by one per
    // round.
    for (const std::uint32_t unknown : {0u, 100u, 999u}) {
        auto client = Framed_client::greeted(f.port(), f.cert);
        const net::Error_code reply = client->command(unknown);
        EXPECT_TRUE(reply.error) << unknown;
        EXPECT_EQ(reply.message, "Unrecognized command id");
        EXPECT_TRUE(client->closed_by_server()) << unknown;
        ASSERT_TRUE(f.log.wait_for("Disconnected", ++disconnected));
        EXPECT_EQ(texts_from(f.log, "Unrecognized command id: " + std::to_string(unknown)),
                  (std::vector<std::string>{"Unrecognized command id: " + std::to_string(unknown), "Disconnected"}));
    }
    // A disconnect command closes the connection without any reply frame.
    auto client = Framed_client::greeted(f.port(), f.cert);
    client->send_word(id::disconnect);
    EXPECT_TRUE(client->closed_by_server());
    ASSERT_TRUE(f.log.wait_for("Disconnected", ++disconnected));
    // The pause gives a second "Disconnected" line time to appear; the count then checks that the
    // disconnect command is logged only once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.log.count("Disconnected"), disconnected) << f.log.text();
}

TEST(ServerConnection, CommandTableOverASearch) {
    kx_test::Watchdog watchdog{std::chrono::seconds(120)};
    Framed_server_fixture f;
    auto client = Framed_client::greeted(f.port(), f.cert);
    // An idle coordinator's progress, and no line for it.
    const auto idle = client->command<evo::Search_progress>(id::progress);
    // With no search running, progress reports zero evaluations and an empty front.
    EXPECT_EQ(idle.evaluations, 0);
    EXPECT_TRUE(idle.front.items.empty());
    // A pause or a resume without any search answers at once.
    EXPECT_EQ(client->command(id::pause).message, "Paused search successfully");
    EXPECT_EQ(client->command(id::unpause).message, "Unpaused search successfully");

    const evo::Settings settings = kx_test::linear_settings();
    struct Step {
        std::uint32_t command;
        bool error;
        const char* reply;
    };
    // The steps run in order on one connection. Settings are refused once a search starts and stay
    // refused while it is paused. A second pause still succeeds, and only stop lets settings
    // through again. The progress step has no Error_code reply, so its text is nullptr.
    const Step steps[] = {
        {id::settings, false, "Received the data and settings successfully"},
        {id::start_search, false, "Started search successfully"},
        {id::settings, true, "Cannot apply settings while a search is in progress"},
        {id::pause, false, "Paused search successfully"},
        {id::pause, false, "Paused search successfully"},
        {id::settings, true, "Cannot apply settings while a search is in progress"},
        {id::unpause, false, "Unpaused search successfully"},
        {id::resume_solution, false, "Resumed solution successfully"},
        {id::progress, false, nullptr},
        {id::stop, false, "Stopped search successfully"},
        {id::settings, false, "Received the data and settings successfully"},
    };
    for (const Step& step : steps) {
        // Progress answers with a Search_progress rather than an Error_code, so it is read with
        // the typed command and left out of the reply checks.
        if (step.command == id::progress) {
            client->command<evo::Search_progress>(id::progress);
            continue;
        }
        net::Error_code reply;
        // Settings, start and resume carry a payload after the id; every other step is a bare id.
        if (step.command == id::settings) reply = client->request(id::settings, settings);
        else if (step.command == id::start_search) reply = client->request(id::start_search, start_of({}));
        else if (step.command == id::resume_solution) reply = client->request(id::resume_solution, net::Resume_solution{"f = x0", 7});
        else reply = client->command(step.command);
        EXPECT_EQ(reply.error, step.error) << step.command;
        EXPECT_EQ(reply.message, step.reply) << step.command;
    }
    client->send_word(id::disconnect);
    EXPECT_TRUE(client->closed_by_server());
    ASSERT_TRUE(f.log.wait_for("Disconnected"));
    // The log mirrors the table, with the idle pause and unpause included, but the refused
    // settings log a different text from the reply. The progress step writes no line at all.
    EXPECT_EQ(texts_from(f.log, "Paused search"),
              (std::vector<std::string>{"Paused search", "Unpaused search", "Received the data and settings",
                                        "Started search", "Ignored set settings command, search already running",
                                        "Paused search", "Paused search",
                                        "Ignored set settings command, search already running", "Unpaused search",
                                        "Resumed solution", "Stopped search", "Received the data and settings",
                                        "Disconnected"}));
}

// A reply frame is a length word and then a payload; no command id comes before either.
TEST(ServerConnection, ReplyFrameHasNoCommandId) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Framed_server_fixture f;
    auto client = Framed_client::greeted(f.port(), f.cert);
    client->send_word(id::unpause);
    const std::uint32_t length = client->receive_word();
    const kx_test::Bytes payload = client->receive(length);
    const std::string text = net::uncompress_payload(payload.data(), payload.size(), net::default_max_frame_bytes);
    // The payload begins with a word giving the uncompressed text's size, which the test compares
    // with the text uncompress_payload returns.
    EXPECT_EQ(net::get_word(payload.data()), text.size());
    EXPECT_EQ(text, net::to_message_text(net::make_success("Unpaused search successfully")));
}

TEST(ServerConnection, RefusedStartsAnswerAnErrorAndKeepTheConnection) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Framed_server_fixture f;
    auto client = Framed_client::greeted(f.port(), f.cert);
    // A start before any settings record is refused with an error reply, and the connection stays
    // usable for the next request.
    EXPECT_EQ(client->request(id::start_search, start_of({})).message, "No settings have been sent for the search");
    ASSERT_FALSE(client->request(id::settings, kx_test::linear_settings()).error);
    const struct {
        net::Search_start start;
        const char* reason;
    } cases[] = {
        {start_of({}, -1, 1), "The offset -1 is negative"},
        {start_of({}, 2, 0), "The stride 0 is below 1"},
        {start_of({{"peer\nhost", 443}}), "Peer peer\\x0Ahost:443 is not an allowed peer"},
    };
    // Each refusal comes back as the reply message and is logged exactly once with the same
    // reason. In the third case the newline in the host name appears as \x0A, both in the reply
    // and in the log.
    for (const auto& c : cases) {
        const net::Error_code reply = client->request(id::start_search, c.start);
        EXPECT_TRUE(reply.error);
        EXPECT_EQ(reply.message, c.reason);
        EXPECT_EQ(f.log.count(std::string("Refused to start search: ") + c.reason + "\n"), 1) << f.log.text();
    }
    // None of the refused starts launched any work: there is no start line and no active thread.
    EXPECT_EQ(f.log.count("Started search"), 0);
    EXPECT_EQ(client->command<evo::Search_progress>(id::progress).active_threads, 0);
}

TEST(ServerConnection, MalformedRequestsCloseThatConnectionAlone) {
    kx_test::Watchdog watchdog{std::chrono::seconds(120)};
    Framed_server_fixture f;
    kx_test::Progress_poller poller(f.port(), f.cert);
    evo::Settings refused = kx_test::linear_settings();
    // A settings record carrying this metric value is one the server cannot take, so it serves as
    // the fourth malformed case.
    refused.metric = 16;
    const struct {
        std::uint32_t command;
        kx_test::Bytes frame;  // what follows the id; empty for the refused settings record
    } cases[] = {
        {id::start_search, {0, 0, 0, 0}},
        {id::settings, {0, 0, 0, 4, 0, 0, 0, 9}},
        {id::resume_solution, {0, 0, 0, 3, 1, 2, 3}},
        {id::settings, {}},
    };
    int disconnected = 0;
    // Client 0 is the poller, so the clients made in the loop are numbered from 1, and
    // connection_index maps each number to its connection slot.
    std::size_t client_number = 1;
    for (const auto& c : cases) {
        auto client = Framed_client::greeted(f.port(), f.cert);
        // A refused settings record is never taken; the connection it closes lets go of the one
        // it had.
        ASSERT_FALSE(client->request(id::settings, kx_test::linear_settings()).error);
        // The n-th "Received the data and settings" line means this client's settings are stored
        // on its connection.
        ASSERT_TRUE(f.log.wait_for("Received the data and settings\n", static_cast<int>(client_number)));
        auto connection = f.connection(connection_index(client_number++));
        ASSERT_TRUE(connection && connection->client());
        // The test's own copy of the stored settings pointer lets the later use_count checks show
        // when the connection drops its reference.
        const auto kept = connection->client()->settings;
        ASSERT_TRUE(kept);
        kx_test::Bytes out;
        // The empty-frame case is a properly framed settings request whose content the server
        // refuses; the other cases put raw bytes straight after the id.
        if (c.frame.empty()) {
            net::append_request_frame(out, c.command, net::to_message_text(refused));
        } else {
            net::append_word(out, c.command);
            out.insert(out.end(), c.frame.begin(), c.frame.end());
        }
        // An id after the bad request is never read: nothing comes back.
        net::append_word(out, id::progress);
        // The extraction error is written to stderr, so it is captured and checked to begin with
        // the expected text.
        testing::internal::CaptureStderr();
        client->send(out);
        EXPECT_TRUE(client->closed_by_server()) << c.command;
        ASSERT_TRUE(f.log.wait_for("Disconnected", ++disconnected));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.rfind("Error extracting recieved object: ", 0), 0u) << errors;
        // Let go of on the loop right after the line: the count is the one thing safe to watch.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The connection releases its reference shortly after the log line, so the count is polled
        // for up to 20 s. A count of 1 means only the test's copy is left.
        while (kept.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(kept.use_count(), 1);
    }
    // The poller kept asking for progress on its own connection the whole time; finish reports
    // whether every poll was served while the malformed clients were being closed.
    EXPECT_TRUE(poller.finish()) << poller.polls();
}

TEST(ServerConnection, HandshakeMustCompleteInTime) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    net::Server_connection_options options;
    // Sets a 500 ms limit on the time from accept until the handshake word arrives.
    options.handshake_limit = std::chrono::milliseconds(500);
    Framed_server_fixture f(options);
    // A client that never starts TLS, and one that stops after TLS.
    kx_test::Plain_client silent(f.port());
    Framed_client no_word(f.port(), f.cert);
    // Both the client that never starts TLS and the one that stops after TLS are closed once the
    // 500 ms limit passes.
    EXPECT_TRUE(silent.closed_by_server());
    EXPECT_TRUE(no_word.closed_by_server());
    ASSERT_TRUE(f.log.wait_for("Disconnected", 2));
    EXPECT_EQ(f.log.count("Handshake not completed within 500 ms"), 2);
    // A greeted client keeps its connection however long it waits.
    auto greeted = Framed_client::greeted(f.port(), f.cert);
    // The 800 ms wait is longer than the limit, but the limit no longer applies once the handshake
    // word has been received.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(greeted->command(id::unpause).error);
}

TEST(ServerConnection, ResumeAfterAStopRunsTheSearchAgain) {
    kx_test::Watchdog watchdog{std::chrono::seconds(120)};
    Framed_server_fixture f;
    auto client = Framed_client::greeted(f.port(), f.cert);
    const auto active_threads = [&] { return client->command<evo::Search_progress>(id::progress).active_threads; };
    ASSERT_FALSE(client->request(id::settings, kx_test::linear_settings()).error);
    ASSERT_FALSE(client->request(id::start_search, start_of({})).error);
    EXPECT_GT(active_threads(), 0);
    // A stop leaves no active threads, yet the search is kept, as the rest of the test shows.
    ASSERT_EQ(client->command(id::stop).message, "Stopped search successfully");
    EXPECT_EQ(active_threads(), 0);

    // The stopped search's workers start again where they stood: it is active once more.
    EXPECT_EQ(client->command(id::unpause).message, "Unpaused search successfully");
    EXPECT_GT(active_threads(), 0);
    const net::Error_code refused = client->request(id::settings, kx_test::linear_settings());
    EXPECT_TRUE(refused.error);
    EXPECT_EQ(refused.message, "Cannot apply settings while a search is in progress");
    EXPECT_EQ(client->command(id::stop).message, "Stopped search successfully");
    EXPECT_EQ(active_threads(), 0);
}

TEST(ServerConnection, LinesBeforeTheTlsHandshakeCarryNoAddress) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    net::Server_connection_options options;
    options.handshake_limit = std::chrono::milliseconds(500);
    Framed_server_fixture f(options);
    {
        // Bytes that are no TLS record: the handshake fails.
        testing::internal::CaptureStderr();
        // Sixty-four 'A' bytes are not a TLS record, so the TLS handshake fails and the server
        // writes an SSL error to stderr.
        kx_test::Plain_client garbage(f.port());
        garbage.send(kx_test::Bytes(64, 'A'));
        ASSERT_TRUE(f.log.wait_for("Disconnected"));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("Error in SSL handshake: "), std::string::npos) << errors;
    }
    // Before TLS completes, the connection has no client address yet, so its lines carry 0.0.0.0.
    EXPECT_EQ(f.log.count("0.0.0.0> Disconnected\n"), 1) << f.log.text();
    // A client that never starts TLS.
    kx_test::Plain_client silent(f.port());
    EXPECT_TRUE(silent.closed_by_server());
    ASSERT_TRUE(f.log.wait_for("Disconnected", 2));
    EXPECT_EQ(f.log.count("0.0.0.0> Handshake not completed within 500 ms\n"), 1) << f.log.text();
    EXPECT_EQ(f.log.count("0.0.0.0> Disconnected\n"), 2) << f.log.text();
    // Once TLS is up the lines carry the client's address, without port.
    Framed_client no_word(f.port(), f.cert);
    EXPECT_TRUE(no_word.closed_by_server());
    ASSERT_TRUE(f.log.wait_for("Disconnected", 3));
    EXPECT_EQ(f.log.count("127.0.0.1> Handshake not completed within 500 ms\n"), 1) << f.log.text();
    EXPECT_EQ(f.log.count("127.0.0.1> Disconnected\n"), 1) << f.log.text();
    EXPECT_EQ(f.log.count("0.0.0.0> "), 3) << f.log.text();
}

}  // namespace

namespace {

TEST(ServerConnection, StopWaitsForPeersWithinItsLimit) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    // A peer that takes the connection but never answers the TLS handshake.
    boost::asio::io_context io;
    // The loopback acceptor takes the TCP connection but never answers the TLS handshake, so the
    // search's link to this peer never completes.
    auto silent_peer = kx_test::loopback_acceptor(io);
    const net::Host_port peer{"127.0.0.1", silent_peer.local_endpoint().port()};
    kx_test::Test_certificate trust;
    net::Server_connection_options options;
    options.peers.allowed_peers = {peer};
    options.peers.peer_trust = trust.pem_path();
    // Limits how long a stop waits for peers to 300 ms; the peer is allowed and its certificate is
    // trusted, so the start itself is accepted.
    options.stop_limit = std::chrono::milliseconds(300);
    Framed_server_fixture f(options);
    auto client = Framed_client::greeted(f.port(), f.cert);
    ASSERT_FALSE(client->request(id::settings, kx_test::linear_settings()).error);
    ASSERT_FALSE(client->request(id::start_search, start_of({peer})).error);
    // A stop before the peer's socket is open ends it at once; this one must wait.
    ASSERT_TRUE(f.log.wait_for("Connected to: "));
    {
        // The network thread serves other clients while the stop waits.
        kx_test::Progress_poller poller(f.port(), f.cert);
        // The stop returns success even though the peer never answered, after the 300 ms limit has
        // passed.
        const net::Error_code stopped = client->command(id::stop);
        EXPECT_FALSE(stopped.error);
        EXPECT_EQ(stopped.message, "Stopped search successfully");
        // finish confirms that the poller's progress requests were answered while the stop was
        // waiting.
        EXPECT_TRUE(poller.finish());
    }
    // The poller's own "Disconnected" may follow.
    auto lines = texts_from(f.log, "Search did not stop within");
    // Only the first three lines are compared, because the poller's own "Disconnected" may come
    // after them.
    lines.resize(3);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Search did not stop within 300 ms; its peers were finished",
                                        "Disconnected", "Stopped search"}))
        << f.log.text();
    // Nothing searches any more: settings are taken again.
    EXPECT_FALSE(client->request(id::settings, kx_test::linear_settings()).error);
}

TEST(ServerConnection, SearchOverTlsFindsTheLinearModel) {
    kx_test::Watchdog watchdog{std::chrono::seconds(120)};
    Framed_server_fixture f;
    // The data as a client reads them from a table: a title row, the names, then 200 rows.
    evo::String_table table(202, 2);
    table.cell(1, 0) = "x0";
    table.cell(1, 1) = "y";
    for (int r = 0; r < 200; ++r) {
        // x runs from -3.0 to 6.95 in steps of 0.05, and y = 2x + 3; for example, r = 199 gives x
        // = 6.95 and y = 16.9.
        const double x = 0.05 * r - 3.0;
        table.cell(r + 2, 0) = std::to_string(x);
        table.cell(r + 2, 1) = std::to_string(2.0 * x + 3.0);
    }
    evo::Settings settings;
    settings.set_data_from_table(table, evo::Cleaning::run);
    ASSERT_EQ(kx_test::set_call_target(settings, 2, 1), "");
    settings.island_count = 2;

    auto client = Framed_client::greeted(f.port(), f.cert);
    ASSERT_FALSE(client->request(id::settings, settings).error);
    ASSERT_FALSE(client->request(id::start_search, start_of({})).error);
    double best = std::numeric_limits<double>::infinity();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls progress every 20 ms for up to 60 s and keeps the smallest first objective seen on the
    // front. It stops once that value is at most 1e-6, which means the exact linear model has been
    // found.
    while (best > 1e-6 && std::chrono::steady_clock::now() < deadline) {
        const auto progress = client->command<evo::Search_progress>(id::progress);
        for (const auto& item : progress.front.items) best = std::min(best, item.objectives[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LE(best, 1e-6);
    EXPECT_EQ(client->command(id::stop).message, "Stopped search successfully");
}

}  // namespace
