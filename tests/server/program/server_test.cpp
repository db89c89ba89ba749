#include "server/lib/program/server.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "search/core_count.hpp"
#include "tests/network/watchdog.hpp"
#include "tests/server/program/program_process.hpp"
#include "tests/server/server_test_support.hpp"

namespace {

using kx_test::texts_from;
using kx_test::Plain_client;
using kx_test::Server_fixture;

TEST(Server, BannerAndListeners) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    // A core count from the command line is shown as given, whatever the machine has.
    struct Core_override {
        Core_override() { evo::cores_override = 64; }
        ~Core_override() { evo::cores_override = 0; }
    } cores;
    for (const auto shutdown : {net::Idle_shutdown::off, net::Idle_shutdown::on}) {
        net::Server_options options;
        options.shutdown_when_idle = shutdown;
        Server_fixture f(options);
        const auto lines = texts_from(f.log, "Quorix Dedicated Server");
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Quorix Dedicated Server 0.98.1 Beta (build 1052)");
        EXPECT_EQ(lines[1], "Using 64 CPU cores");
        EXPECT_EQ(lines[2], "");
        const int listening_line = shutdown == net::Idle_shutdown::on ? 5 : 3;
        if (shutdown == net::Idle_shutdown::on) {
            EXPECT_EQ(lines[3], "The system with shutdown (halt -f) when idle");
            EXPECT_EQ(lines[4], "");
        }
        EXPECT_EQ(f.log.count("The system with shutdown"), shutdown == net::Idle_shutdown::on ? 1 : 0);
        ASSERT_GT(lines.size(), static_cast<std::size_t>(listening_line + 2));
        // Both TLS ports listen on every address; the legacy port only on loopback by default.
        EXPECT_NE(lines[listening_line].find("(0.0.0.0:"), std::string::npos);
        EXPECT_NE(lines[listening_line + 1].find("(0.0.0.0:"), std::string::npos);
        EXPECT_NE(lines[listening_line + 2].find("(127.0.0.1:"), std::string::npos);
    }
}

TEST(Server, AcceptLinesPerPort) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Server_fixture f;
    const struct {
        std::uint16_t port;
        bool total_line;
    } cases[] = {{f.port(), true}, {f.ssl_port(), false}, {f.quorix_port(), true}};
    std::vector<std::unique_ptr<Plain_client>> clients;
    int listening = 3;
    for (const auto& c : cases) {
        clients.push_back(std::make_unique<Plain_client>(c.port));
        const std::string accepted = "Accepted: 127.0.0.1:" + std::to_string(clients.back()->local_port());
        ++listening;
        ASSERT_TRUE(f.log.wait_for("Listening on: ", listening)) << c.port;
        const auto lines = texts_from(f.log, accepted);
        ASSERT_EQ(lines.size(), c.total_line ? 3u : 2u) << f.log.text();
        EXPECT_EQ(lines[0], accepted);
        if (c.total_line) {
            EXPECT_EQ(lines[1].rfind("Total connections: ", 0), 0u);
        }
        EXPECT_NE(lines.back().find("Listening on: "), std::string::npos);
        EXPECT_NE(lines.back().find(":" + std::to_string(c.port) + ")"), std::string::npos);
    }
    // The first client was the only one listed at its accept.
    EXPECT_EQ(f.log.count("Total connections: 1\n"), 1);
}

TEST(Server, TotalCountsAfterPruningAndKeepsSearchingClients) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Server_fixture f;
    auto connect = [&](int accepted) {
        auto client = std::make_unique<Plain_client>(f.quorix_port());
        EXPECT_TRUE(f.log.wait_for("Total connections: ", accepted));
        EXPECT_EQ(client->receive_text_reply().second, "Connected successully");
        return client;
    };
    auto a = connect(1);
    auto b = connect(2);
    f.coordinators.at(1)->searching = true;
    a->close();
    b->close();
    ASSERT_TRUE(f.log.wait_for("Disconnected", 2));
    // a left without a search and is dropped; b's search still runs, so b stays listed.
    auto c = connect(3);
    EXPECT_EQ(f.log.count("Total connections: 2\n"), 2) << f.log.text();
    EXPECT_TRUE(f.server->has_live_connections());
    f.coordinators.at(1)->searching = false;
    auto d = connect(4);
    EXPECT_EQ(f.log.count("Total connections: 2\n"), 3) << f.log.text();
}

