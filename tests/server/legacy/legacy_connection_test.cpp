/*
 * Exercises the legacy connection's wire protocol over a loopback socket. It checks the greeting's
 * bytes, the reassembly of ids, length words and payloads that arrive in pieces, the closing path
 * on errors, and that a connection destroyed after failing adds no log lines. Commands are
 * little-endian 32-bit words: an id, then either a count or a length followed by that many payload
 * bytes, depending on the command's argument kind. Text replies start with a status word and a
 * length word. The tests register their own command table through the fixture, so each reply can
 * be checked exactly.
 */
#include "server/lib/legacy/legacy_connection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/network/watchdog.hpp"
#include "tests/server/server_test_support.hpp"

namespace {

using kx_test::Bytes;
using kx_test::Plain_client;
using kx_test::Server_fixture;

// Commands of the tests' own: 7 echoes its payload, 8 its count in decimal, 9 the count of
// bytes it received.
const net::Legacy_command_table& echo_commands() {
    using C = net::Quorix_connection;
    using I = net::Legacy_command_input;
    // Static so the table outlives every fixture that keeps its address. Each handler replies and
    // passes &C::read_command along with the reply, which returns the connection to reading the
    // next command.
    static const net::Legacy_command_table table{
        {7, net::Legacy_argument::payload,
         [](C& c, I in) { c.send_text_reply(net::Reply_status::success, in.payload, &C::read_command); }},
        {8, net::Legacy_argument::count,
         [](C& c, I in) {
             c.send_text_reply(net::Reply_status::success, std::to_string(in.count), &C::read_command);
         }},
        {9, net::Legacy_argument::none,
         [](C& c, I) { c.send_archive_reply("<archive/>", &C::read_command); }},
    };
    return table;
}

// Encodes a 32-bit value as the four little-endian bytes used for ids, counts and lengths; for
// example 12345 gives 0x39 0x30 0 0.
Bytes word(std::uint32_t value) {
    Bytes out(4);
    net::put_le32(value, out.data());
    return out;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(LegacyConnection, GreetingBytes) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Server_fixture f;
    Plain_client client(f.quorix_port());
    // The greeting is a text reply: status word 0, length word 21 (0x15), then the 21 text bytes,
    // so 8 + 21 bytes are read.
    const Bytes greeting = client.receive(8 + 21);
    const Bytes expected_head{0, 0, 0, 0, 0x15, 0, 0, 0};
    EXPECT_EQ(Bytes(greeting.begin(), greeting.begin() + 8), expected_head);
    EXPECT_EQ(std::string(greeting.begin() + 8, greeting.end()), "Connected successully");
}

TEST(LegacyConnection, AssemblesSplitWordsAndPayloads) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Server_fixture f({}, &echo_commands());
    Plain_client client(f.quorix_port());
    // Reads past the greeting so that the first case's reply is the next thing on the stream.
    client.receive_text_reply();

    const std::string with_nul("a\0b\0", 4);
    const std::string large(200000, 'x');  // more than one receive part
    const struct {
        const char* what;
        std::vector<Bytes> segments;  // sent one by one with a pause between them
        std::string reply;
    } cases[] = {
        {"payload in one piece", {[&] { Bytes b = word(7); for (auto x : word(3)) b.push_back(x); for (char c : std::string("abc")) b.push_back(static_cast<unsigned char>(c)); return b; }()}, "abc"},
        {"empty payload", {word(7), word(0)}, ""},
        {"zero bytes kept", {word(7), word(4), bytes_of(with_nul)}, with_nul},
        {"id, length and payload split", {{7, 0}, {0, 0, 5}, {0, 0, 0}, bytes_of("he"), bytes_of("llo")}, "hello"},
        {"count split", {word(8), {0x39, 0x30}, {0, 0}}, "12345"},
        {"large payload", {word(7), word(static_cast<std::uint32_t>(large.size())), bytes_of(large)}, large},
    };
    // All cases share one connection, so each must leave the stream at a command boundary for the
    // next case to parse.
    for (const auto& c : cases) {
        for (const Bytes& segment : c.segments) {
            client.send(segment);
            // The pause makes separate reads likely, so the server has to keep partial words and
            // payloads between reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // In "count split" the count arrives as 0x39 0x30 and then 0 0, which is 0x3039 = 12345,
        // and command 8 sends that back in decimal.
        const auto [status, text] = client.receive_text_reply();
        EXPECT_EQ(status, 0u) << c.what;
        EXPECT_EQ(text, c.reply) << c.what;
    }
    // Two commands sent at once are answered in turn; an archive reply has no status word.
    Bytes both = word(9);
    // Command 9 takes no argument, so the next word is read as a new id (8) and the word after it
    // as that command's count (2).
    for (auto x : word(8)) both.push_back(x);
    for (auto x : word(2)) both.push_back(x);
    client.send(both);
    // The archive reply is a length word, 10 for "<archive/>", followed by those bytes.
    EXPECT_EQ(client.receive_word(), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(client.receive(10).data()), 10), "<archive/>");
    EXPECT_EQ(client.receive_text_reply().second, "2");
    // None of the cases, split or batched, ended the connection.
    EXPECT_EQ(f.log.count("Disconnected"), 0);
}

