// Peer connections over real TLS on loopback: a trusted peer is reached and its threads count
// while it is connected; an untrusted one gets no bytes after the handshake; a stop before the
// first attempt resolves nothing; a failed host hands over to the next of the relay list; muted
// connections write nothing.

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "tests/network/coordinator_fixture.hpp"

namespace {

using namespace coordinator_test;
using net::Local_search;

// A TLS listener on loopback that accepts one connection, runs its side of the handshake and
// then counts the bytes it receives until the peer goes away. Its handlers hold what they
// write to, so completions after the test are harmless.
class Listener {
public:
    struct State {
        int accepted = 0;             // connections accepted
        bool handshake_done = false;  // the handshake has ended, one way or the other
        bool handshake_ok = false;    // and it succeeded
        std::size_t received = 0;     // application bytes received after it
        bool ended = false;           // the connection was closed by the other side
        std::array<char, 256> buffer{};
    };

    explicit Listener(const kx_test::Test_certificate& cert)
        : tls_(std::make_shared<boost::asio::ssl::context>(kx_test::server_context(cert))),
          acceptor_(kx_test::loopback_acceptor(net::io_service_instance())) {
        auto stream = std::make_shared<Stream>(net::io_service_instance(), *tls_);
        acceptor_.async_accept(stream->lowest_layer(), [s = state_, stream, tls = tls_](
                                                           const boost::system::error_code& error) {
            if (error) return;
            ++s->accepted;
            stream->async_handshake(Stream::server, [s, stream, tls](const boost::system::error_code& e) {
                s->handshake_done = true;
                s->handshake_ok = !e;
                if (!e) read(s, stream);
            });
        });
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    const State& operator*() const { return *state_; }
    const State* operator->() const { return state_.get(); }

private:
    using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
    static void read(const std::shared_ptr<State>& s, const std::shared_ptr<Stream>& stream) {
        stream->async_read_some(boost::asio::buffer(s->buffer),
                                [s, stream](const boost::system::error_code& e, std::size_t n) {
                                    s->received += n;
                                    if (e) {
                                        s->ended = true;
                                        return;
                                    }
                                    read(s, stream);
                                });
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<boost::asio::ssl::context> tls_;
    boost::asio::ip::tcp::acceptor acceptor_;
};

// The stand-in for the peer requests: says hello once the handshake is done.
std::atomic<int> loops_run{0};
void say_hello(net::Client_connection& peer) {
    ++loops_run;
    peer.write_uint(0x48454c4fu, [] {});
}

class PeerConnection : public Coordinator_test {
protected:
    void SetUp() override {
        Coordinator_test::SetUp();
        loops_run = 0;
        net::Client_connection::set_request_loop(&say_hello);
    }
    void TearDown() override {
        Coordinator_test::TearDown();
        // Let whatever the released connections left queued complete while the listeners live.
        run_for(std::chrono::milliseconds(20));
        net::Client_connection::set_request_loop(nullptr);
    }

    void start(const net::Host_list& hosts, int groups = 2) {
        net::Peer_settings r;
        r.allowed_peers = hosts;
        r.peer_trust = cert.pem_path();
        make_client(r);
        client->set_settings(settings);
        client->start_search(hosts, groups, Local_search::skip, 0, 1);
    }
    static bool run_until(const std::function<bool()>& done) {
        return kx_test::run_until(net::io_service_instance(), done);
    }
    static void run_for(std::chrono::milliseconds time) {
        kx_test::run_until(net::io_service_instance(), [] { return false; }, time);
    }
};

TEST_F(PeerConnection, TrustedPeerIsReachedAndItsThreadsCountWhileConnected) {
    Listener peer_server(cert);
    start({{"127.0.0.1", peer_server.port()}});
    ASSERT_TRUE(run_until([&] { return peer_server->received >= 4; }));
    EXPECT_EQ(loops_run, 1);
    EXPECT_TRUE(peer_server->handshake_ok);
    const std::string lines = log_text.str();
    EXPECT_NE(lines.find("> conn> 127.0.0.1> Trying: 127.0.0.1:" + std::to_string(peer_server.port())),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("> conn> 127.0.0.1> Connected to: 127.0.0.1:"), std::string::npos) << lines;

    auto& peer = *client->peers[0];
    {
        std::lock_guard<std::mutex> lock(peer.progress_mutex);
        peer.progress.evaluations = 10;
        peer.progress.active_threads = 3;
    }
    EXPECT_EQ(client->get_progress().active_threads, 3);
    EXPECT_TRUE(client->has_open_peer());

    client->close();
    EXPECT_FALSE(peer.active);
    EXPECT_FALSE(client->has_open_peer());
    EXPECT_FALSE(client->is_searching());
    EXPECT_NE(log_text.str().find("127.0.0.1> Disconnected"), std::string::npos);
    const evo::Search_progress after = client->get_progress();
    EXPECT_EQ(after.active_threads, 0);
    EXPECT_EQ(after.evaluations, 10);
    ASSERT_TRUE(run_until([&] { return peer_server->ended; }));
}

TEST_F(PeerConnection, UntrustedPeerGetsNoBytesAfterTheHandshake) {
    kx_test::Test_certificate stranger;
    Listener peer_server(stranger);
    start({{"127.0.0.1", peer_server.port()}});
    ASSERT_TRUE(run_until([&] { return peer_server->handshake_done; }));
    if (peer_server->handshake_ok) {
        ASSERT_TRUE(run_until([&] { return peer_server->ended; }));
    }
    run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer_server->received, 0u);
    EXPECT_EQ(loops_run, 0);
    // With no other host in its relay list it tries the same one again, and is refused again;
    // the notice for an empty relay list is "Trying next host...".
    EXPECT_TRUE(client->peers[0]->active);
    EXPECT_NE(log_text.str().find("127.0.0.1> Disconnected\n"), std::string::npos) << log_text.str();
    EXPECT_NE(log_text.str().find("127.0.0.1> Trying next host...\n"), std::string::npos) << log_text.str();
    EXPECT_EQ(client->peers[0]->peer_host, "127.0.0.1");
}

TEST_F(PeerConnection, StopBeforeTheFirstAttemptResolvesNothing) {
    Listener peer_server(cert);
    start({{"127.0.0.1", peer_server.port()}});
    client->end_search();
    run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(peer_server->accepted, 0);
    EXPECT_FALSE(client->peers[0]->active);
    EXPECT_TRUE(client->peers[0]->quit_requested);
    EXPECT_EQ(log_text.str().find("Trying"), std::string::npos);
}

TEST_F(PeerConnection, FailedHostHandsOverToTheNextOfTheRelayList) {
    Listener peer_server(cert);
    int closed_port;
    {
        auto unused = kx_test::loopback_acceptor(net::io_service_instance());
        closed_port = unused.local_endpoint().port();
    }
    // One group: the last host is tried first and the other is its relay list.
    start({{"localhost", peer_server.port()}, {"127.0.0.1", closed_port}}, 1);
    ASSERT_EQ(client->peers.size(), 1u);
    ASSERT_TRUE(run_until([&] { return peer_server->received >= 4; }));
    const std::string lines = log_text.str();
    EXPECT_NE(lines.find("127.0.0.1> Couldn't connect: "), std::string::npos) << lines;
    // A refused connect moves on to the next host without a rotation notice.
    EXPECT_EQ(lines.find("127.0.0.1> Trying next host...\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("127.0.0.1> Retrying...\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("localhost> Connected to: "), std::string::npos) << lines;
    const auto& peer = *client->peers[0];
    EXPECT_EQ(peer.peer_host, "localhost");
    EXPECT_EQ(peer.relay_hosts, (net::Host_list{{"127.0.0.1", closed_port}}));
}

TEST_F(PeerConnection, MutedConnectionsWriteNothing) {
    Listener peer_server(cert);
    start({{"127.0.0.1", peer_server.port()}});
    ASSERT_TRUE(run_until([&] { return peer_server->received >= 4; }));
    client->mute_log();
    const std::string before = log_text.str();
    client->close();
    client.reset();
    ASSERT_TRUE(run_until([&] { return peer_server->ended; }));
    EXPECT_EQ(log_text.str(), before);
}

}  // namespace