TEST(Server, ClientGoneBeforeItIsNamedDropsOnlyItsSocket) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Server_fixture f;
    // With the loop held, a client resets its connection while it waits to be accepted: the
    // accept then hands over a socket whose peer can no longer be named.
    f.loop.reset();
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket gone(io);
        gone.connect({boost::asio::ip::make_address("127.0.0.1"), f.quorix_port()});
        gone.set_option(boost::asio::socket_base::linger(true, 0));
        gone.close();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    f.loop.emplace();
    ASSERT_TRUE(f.log.wait_for("Error accepting Quorix connection: remote_endpoint: ")) << f.log.text();
    // The listener goes on, and the next client is served as usual.
    Plain_client next(f.quorix_port());
    EXPECT_EQ(next.receive_text_reply().second, "Connected successully");
    ASSERT_TRUE(f.log.wait_for("Total connections: 1\n")) << f.log.text();
    EXPECT_EQ(f.log.count("Accepted: "), 1) << f.log.text();
}

TEST(Server, ConstructionFailures) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    kx_test::Test_certificate cert;
    kx_test::Coordinator_pool pool;
    const net::Server_parts parts = kx_test::stub_server_parts(pool);

    net::Server_options missing;
    missing.port = missing.ssl_port = missing.quorix_port = 0;
    missing.certificate_file = cert.pem_path() + ".absent";
    kx_test::Log_capture log;
    try {
        net::Server::create(missing, parts, log.target());
        ADD_FAILURE() << "a missing certificate was accepted";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("use_certificate_file", 0), 0u) << e.what();
    }

    // Each failure names the step, the file and the reason.
    const std::filesystem::path folder = std::filesystem::path(cert.pem_path()).parent_path();
    const std::string empty = (folder / "empty.pem").string(), no_key = (folder / "no-key.pem").string();
    std::ofstream(empty).close();
    {
        // The certificate alone: everything before the key's first line.
        const std::string pem = kx_test::read_file(cert.pem_path());
        std::ofstream(no_key) << pem.substr(0, pem.find("-----BEGIN PRIVATE KEY-----"));
    }
    const struct {
        std::string file;
        std::string what;
    } certificate_cases[] = {
        {missing.certificate_file, "use_certificate_file: " + missing.certificate_file + ": No such file or directory"},
        {folder.string(), "use_certificate_file: " + folder.string() + ": Is a directory"},
        {empty, "use_certificate_file: " + empty + ": no certificate in PEM form (no start line)"},
        {no_key, "use_private_key_file: " + no_key +
                     ": no private key in PEM form that matches the certificate (unsupported)"},
    };
    for (const auto& c : certificate_cases) {
        net::Server_options options = missing;
        options.certificate_file = c.file;
        try {
            net::Server::create(options, parts, log.target());
            ADD_FAILURE() << "accepted " << c.file;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
    EXPECT_EQ(log.text(), "");

    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("0.0.0.0"), 0});
    for (int occupied = 0; occupied < 3; ++occupied) {
        net::Server_options options = missing;
        options.certificate_file = cert.pem_path();
        std::uint16_t* ports[] = {&options.port, &options.ssl_port, &options.quorix_port};
        options.quorix_address = "0.0.0.0";
        *ports[occupied] = taken.local_endpoint().port();
        kx_test::Log_capture quiet;
        EXPECT_THROW(net::Server::create(options, parts, quiet.target()), boost::system::system_error) << occupied;
        EXPECT_EQ(quiet.text(), "") << occupied;
    }
    kx_test::drain_loop();
}

