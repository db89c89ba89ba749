// Bytes a client sends on a TLS port after the handshake word, read by a real server connection
// over loopback TLS with the real coordinator. The server must answer with its handshake reply
// and then whole reply frames only, each an error code or a progress record, and the connection
// must end, with everything it started, once its client stops sending.

#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/loopback_link.hpp"
#include "network/event_loop.hpp"
#include "network/frame_codec.hpp"
#include "network/message_text.hpp"
#include "network/protocol_words.hpp"
#include "search/core_count.hpp"
#include "search/thread_priority.hpp"
#include "server/lib/tls/server_connection.hpp"
#include "tests/network/loopback_tls.hpp"

namespace {

constexpr std::uint32_t limit = 64 * 1024;

struct Rig {
    boost::asio::io_context& loop = net::io_service_instance();
    kx_test::Test_certificate cert;
    boost::asio::ssl::context server_tls = kx_test::server_context(cert);
    boost::asio::ssl::context client_tls = kx_test::client_context(cert);
    boost::asio::ip::tcp::acceptor acceptor = kx_test::loopback_acceptor(loop);
    std::ostream nowhere{nullptr};
    kx::Logger log{&nowhere, ""};
    std::shared_ptr<const net::Server_connection_options> options = [] {
        net::Server_connection_options o;
        o.max_frame_bytes = limit;
        o.stop_limit = std::chrono::milliseconds(50);
        return std::make_shared<const net::Server_connection_options>(o);
    }();
};

using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// Reads the client's end until it fails, keeping the bytes.
void read_all(Stream& stream, std::vector<unsigned char>& received, bool& ended) {
    auto chunk = std::make_shared<std::array<unsigned char, 4096>>();
    stream.async_read_some(boost::asio::buffer(*chunk), [&, chunk](const boost::system::error_code& error, std::size_t n) {
        received.insert(received.end(), chunk->begin(), chunk->begin() + static_cast<std::ptrdiff_t>(n));
        if (error) {
            ended = true;
            return;
        }
        read_all(stream, received, ended);
    });
}

// Whether a reply's archive text is one of the two records a server sends.
bool is_reply_record(const std::string& text) {
    try {
        net::Error_code code;
        net::from_message_text(text, code);
        return true;
    } catch (const std::exception&) {
    }
    try {
        evo::Search_progress progress;
        net::from_message_text(text, progress);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cerr.rdbuf(nullptr);  // the connection's error lines, one per input, are not of interest
    evo::cores_override = 1;
    evo::set_worker_priority(evo::Worker_priority::unchanged);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    auto connection = std::make_shared<net::Server_connection>(rig.server_tls, &rig.log, rig.options);
    Stream client(rig.loop, rig.client_tls);
    fuzz_link::connect(client.lowest_layer(), rig.acceptor.local_endpoint());
    fuzz_link::accept(rig.acceptor, connection->socket());
    connection->start();
    std::weak_ptr<net::Server_connection> weak = connection;
    connection.reset();

    std::vector<unsigned char> input;
    net::append_word(input, net::client_handshake_value);
    input.insert(input.end(), data, data + size);
    std::vector<unsigned char> received;
    bool ended = false;
    client.async_handshake(boost::asio::ssl::stream_base::client, [&](const boost::system::error_code& error) {
        if (error) __builtin_trap();
        boost::asio::async_write(client, boost::asio::buffer(input), [&](const boost::system::error_code&, std::size_t) {
            boost::system::error_code ignored;
            client.lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        });
        read_all(client, received, ended);
    });
    rig.loop.restart();
    rig.loop.run();
    if (!weak.expired() || !ended) __builtin_trap();

    // The handshake reply, then whole reply frames; the last may be cut short by a reset.
    if (received.size() < 4 || net::get_word(received.data()) != net::server_handshake_reply) __builtin_trap();
    std::size_t at = 4;
    while (received.size() - at >= 4) {
        const std::uint32_t length = net::get_word(received.data() + at);
        if (received.size() - at - 4 < length) break;
        const std::string text = net::uncompress_payload(received.data() + at + 4, length, limit);
        if (!is_reply_record(text)) __builtin_trap();
        at += 4 + length;
    }
    return 0;
}
