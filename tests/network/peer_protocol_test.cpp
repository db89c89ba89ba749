// The peer connection's requests and reconnects against a scripted peer on loopback TLS: the
// opening requests and the polls, handshake and error replies, pause and resume order, queued
// solutions, a stop in a poll wait, drops with and without relay hosts, names that do not resolve
// or have several addresses (through a stand-in name service), and a stop while a retry waits.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "network/client_connection.hpp"
#include "tests/network/coordinator_fixture.hpp"
#include "tests/network/fake_peer.hpp"

namespace {

using namespace coordinator_test;
using net::Local_search;
using Strings = std::vector<std::string>;

// Builds the progress a fake peer reports for a poll, with generations fixed at 3 and one front
// item carrying the given error and complexity. Tests read the numbers back from the merged
// progress, e.g. 7 evaluations and 2 threads in, 7 and 2 out.
evo::Search_progress progress_with(std::int64_t evaluations, int threads, double error, double complexity) {
    evo::Search_progress p;
    p.evaluations = evaluations;
    p.generations = 3;
    p.active_threads = threads;
    // One front item per report lets a test count how many items survive merging: two peers whose
    // items neither covers the other give a merged front of two.
    p.front.insert(evo::Search_session::Front_item(evo::Individual<evo::Solution>({}, 1.0, 4), error, complexity));
    return p;
}

// Stands in for the name service: the names it knows, each with its addresses in order; any other
// name is an unknown host. It answers from the event loop, as the system's resolver does, and
// notes every name it was asked for.
class Fake_names {
public:
    using Endpoint = boost::asio::ip::tcp::endpoint;

