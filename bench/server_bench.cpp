// Round trips of a small legacy command over loopback, and full TLS handshakes on a TLS port,
// against a running server whose event loop has a thread of its own.

#include <benchmark/benchmark.h>

#include <boost/asio/ssl.hpp>

#include "tests/server/server_test_support.hpp"

namespace {

void BM_legacy_round_trip(benchmark::State& state) {
    kx_test::Server_fixture server;
    kx_test::Plain_client client(server.quorix_port());
    client.receive_text_reply();
    // A command without argument, answered by a text reply of known length; the client reads
    // the reply in one call so that the figure is the server's and the loopback's.
    client.send_word(302);
    const std::size_t reply_size = 8 + client.receive_text_reply().second.size();
    std::vector<unsigned char> command(4), reply(reply_size);
    net::put_le32(302, command.data());
    const double server_cpu_before = server.loop->cpu_seconds();
    for (auto _ : state) {
        client.send(command);
        client.receive_into(reply);
    }
    state.SetItemsProcessed(state.iterations());
    // What the server's thread alone spends: its capacity when clients run elsewhere.
    state.counters["server_us"] =
        1e6 * (server.loop->cpu_seconds() - server_cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_legacy_round_trip)->UseRealTime()->MinTime(2.0);

void BM_tls_handshake(benchmark::State& state) {
    kx_test::Server_fixture server;
    boost::asio::io_context io;
    boost::asio::ssl::context tls = net::make_tls_context();
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), server.ssl_port());
    const double server_cpu_before = server.loop->cpu_seconds();
    for (auto _ : state) {
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io, tls);
        stream.lowest_layer().connect(endpoint);
        stream.handshake(boost::asio::ssl::stream_base::client);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["server_us"] =
        1e6 * (server.loop->cpu_seconds() - server_cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_tls_handshake)->UseRealTime()->MinTime(2.0);

}  // namespace