TEST(LegacyConnection, FailuresCloseOnceThroughOnePath) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    net::Server_options options;
    Server_fixture f(options, &echo_commands());
    const struct {
        const char* what;
        Bytes sent;
        const char* log_line;     // the line in the connection's log, besides "Disconnected"
        const char* error_line;   // the line on the standard error stream
    } cases[] = {
        {"unknown command", word(404), "Unknown command", ""},
        {"length above the limit", [] { Bytes b = word(7); for (auto x : word(0xFFFFFFF0u)) b.push_back(x); return b; }(),
         "", "Error reading buffer size: payload length 4294967280 is above the limit"},
        {"end of stream inside a payload", [] { Bytes b = word(7); for (auto x : word(10)) b.push_back(x); b.push_back('a'); return b; }(),
         "", "Error reading buffer: "},
    };
    // Counts the disconnects so far. The log keeps lines from earlier cases, so each wait asks for
    // one more "Disconnected" than before.
    int disconnected = 0;
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        Plain_client client(f.quorix_port());
        client.receive_text_reply();
        client.send(c.sent);
        // In the cases without a log line, the test closes its own end so the connection's read
        // ends either way. Only the unknown command is checked for a close made by the server.
        if (std::string(c.log_line).empty()) client.close();  // the read fails at the end of the stream
        ASSERT_TRUE(f.log.wait_for("Disconnected", ++disconnected)) << c.what;
        if (!std::string(c.log_line).empty()) {
            EXPECT_EQ(f.log.count(c.log_line), 1) << c.what;
            EXPECT_TRUE(client.closed_by_server()) << c.what;
        }
        // Stderr is captured per case, so each error line is searched for only in its own
        // connection's output.
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(c.error_line), std::string::npos) << c.what << ": " << errors;
    }
    // Each disconnect stopped that client's coordinator.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_GE(f.coordinators.at(k)->disconnects.load(), 1) << k;
    // Exactly three, so no failure path logged a second disconnect.
    EXPECT_EQ(f.log.count("Disconnected"), 3);
}

TEST(LegacyConnection, DestroyedAfterFailureLogsNothing) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    // Runs the shared loop on this thread rather than through the fixture, so the test decides
    // when handlers run. The restart clears a stopped state left by an earlier run.
    auto& loop = net::io_service_instance();
    loop.restart();
    kx_test::Log_capture log;
    kx::Logger server_log(log.target(), "");
    kx_test::Coordinator_pool pool;
    auto parts = std::make_shared<net::Quorix_connection_parts>();
    parts->make_coordinator = pool.factory();
    boost::asio::ip::tcp::acceptor acceptor = kx_test::loopback_acceptor(loop);

    // Built by hand so the test holds the only shared_ptr and can check when the connection dies.
    auto connection = std::make_shared<net::Quorix_connection>(&server_log, parts);
    Plain_client client(acceptor.local_endpoint().port());
    acceptor.accept(connection->socket());
    connection->start();
    EXPECT_EQ(client.receive_text_reply().second, "Connected successully");
    // Marks the coordinator as searching, so the connection still reports searching after it has
    // closed.
    pool.at(0)->searching = true;
    testing::internal::CaptureStderr();
    client.close();
    // Runs the loop only until the read failure is logged; any later handlers wait for the poll
    // below.
    ASSERT_TRUE(kx_test::run_until(loop, [&] { return log.count("Disconnected") == 1; }));
    testing::internal::GetCapturedStderr();
    // Closed but searching: the server would keep it listed.
    EXPECT_FALSE(connection->is_open());
    EXPECT_TRUE(connection->is_searching());
    EXPECT_EQ(pool.at(0)->disconnects.load(), 1);
    std::weak_ptr<net::Quorix_connection> weak = connection;
    // The generator takes its seed from the parts' source, given the generator's address.
    parts->seed = [](const void* engine) { return static_cast<std::uint32_t>(engine != nullptr ? 7 : 0); };
    // A second connection on the same parts takes its seed from parts->seed. A non-null generator
    // address yields 7, so the generator equals Rand48(7). This temporary adds no log line either.
    EXPECT_EQ(net::Quorix_connection(&server_log, parts).rng(), math::Rand48(7));
    connection.reset();
    // Expired right after the reset, so no pending handler was keeping the connection alive.
    EXPECT_TRUE(weak.expired());
    loop.restart();
    // Running the remaining handlers must add nothing; the only line stays the one "Disconnected".
    loop.poll();
    EXPECT_EQ(log.count("Disconnected"), 1);
    EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