    // A later add for the same name replaces its list. The order of the addresses is the order a
    // connection tries them in.
    void add(const std::string& name, std::vector<Endpoint> addresses) { state_->table[name] = std::move(addresses); }
    const std::vector<std::string>& asked() const { return state_->asked; }
    // The returned function shares state_ with this object, so names added after it was handed out
    // are still known, and every lookup it serves shows up in asked().
    net::Client_connection::Name_resolver resolver() const {
        return [state = state_](const std::string& host, const std::string& service,
                                net::Client_connection::Resolve_handler done) {
            // The name is noted when the lookup is asked for, before its answer, so unknown names
            // are listed too, in the order they were asked for.
            state->asked.push_back(host);
            // Posting the answer means done never runs inside the resolve call itself; it runs
            // only when the test drives the loop, as with an asynchronous resolver.
            boost::asio::post(net::io_service_instance(), [state, host, service, done = std::move(done)] {
                const auto known = state->table.find(host);
                // An unknown name gets host_not_found and an empty result set, which the
                // connection logs as "Couldn't resolve host: ".
                if (known == state->table.end()) return done(boost::asio::error::host_not_found, {});
                const auto& list = known->second;
                // The results carry host and service, which reappear in the "Trying:" lines as
                // "localhost:port" before the address in brackets.
                done({}, net::Client_connection::Resolve_results::create(list.begin(), list.end(), host, service));
            });
        };
    }

private:
    struct State {
        std::map<std::string, std::vector<Endpoint>> table;
        std::vector<std::string> asked;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Ports from an acceptor fit in 16 bits, so the narrowing cast keeps the value.
Fake_names::Endpoint loopback(int port) {
    return {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)};
}

// A loopback port on which nothing listens, so that a connect to it is refused.
int refusing_port() {
    // The acceptor binds a free port and closes when the function returns, leaving the port with
    // no listener.
    auto unused = kx_test::loopback_acceptor(net::io_service_instance());
    return unused.local_endpoint().port();
}

// Connects one peer connection to scripted peers and checks the requests they record and the lines
// the client logs.
class PeerProtocol : public Coordinator_test {
protected:
    void start(const net::Host_list& hosts) {
        net::Peer_settings r;
        r.allowed_peers = hosts;
        r.peer_trust = cert.pem_path();
        make_client(r);
        client->set_settings(settings);
        // One group makes a single peer connection. The last two arguments come back as the "0 1"
        // that ends every "200" request.
        client->start_search(hosts, 1, Local_search::skip, 0, 1);
    }
    // at(0) throws rather than reading past an empty list when no connection was made.
    net::Client_connection& peer() { return *client->peers.at(0); }
    // Starts with the connection looking names up in names; the first attempt has not run yet.
    void start(const net::Host_list& hosts, const Fake_names& names) {
        start(hosts);
        // start_search only queues the first attempt; nothing runs until the test drives the loop,
        // so the resolver is in place before any name is looked up.
        peer().resolve_name = names.resolver();
    }
    static bool run_until(const std::function<bool()>& done) {
        return kx_test::run_until(net::io_service_instance(), done);
    }
    // The condition never holds, so the loop runs for the whole time given and the result is
    // ignored.
    static void run_for(std::chrono::milliseconds time) {
        kx_test::run_until(net::io_service_instance(), [] { return false; }, time);
    }
    void TearDown() override {
        Coordinator_test::TearDown();
        // Lets completions the closed connections left queued run before the next test reuses the
        // loop.
        run_for(std::chrono::milliseconds(20));
    }
    // Searches the whole log so far, so a line logged by any earlier attempt counts.
    bool logged(const std::string& text) const { return log_text.str().find(text) != std::string::npos; }
};

// With one group the last host is tried first and localhost:4000 becomes its relay list, which the
// "200" request names. Events are recorded per connection; of(0) is the first.
TEST_F(PeerProtocol, OpeningRequestsThenPollsAtLeast100MsApart) {
    kx_test::Peer_script script;
    script.reply = [](std::uint32_t command, int) {
        return net::make_success(command == 200 ? "Started search successfully" : "Settings\x1b received");
    };
    script.progress = [] { return progress_with(7, 2, 1.0, 2.0); };
    kx_test::Fake_peer fake(cert, script);
    start({{"localhost", 4000}, {"127.0.0.1", fake.port()}});
    // Three polls give at least two gaps to check against the 100 ms spacing.
    ASSERT_TRUE(run_until([&] { return fake->count("401") >= 3; }));

    const Strings events = fake->of(0);
    const Strings opening(events.begin(), events.begin() + 4);
    EXPECT_EQ(opening, (Strings{"hello", "300", "200 localhost:4000 0 1", "401"}));
    std::vector<std::chrono::steady_clock::time_point> polls;
    for (const auto& e : fake->events)
        if (e.what == "401") polls.push_back(e.at);
    for (std::size_t i = 1; i < polls.size(); ++i)
        EXPECT_GE(polls[i] - polls[i - 1], std::chrono::milliseconds(100));

    EXPECT_TRUE(logged("127.0.0.1> Connected to: 127.0.0.1:" + std::to_string(fake.port()) + "\n")) << log_text.str();
    EXPECT_TRUE(logged("127.0.0.1> Handshake successful\n"));
    EXPECT_TRUE(logged("127.0.0.1> Transfering the data and settings...\n"));
    // The control byte in the reply is logged in escaped form, as \x1B.
    EXPECT_TRUE(logged("127.0.0.1> Server response: Settings\\x1B received\n")) << log_text.str();
    EXPECT_TRUE(logged("127.0.0.1> Server response: Started search successfully\n"));
    // With one peer the merged progress is just its last report.
    const evo::Search_progress merged = client->get_progress();
    EXPECT_EQ(merged.evaluations, 7);
    EXPECT_EQ(merged.active_threads, 2);
    EXPECT_EQ(merged.front.items.size(), 1u);
    EXPECT_TRUE(peer().active);
}

// Every handshake gets the same unknown word, so the client answers 101, closes, and tries again;
// it never reaches "300".
TEST_F(PeerProtocol, OtherHandshakeWordIsAnsweredWith101AndRetried) {
    kx_test::Peer_script script;
    script.handshake_reply = 0x12345678u;
    kx_test::Fake_peer fake(cert, script);
    start({{"127.0.0.1", fake.port()}});
    ASSERT_TRUE(run_until([&] { return fake->count("hello") >= 2; }));
    EXPECT_EQ(fake->of(0), (Strings{"hello", "101", "closed"}));
    EXPECT_TRUE(logged("127.0.0.1> Unrecognized handshake value\n"));
    EXPECT_TRUE(logged("127.0.0.1> Disconnected\n"));
    EXPECT_EQ(fake->count("300"), 0);
}

// The first pause gets an error reply, which ends the connection with 101; the next connection
// sends the pause again and then the resume, after which both flags are cleared.
TEST_F(PeerProtocol, PauseGoesBeforeResumeAndIsSentAgainAfterAnErrorReply) {
    kx_test::Peer_script script;
    script.reply = [](std::uint32_t command, int earlier) {
        if (command == 201 && earlier == 0) return net::make_error("cannot pause yet");
        return net::make_success(command == 201 ? "Paused" : command == 202 ? "Resumed" : "ok");
    };
    kx_test::Fake_peer fake(cert, script);
    start({{"127.0.0.1", fake.port()}});
    client->unpause();  // set first, sent second
    client->pause();
    ASSERT_TRUE(run_until([&] { return fake->count("401") >= 1; }));
    EXPECT_EQ(fake->of(0), (Strings{"hello", "300", "200  0 1", "201", "101", "closed"}));
    EXPECT_EQ(fake->of(1), (Strings{"hello", "300", "200  0 1", "201", "202", "401"}));
    EXPECT_TRUE(logged("127.0.0.1> Error at server: cannot pause yet\n"));
    EXPECT_TRUE(logged("127.0.0.1> Server response: Paused\n"));
    EXPECT_TRUE(logged("127.0.0.1> Server response: Resumed\n"));
    EXPECT_FALSE(peer().pause_requested);
    EXPECT_FALSE(peer().resume_requested);
}

// The solutions are queued before the first poll and go out in the order given; the stop comes
// while the client waits between polls.
TEST_F(PeerProtocol, QueuedSolutionsGoOldestFirstAndAStopInAPollWaitSendsOnly101) {
    kx_test::Peer_script script;
    script.progress = [] { return progress_with(9, 1, 1.0, 1.0); };
    kx_test::Fake_peer fake(cert, script);
    start({{"127.0.0.1", fake.port()}});
    client->resume_solution("x0", 5);
    client->resume_solution("x1", 6);
    // The first poll's reply has been taken in: the connection waits before the next request.
    ASSERT_TRUE(run_until([&] {
        std::lock_guard<std::mutex> lock(peer().progress_mutex);
        return peer().progress.evaluations == 9;
    }));
    client->end_search();
    EXPECT_TRUE(peer().active);  // still connected until the wait ends
    ASSERT_TRUE(run_until([&] { return fake->count("closed") == 1; }));
    // After the wait only 101 is sent and the connection closes; no further poll is made and no
    // other host is tried.
    EXPECT_EQ(fake->of(0), (Strings{"hello", "300", "200  0 1", "301 x0 5", "301 x1 6", "401", "101", "closed"}));
    EXPECT_FALSE(peer().active);
    EXPECT_TRUE(logged("127.0.0.1> Disconnected\n"));
    EXPECT_FALSE(logged("Trying next host")) << log_text.str();
    EXPECT_FALSE(logged("Retrying")) << log_text.str();
}

// The pause is asked for after three solutions are queued yet goes out first.
TEST_F(PeerProtocol, PauseAndResumeGoAheadOfQueuedSolutions) {
    kx_test::Peer_script script;
    // A resume asked for while the first solution is being handed over goes ahead of the rest.
    script.reply = [this](std::uint32_t command, int earlier) {
        // Asking for the resume while the first 301 is answered puts 202 right after x0 and ahead
        // of x1 and x2.
        if (command == 301 && earlier == 0) client->unpause();
        return net::make_success("ok");
    };
    kx_test::Fake_peer fake(cert, script);
    start({{"127.0.0.1", fake.port()}});
    client->resume_solution("x0", 5);
    client->resume_solution("x1", 6);
    client->resume_solution("x2", 7);
    client->pause();
    ASSERT_TRUE(run_until([&] { return fake->count("401") >= 1; }));
    EXPECT_EQ(fake->of(0), (Strings{"hello", "300", "200  0 1", "201", "301 x0 5", "202", "301 x1 6", "301 x2 7", "401"}));
    EXPECT_FALSE(peer().pause_requested);
    EXPECT_FALSE(peer().resume_requested);
}

// One group: a, listed last, is tried first and b is its relay list. When a drops the connection
// moves to b and hands it a as the new relay.
TEST_F(PeerProtocol, DropWithOneRelayHostRetriesOnItAndHandsItTheOldPeer) {
    kx_test::Peer_script first_script;
    first_script.progress = [] { return progress_with(11, 3, 1.0, 5.0); };
    kx_test::Fake_peer a(cert, first_script);
    kx_test::Peer_script second_script;
    second_script.progress = [] { return progress_with(4, 1, 2.0, 1.0); };
    kx_test::Fake_peer b(cert, second_script);
    start({{"localhost", b.port()}, {"127.0.0.1", a.port()}});
    // Three threads means a's report has been merged.
    ASSERT_TRUE(run_until([&] { return client->get_progress().active_threads == 3; }));
    a.drop();
    ASSERT_TRUE(run_until([&] { return !peer().is_open(); }));
    // Until the new peer reports, the old one's front stays and its threads no longer count.
    const evo::Search_progress between = client->get_progress();
    // The threads of a closed peer are no longer counted, but its front item is kept until the
    // next report.
    EXPECT_EQ(between.active_threads, 0);
    EXPECT_EQ(between.front.items.size(), 1u);
    EXPECT_TRUE(logged("127.0.0.1> Disconnected\n") && logged("127.0.0.1> Retrying...\n")) << log_text.str();
    ASSERT_TRUE(run_until([&] { return b->count("401") >= 1; }));
    // The third request of the new connection is "200" naming a, the host it left, as the relay.
    EXPECT_EQ(b->of(0)[2], "200 127.0.0.1:" + std::to_string(a.port()) + " 0 1");
    EXPECT_EQ(peer().peer_host, "localhost");
    ASSERT_TRUE(run_until([&] { return client->get_progress().active_threads == 1; }));
    // a's item has error 1 and complexity 5, b's error 2 and complexity 1, so both stay on the
    // front.
    EXPECT_EQ(client->get_progress().front.items.size(), 2u);  // both peers' items: neither covers the other
}

// With no relay host the same host is tried again; the fake peer records per handshake whether the
// session was resumed.
TEST_F(PeerProtocol, DropWithoutRelayHostsReconnectsTheSameHostWithAFreshTlsSession) {
    kx_test::Fake_peer fake(cert);
    start({{"127.0.0.1", fake.port()}});
    ASSERT_TRUE(run_until([&] { return fake->count("401") >= 1; }));
    // The pointer is kept only to compare with the next connection's and is never dereferenced.
    const SSL* first_session = peer().stream().native_handle();
    fake.drop();
    ASSERT_TRUE(run_until([&] { return fake->count("hello") >= 2; }));
    EXPECT_TRUE(logged("127.0.0.1> Disconnected\n") && logged("127.0.0.1> Trying next host...\n")) << log_text.str();
    EXPECT_NE(peer().stream().native_handle(), first_session);
    ASSERT_EQ(fake->resumed.size(), 2u);
    EXPECT_FALSE(fake->resumed[1]);  // a full handshake, not a resumed one
    ASSERT_TRUE(run_until([&] { return fake->count("300") >= 2; }));
}

TEST_F(PeerProtocol, NameThatDoesNotResolveIsRetriedOnTheSameHost) {
    // No fake names here: the .invalid domain is reserved and never resolves, so the system
    // resolver fails each time.
    start({{"no-such-peer.invalid", 443}});
    ASSERT_TRUE(run_until([&] {
        const std::string lines = log_text.str();
        std::size_t n = 0;
        // Counts every occurrence; two failures show that a retry happened on the same host.
        for (std::size_t at = lines.find("Couldn't resolve host: "); at != std::string::npos;
             at = lines.find("Couldn't resolve host: ", at + 1))
            ++n;
        return n >= 2;
    }));
    EXPECT_TRUE(logged("no-such-peer.invalid> Couldn't resolve host: "));
    EXPECT_FALSE(logged("Trying")) << log_text.str();
    EXPECT_EQ(peer().peer_host, "no-such-peer.invalid");
    EXPECT_TRUE(peer().relay_hosts.empty());
}

// gone.example, listed last, is tried first; when it does not resolve, localhost takes over and
// names gone.example as its relay in the "200" request.
TEST_F(PeerProtocol, NameThatDoesNotResolveHandsOverToTheNextHost) {
    kx_test::Fake_peer fake(cert);
    Fake_names names;
    names.add("localhost", {loopback(fake.port())});
    // One group: the last host is tried first and the other is its relay list.
    start({{"localhost", fake.port()}, {"gone.example", 443}}, names);
    ASSERT_TRUE(run_until([&] { return fake->count("200 gone.example:443 0 1") == 1; })) << log_text.str();
    // gone.example is asked for first and localhost once, after it.
    EXPECT_EQ(names.asked(), (Strings{"gone.example", "localhost"}));
    EXPECT_TRUE(logged("gone.example> Couldn't resolve host: ")) << log_text.str();
    EXPECT_TRUE(logged("localhost> Connected to: 127.0.0.1:" + std::to_string(fake.port()) + "\n"));
    EXPECT_EQ(peer().peer_host, "localhost");
    EXPECT_EQ(peer().relay_hosts, (net::Host_list{{"gone.example", 443}}));
}

// Three addresses for one name: the first two refuse connections and the third is the fake peer,
// all found by one lookup.
TEST_F(PeerProtocol, EveryAddressOfANameIsTriedInTurn) {
    kx_test::Fake_peer fake(cert);
    const int first = refusing_port();
    const int second = refusing_port();
    Fake_names names;
    names.add("localhost", {loopback(first), loopback(second), loopback(fake.port())});
    start({{"localhost", fake.port()}}, names);
    ASSERT_TRUE(run_until([&] { return fake->count("hello") >= 1; })) << log_text.str();
    const std::string service = "localhost:" + std::to_string(fake.port());
    const std::string lines = log_text.str();
    const std::size_t trying_first = lines.find("localhost> Trying: " + service + " (127.0.0.1:" + std::to_string(first) + ")\n");
    const std::size_t trying_second = lines.find("localhost> Trying: " + service + " (127.0.0.1:" + std::to_string(second) + ")\n");
    const std::size_t trying_third = lines.find("localhost> Trying: " + service + " (127.0.0.1:" + std::to_string(fake.port()) + ")\n");
    const std::size_t connected = lines.find("localhost> Connected to: 127.0.0.1:" + std::to_string(fake.port()) + "\n");
    ASSERT_NE(connected, std::string::npos) << lines;
    // The Trying lines appear in the order of the address list, and the connection is logged after
    // the last of them.
    EXPECT_LT(trying_first, trying_second) << lines;
    EXPECT_LT(trying_second, trying_third) << lines;
    EXPECT_LT(trying_third, connected) << lines;
    // Only the last address's failure would be reported, and it did not fail.
    EXPECT_FALSE(logged("Couldn't connect")) << lines;
    EXPECT_EQ(names.asked(), (Strings{"localhost"}));
}

// The first failed connect starts a retry wait; a stop during it must keep the connection from
// trying again.
TEST_F(PeerProtocol, StopWhileWaitingToRetryEndsWithoutAnotherAttempt) {
    int closed_port;
    {
        auto unused = kx_test::loopback_acceptor(net::io_service_instance());
        closed_port = unused.local_endpoint().port();
    }
    start({{"127.0.0.1", closed_port}});
    ASSERT_TRUE(run_until([&] { return logged("Couldn't connect: "); }));
    client->end_search();
    const std::string before = log_text.str();
    // The first retry waits one second, as the retry delay test shows, so 1300 ms is long enough
    // for an attempt that was not cancelled to log something.
    run_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(log_text.str(), before);
    EXPECT_FALSE(peer().active);
    EXPECT_TRUE(peer().quit_requested);
}

// Attempts 0 to 9 wait one second; from 10 the wait doubles, 2 at 10 up to 32 at 14, and from 15,
// where doubling would reach 64, it stays at 60.
TEST(RetryDelay, OneSecondForTenAttemptsThenDoublingToAMinute) {
    const std::vector<std::pair<int, int>> table = {{0, 1},  {9, 1},  {10, 2},  {11, 4},   {12, 8},
                                                    {13, 16}, {14, 32}, {15, 60}, {26, 60}, {1000, 60}};
    for (const auto& [attempts, seconds] : table)
        EXPECT_EQ(net::retry_delay(attempts).count(), seconds) << attempts;
}

}  // namespace
