// One search spread over servers of this program running as separate processes on loopback, as
// an operator runs a group of them: a shared certificate made at test time, each server told
// which peers it may contact and whose certificates it trusts.

#include <gtest/gtest.h>

#include <signal.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/network/watchdog.hpp"
#include "tests/server/tls/framed_client.hpp"
#include "tests/server/program/program_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace id = net::command_id;
using namespace std::chrono_literals;
using kx_test::Child;
using kx_test::Framed_client;
using kx_test::Temporary_folder;
using kx_test::Test_certificate;

// A folder whose servers present the given certificate and trust it for their peers.
struct Server_folder {
    explicit Server_folder(const Test_certificate& cert) {
        fs::copy_file(cert.pem_path(), folder.path / "mycert.pem");
    }
    Temporary_folder folder;
};

// One running server with its ports: the first TLS port, the second and the legacy one.
struct Server_process {
    std::unique_ptr<Child> child;
    std::vector<std::uint16_t> ports;

    std::uint16_t port() const { return ports.at(0); }
    std::string peer_name() const { return "127.0.0.1:" + std::to_string(port()); }
    std::string out() const { return child->out(); }
};

// Starts a server on one core; with `ports` empty the system picks every port, otherwise it
// takes those of an earlier run again.
Server_process start_server(const Server_folder& where, const std::string& allowed_peers = {},
                            const std::vector<std::uint16_t>& ports = {}) {
    const auto port = [&](std::size_t k) { return ports.empty() ? std::string("0") : std::to_string(ports[k]); };
    std::vector<std::string> words{KX_SERVER_PROGRAM, "--port",  port(0), "--ssl_port", port(1), "--quorix_port",
                                   port(2),           "--cores", "1"};
    if (!allowed_peers.empty()) words.insert(words.end(), {"--allowed_peers", allowed_peers});
    Server_process server;
    server.child = std::make_unique<Child>(where.folder.path, words);
    server.ports = server.child->listening_ports();
    if (server.ports.size() != 3) throw std::runtime_error("the server did not start: " + server.child->err());
    return server;
}

// Occurrences of fragment in text.
int count_of(const std::string& text, const std::string& fragment) {
    int n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size())) ++n;
    return n;
}

// Waits until ready() holds, at most the limit; whether it did.
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// y = 2 x0 + 3 under noise that no short model fits, so that each server's search wanders its
// own way and its front holds items of its own.
evo::Settings noisy_settings() {
    constexpr int rows = 60;
    evo::Settings s = kx_test::linear_settings(rows);
    math::Data_series& d = s.raw_data.series[0];
    std::uint32_t state = 12345;
    for (int r = 0; r < rows; ++r) {
        state = state * 1103515245u + 12345u;
        d.columns(r, 0) += static_cast<double>((state >> 16) % 1000) / 50.0 - 10.0;
    }
    return s;
}

// A client of the first server that has handed it a search over the given peers.
std::unique_ptr<Framed_client> start_spread_search(const Server_process& first, const Test_certificate& cert,
                                                   const net::Host_list& peers) {
    auto client = Framed_client::greeted(first.port(), cert);
    EXPECT_FALSE(client->request(id::settings, noisy_settings()).error);
    net::Search_start start;
    start.hosts = peers;
    start.offset = 0;
    start.stride = 1;
    const net::Error_code reply = client->request(id::start_search, start);
    EXPECT_FALSE(reply.error) << reply.message;
    EXPECT_EQ(reply.message, "Started search successfully");
    return client;
}

// A server built with a sanitizer reports on its error stream, which the test would not see.
void expect_no_sanitizer_report(const Server_process& server) {
    const std::string err = server.child->err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
}

net::Host_port host_of(const Server_process& server) { return {"127.0.0.1", server.port()}; }

using Front_item = decltype(evo::Search_progress::front)::Item;

// An item's archive text: the whole item, solution, score, age and objectives.
std::string item_text(const Front_item& item) {
    evo::Search_progress one;
    one.front.items.push_back(item);
    return net::to_message_text(one);
}