// Handshakes one TLS client limited to the given protocol range; the error, if any.
boost::system::error_code handshake(std::uint16_t port, int max_version) {
    boost::asio::io_context io;
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
    SSL_CTX_set_max_proto_version(tls.native_handle(), max_version);
    // Old protocols are only offered at the lowest security level.
    SSL_CTX_set_security_level(tls.native_handle(), 0);
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io, tls);
    stream.lowest_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    boost::system::error_code error;
    stream.handshake(boost::asio::ssl::stream_base::client, error);
    return error;
}

TEST(Server, TlsPortsRefuseProtocolsBeforeTls12) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Server_fixture f;
    EXPECT_TRUE(handshake(f.ssl_port(), TLS1_1_VERSION));
    EXPECT_TRUE(f.log.wait_for("Disconnected"));
    EXPECT_FALSE(handshake(f.ssl_port(), TLS1_2_VERSION));
    EXPECT_FALSE(handshake(f.port(), 0));
    EXPECT_TRUE(f.log.wait_for("Handshake done", 2));
}

TEST(Server, TeardownEndsSearchesAndIsSilent) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    for (const bool workers_stop : {true, false}) {
        Server_fixture f;
        Plain_client a(f.quorix_port());
        Plain_client b(f.quorix_port());
        ASSERT_TRUE(f.log.wait_for("Total connections: 2"));
        a.receive_text_reply();
        b.receive_text_reply();
        for (std::size_t k = 0; k < 2; ++k) {
            f.coordinators.at(k)->searching = true;
            f.coordinators.at(k)->stops_on_close = workers_stop;
        }
        f.loop.reset();
        f.server->disconnect_all();
        EXPECT_EQ(f.server->connection_count(), 0u);
        EXPECT_EQ(f.log.count("Disconnected"), 2);
        for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(f.coordinators.at(k)->closes.load(), 1);
        // Stopping arms nothing more.
        f.server->start_accept(net::Tls_ports::both);
        f.server->start_accept_legacy();
        f.server->mute_connections();
        const std::string stopped = f.log.text();
        f.tear_down();
        EXPECT_EQ(f.log.text(), stopped);
        EXPECT_TRUE(a.closed_by_server());
    }
}

TEST(Server, StopListeningClosesEveryPortAndKeepsTheConnections) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Server_fixture f;
    Plain_client client(f.quorix_port());
    EXPECT_EQ(client.receive_text_reply().second, "Connected successully");
    ASSERT_TRUE(f.log.wait_for("Total connections: 1"));
    std::promise<void> stopped;
    boost::asio::post(net::io_service_instance(), [&] {
        f.server->stop_listening();
        stopped.set_value();
    });
    stopped.get_future().wait();
    for (const std::uint16_t port : {f.port(), f.ssl_port(), f.quorix_port()}) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket probe(io);
        boost::system::error_code error;
        probe.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
        EXPECT_EQ(error, boost::asio::error::connection_refused) << port;
    }
    // The client already served stays until the teardown, which ends it silently.
    EXPECT_EQ(f.server->connection_count(), 1u);
    const std::string before = f.log.text();
    f.tear_down();
    EXPECT_EQ(f.log.text(), before);
    EXPECT_TRUE(client.closed_by_server());
}

TEST(Server, NewServerOnTheSameLoopAfterTeardown) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    for (int round = 0; round < 2; ++round) {
        Server_fixture f;
        Plain_client client(f.quorix_port());
        EXPECT_EQ(client.receive_text_reply().second, "Connected successully");
        Plain_client tls(f.port());
        ASSERT_TRUE(f.log.wait_for("Listening on: ", 5));
        const std::string at_teardown = f.log.text();
        f.tear_down();
        EXPECT_EQ(f.log.text(), at_teardown);
    }
}

}  // namespace
