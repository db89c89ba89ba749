// Bytes a legacy client sends, read by a real connection over loopback. Every command of the
// port's table is answered by a text reply naming what the connection read, so the replies must
// be those a straightforward reading of the same bytes predicts; a connection always ends once
// its client stops sending, and none survives its input.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/loopback_link.hpp"
#include "network/event_loop.hpp"
#include "server/lib/legacy/legacy_framing.hpp"
#include "server/lib/legacy/legacy_connection.hpp"

namespace {

constexpr std::uint32_t limit = 64 * 1024;

using C = net::Quorix_connection;
using I = net::Legacy_command_input;

// The port's ids and argument kinds, each answered with what was read.
const net::Legacy_command_table& naming_commands() {
    static const net::Legacy_command_table table = [] {
        net::Legacy_command_table t = net::standard_legacy_commands();
        for (auto& command : t) {
            switch (command.argument) {
                case net::Legacy_argument::none:
                    command.run = [](C& c, I) { c.send_text_reply(net::Reply_status::success, "-", &C::read_command); };
                    break;
                case net::Legacy_argument::payload:
                    command.run = [](C& c, I in) {
                        c.send_text_reply(net::Reply_status::success, "p" + in.payload, &C::read_command);
                    };
                    break;
                case net::Legacy_argument::count:
                    command.run = [](C& c, I in) {
                        c.send_text_reply(net::Reply_status::success, "c" + std::to_string(in.count), &C::read_command);
                    };
                    break;
            }
        }
        return t;
    }();
    return table;
}

// The replies a reading of the bytes predicts, up to the first incomplete or refused command.
std::vector<std::string> predicted_replies(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> replies;
    std::size_t at = 0;
    auto word = [&](std::uint32_t& out) {
        if (size - at < 4) return false;
        out = net::get_le32(data + at);
        at += 4;
        return true;
    };
    for (std::uint32_t id; word(id);) {
        const net::Legacy_command* command = net::find_legacy_command(naming_commands(), static_cast<std::int32_t>(id));
        if (command == nullptr) break;
        std::uint32_t value = 0;
        if (command->argument == net::Legacy_argument::none) {
            replies.push_back("-");
        } else if (command->argument == net::Legacy_argument::count) {
            if (!word(value)) break;
            replies.push_back("c" + std::to_string(value));
        } else {
            if (!word(value) || value > limit || size - at < value) break;
            replies.push_back("p" + std::string(reinterpret_cast<const char*>(data + at), value));
            at += value;
        }
    }
    return replies;
}

struct Rig {
    boost::asio::io_context& loop = net::io_service_instance();
    boost::asio::ip::tcp::acceptor acceptor{
        loop, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    std::ostream nowhere{nullptr};
    kx::Logger log{&nowhere, ""};
    std::shared_ptr<net::Quorix_connection_parts> parts = [] {
        auto p = std::make_shared<net::Quorix_connection_parts>();
        p->commands = &naming_commands();
        p->max_frame_bytes = limit;
        return p;
    }();
};

// Reads the client's end until it fails, keeping the bytes.
void read_all(boost::asio::ip::tcp::socket& socket, std::vector<unsigned char>& received,
              boost::system::error_code& ended) {
    auto chunk = std::make_shared<std::array<unsigned char, 4096>>();
    socket.async_read_some(boost::asio::buffer(*chunk), [&, chunk](const boost::system::error_code& error, std::size_t n) {
        received.insert(received.end(), chunk->begin(), chunk->begin() + static_cast<std::ptrdiff_t>(n));
        if (error) {
            ended = error;
            return;
        }
        read_all(socket, received, ended);
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cerr.rdbuf(nullptr);  // the connection's error lines, one per input, are not of interest
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    boost::asio::ip::tcp::socket client(rig.loop);
    fuzz_link::connect(client, rig.acceptor.local_endpoint());
    auto connection = std::make_shared<net::Quorix_connection>(&rig.log, rig.parts);
    fuzz_link::accept(rig.acceptor, connection->socket());
    connection->start();
    std::weak_ptr<net::Quorix_connection> weak = connection;
    connection.reset();

    const std::vector<unsigned char> input(data, data + size);
    boost::asio::async_write(client, boost::asio::buffer(input), [&](const boost::system::error_code&, std::size_t) {
        boost::system::error_code ignored;
        client.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    });
    std::vector<unsigned char> received;
    boost::system::error_code ended;
    read_all(client, received, ended);
    rig.loop.restart();
    rig.loop.run();
    if (!weak.expired()) __builtin_trap();

    // The greeting, then text replies only.
    std::vector<std::string> replies;
    std::size_t at = 0;
    while (received.size() - at >= 8) {
        const std::uint32_t status = net::get_le32(received.data() + at);
        const std::uint32_t length = net::get_le32(received.data() + at + 4);
        if (status != 0 || received.size() - at - 8 < length) break;
        replies.emplace_back(reinterpret_cast<const char*>(received.data() + at + 8), length);
        at += 8 + length;
    }
    if (replies.empty() || replies.front() != "Connected successully") __builtin_trap();
    replies.erase(replies.begin());
    const std::vector<std::string> predicted = predicted_replies(data, size);
    // A connection that ends with input unread resets the stream, which may lose replies in
    // flight; what did arrive must still be what was predicted, in order.
    const bool clean_end = ended == boost::asio::error::eof;
    if (replies.size() > predicted.size() || (clean_end && at != received.size())) __builtin_trap();
    for (std::size_t k = 0; k < replies.size(); ++k)
        if (replies[k] != predicted[k]) __builtin_trap();
    if (clean_end && replies.size() != predicted.size()) __builtin_trap();
    return 0;
}