TEST(PeerSpreadProcesses, SearchSpreadsOverTwoPeers) {
    kx_test::Watchdog watchdog{60s};
    Test_certificate cert;
    Server_folder where(cert);
    Server_process b = start_server(where), c = start_server(where);
    Server_process a = start_server(where, b.peer_name() + "," + c.peer_name());
    auto client = start_spread_search(a, cert, {host_of(b), host_of(c)});

    // Each peer was handed the settings, then the search, and searches.
    for (const Server_process* peer : {&b, &c}) {
        ASSERT_TRUE(eventually([&] { return count_of(peer->out(), "> Started search") == 1; })) << peer->out();
        EXPECT_EQ(count_of(peer->out(), "> Received the data and settings"), 1);
        EXPECT_EQ(count_of(a.out(), "> Connected to: " + peer->peer_name()), 1) << a.out();
    }
    // A logs each reply when it arrives, which may be after the peer's own line.
    EXPECT_TRUE(eventually([&] { return count_of(a.out(), "> Server response: Started search successfully") == 2; }))
        << a.out();

    // One worker on each of the three servers counts in the merged progress, with the
    // evaluations of all of them, and the fronts they reported.
    evo::Search_progress seen;
    ASSERT_TRUE(eventually([&] {
        seen = client->command<evo::Search_progress>(id::progress);
        return seen.active_threads == 3 && !seen.front.items.empty();
    })) << seen.active_threads << "\n" << a.out();
    const std::int64_t first_evaluations = seen.evaluations;
    EXPECT_GT(first_evaluations, 0);
    ASSERT_TRUE(eventually([&] {
        seen = client->command<evo::Search_progress>(id::progress);
        return seen.evaluations > first_evaluations;
    }));
    EXPECT_EQ(client->command(id::stop).message, "Stopped search successfully");
    for (const Server_process* peer : {&b, &c})
        EXPECT_TRUE(eventually([&] { return count_of(peer->out(), "> Disconnected") == 1; })) << peer->out();
    for (const Server_process* server : {&a, &b, &c}) expect_no_sanitizer_report(*server);
}

TEST(PeerSpreadProcesses, KilledPeerIsReconnectedAndItsFrontKept) {
    kx_test::Watchdog watchdog{90s};
    Test_certificate cert;
    Server_folder where(cert);
    Server_process b = start_server(where), c = start_server(where);
    Server_process a = start_server(where, b.peer_name() + "," + c.peer_name());
    auto client = start_spread_search(a, cert, {host_of(b), host_of(c)});
    const auto poll = [&] { return client->command<evo::Search_progress>(id::progress); };

    ASSERT_TRUE(eventually([&] {
        const evo::Search_progress now = poll();
        return now.active_threads == 3 && now.front.items.size() >= 3;
    })) << a.out();
    // Paused, the other parts' fronts hold still, so that what the killed peer alone reported
    // can only stay in the merge through the front kept for it.
    EXPECT_EQ(client->command(id::pause).message, "Paused search successfully");
    evo::Search_progress before = poll();
    ASSERT_TRUE(eventually([&] {
        const evo::Search_progress now = poll();
        const bool still = now.front.items.size() == before.front.items.size() && now.active_threads == 0;
        before = now;
        return still;
    }));
    b.child->stop(SIGKILL);

    ASSERT_TRUE(eventually([&] { return count_of(a.out(), "> Disconnected\n") == 1; })) << a.out();
    EXPECT_EQ(count_of(a.out(), "> Trying next host...\n"), 1) << a.out();

    // Handed the search afresh, the restarted peer searches; its pause ended with the connection.
    Server_process restarted = start_server(where, {}, b.ports);
    ASSERT_EQ(restarted.ports, b.ports);
    ASSERT_TRUE(eventually([&] { return count_of(restarted.out(), "> Started search") == 1; }))
        << a.out() << restarted.out();
    EXPECT_EQ(count_of(restarted.out(), "> Received the data and settings"), 1);
    EXPECT_EQ(count_of(a.out(), "> Connected to: " + b.peer_name()), 2) << a.out();
    evo::Search_progress after;
    ASSERT_TRUE(eventually([&] {
        after = poll();
        return after.active_threads == 1;
    })) << a.out();

    // Every item held before is still there, unless one strictly better has replaced it.
    for (const auto& item : before.front.items) {
        const std::string text = item_text(item);
        bool kept = false;
        for (const auto& now : after.front.items)
            kept = kept || (now.objectives == item.objectives ? item_text(now) == text : now.covers(item));
        EXPECT_TRUE(kept) << text;
    }
    for (const Server_process* server : {&a, &c, &restarted}) expect_no_sanitizer_report(*server);
}

// Whether a server can listen on every one of these ports again.
bool ports_free(const std::vector<std::uint16_t>& ports) {
    boost::asio::io_context io;
    for (const std::uint16_t port : ports) {
        boost::asio::ip::tcp::acceptor acceptor(io);
        boost::system::error_code error;
        acceptor.open(boost::asio::ip::tcp::v4(), error);
        acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), error);
        acceptor.bind({boost::asio::ip::make_address("0.0.0.0"), port}, error);
        if (error) return false;
    }
    return true;
}

