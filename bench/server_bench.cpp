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
    for (auto _ : state) {
        client.send_word(302);  // a command without argument, answered by a text reply
        benchmark::DoNotOptimize(client.receive_text_reply());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_legacy_round_trip)->UseRealTime()->MinTime(2.0);

void BM_tls_handshake(benchmark::State& state) {
    kx_test::Server_fixture server;
    boost::asio::io_context io;
    boost::asio::ssl::context tls = net::make_tls_context();
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), server.ssl_port());
    for (auto _ : state) {
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io, tls);
        stream.lowest_layer().connect(endpoint);
        stream.handshake(boost::asio::ssl::stream_base::client);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_tls_handshake)->UseRealTime()->MinTime(2.0);

}  // namespace