TEST(PeerSpreadProcesses, StopSignalEndsTheSearchHereAndOnThePeer) {
    kx_test::Watchdog watchdog{90s};
    Test_certificate cert;
    Server_folder where(cert);
    Server_process b = start_server(where);
    Server_process a = start_server(where, b.peer_name());
    auto client = start_spread_search(a, cert, {host_of(b)});
    ASSERT_TRUE(eventually([&] { return count_of(b.out(), "> Started search") == 1; })) << b.out();
    ASSERT_TRUE(eventually([&] { return client->command<evo::Search_progress>(id::progress).active_threads == 2; }))
        << a.out();

    const auto asked = std::chrono::steady_clock::now();
    a.child->signal(SIGTERM);
    EXPECT_EQ(a.child->wait_exit(30s), 0) << a.child->err();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    const std::string err = a.child->err();
    // Between the two lines the connections' failed reads may report their end.
    EXPECT_EQ(count_of(err, "Received SIGTERM, stopping\n"), 1) << err;
    const std::string end = "Server exiting\n";
    EXPECT_EQ(err.compare(err.size() - std::min(err.size(), end.size()), std::string::npos, end), 0) << err;
    EXPECT_EQ(err.find("halt"), std::string::npos) << err;
    expect_no_sanitizer_report(a);
    EXPECT_TRUE(ports_free(a.ports));

    // The peer saw its client go and ended that search: its workers stop using the processor.
    ASSERT_TRUE(eventually([&] { return count_of(b.out(), "> Disconnected") == 1; })) << b.out();
    EXPECT_TRUE(eventually([&] {
        const double before = b.child->cpu_seconds();
        std::this_thread::sleep_for(1s);
        return b.child->cpu_seconds() - before < 0.2;
    })) << b.out();
    expect_no_sanitizer_report(b);
}

// A loopback port that nothing listens on.
std::uint16_t unused_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

TEST(PeerSpreadProcesses, RelayingPeerContactsOnlyTheHostsItAllows) {
    kx_test::Watchdog watchdog{120s};
    Test_certificate cert;
    Server_folder where(cert);
    const net::Host_port nowhere{"127.0.0.1", unused_port()};
    const std::string nowhere_name = nowhere.first + ":" + std::to_string(nowhere.second);
    for (const bool relay_allowed : {true, false}) {
        SCOPED_TRACE(relay_allowed ? "the relay is allowed" : "the relay is not allowed");
        Server_process b = start_server(where);
        Server_process c = start_server(where, relay_allowed ? b.peer_name() : std::string());
        Server_process a = start_server(where, b.peer_name() + "," + nowhere_name + "," + c.peer_name());
        // Dealt into two groups: C is handed B to relay to; the other group's host listens nowhere.
        auto client = start_spread_search(a, cert, {host_of(b), nowhere, host_of(c)});
        if (relay_allowed) {
            ASSERT_TRUE(eventually([&] { return count_of(b.out(), "> Started search") == 1; })) << c.out();
            EXPECT_EQ(count_of(c.out(), "> Started search"), 1) << c.out();
            EXPECT_EQ(count_of(c.out(), "> Connected to: " + b.peer_name()), 1) << c.out();
        } else {
            // C refuses the whole search; A then hands it to B with C to relay to, which B refuses.
            const std::string refusal = "> Refused to start search: Peer ";
            ASSERT_TRUE(eventually([&] {
                return count_of(c.out(), refusal + b.peer_name() + " is not an allowed peer") >= 1 &&
                       count_of(b.out(), refusal + c.peer_name() + " is not an allowed peer") >= 1;
            })) << a.out() << c.out() << b.out();
            EXPECT_EQ(count_of(b.out() + c.out(), "> Started search"), 0);
            EXPECT_GE(count_of(a.out(), "> Error at server: Peer " + b.peer_name() + " is not an allowed peer"), 1)
                << a.out();
        }
        for (const Server_process* server : {&a, &b, &c}) expect_no_sanitizer_report(*server);
    }
}

TEST(PeerSpreadProcesses, UntrustedPeerReceivesNoSettings) {
    kx_test::Watchdog watchdog{60s};
    Test_certificate cert, stranger_cert;
    Server_folder where(cert), elsewhere(stranger_cert);
    Server_process stranger = start_server(elsewhere);
    Server_process a = start_server(where, stranger.peer_name());
    auto client = start_spread_search(a, cert, {host_of(stranger)});

    // The first server reaches the stranger twice, refuses its certificate each time and hands
    // it nothing; its own search runs on.
    ASSERT_TRUE(eventually([&] { return count_of(a.out(), "> Connected to: " + stranger.peer_name()) >= 2; }))
        << a.out();
    EXPECT_NE(a.child->err().find("certificate verify failed"), std::string::npos) << a.child->err();
    EXPECT_EQ(count_of(a.out(), "> Handshake successful"), 0) << a.out();
    EXPECT_EQ(count_of(stranger.out(), "> Received the data and settings"), 0) << stranger.out();
    EXPECT_EQ(count_of(stranger.out(), "> Started search"), 0) << stranger.out();
    EXPECT_TRUE(eventually([&] { return client->command<evo::Search_progress>(id::progress).active_threads == 1; }));
    for (const Server_process* server : {&a, &stranger}) expect_no_sanitizer_report(*server);
}

}  // namespace
