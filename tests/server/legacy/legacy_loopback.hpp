#pragma once
// One legacy connection over loopback, its loop on a thread of its own, and a blocking client
// past the greeting: the rig the legacy command tests drive.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "archive/legacy_archive.hpp"
#include "server/lib/legacy/legacy_connection.hpp"
#include "tests/server/server_test_support.hpp"

namespace kx_test {

// Inputs x0 = 0, 0.5, ... and y = 2 x0 + 3, both as input columns.
inline quorix::data_set line_data(int rows = 20) {
    quorix::data_set d;
    d.X_.resize(static_cast<std::size_t>(rows), 2);
    for (int r = 0; r < rows; ++r) {
        d.X_(static_cast<std::size_t>(r), 0) = 0.5f * static_cast<float>(r);
        d.X_(static_cast<std::size_t>(r), 1) = 2.0f * 0.5f * static_cast<float>(r) + 3.0f;
    }
    d.X_symbols_ = {"x0", "y"};
    return d;
}

// The same data set as the legacy port receives it.
inline std::string line_data_xml(int rows = 20) { return archive::to_xml(line_data(rows)); }

class Legacy_loopback {
public:
    Legacy_loopback(const Legacy_loopback&) = delete;
    Legacy_loopback& operator=(const Legacy_loopback&) = delete;

    Log_capture log;

    // The commands of the protocol as a client sends them, and the two reply layouts.
    void send_word(std::uint32_t word) { client_->send_word(word); }
    void send_payload(std::uint32_t id, const std::string& payload) {
        client_->send_word(id);
        client_->send_word(static_cast<std::uint32_t>(payload.size()));
        client_->send(Bytes(payload.begin(), payload.end()));
    }
    std::pair<std::uint32_t, std::string> text_command(std::uint32_t id, const std::string& payload) {
        send_payload(id, payload);
        return client_->receive_text_reply();
    }
    std::pair<std::uint32_t, std::string> bare_command(std::uint32_t id) {
        client_->send_word(id);
        return client_->receive_text_reply();
    }
    // The archive text of the archive reply that follows.
    std::string archive_reply() {
        const Bytes text = client_->receive(client_->receive_word());
        return std::string(text.begin(), text.end());
    }

protected:
    Legacy_loopback() : server_log_(log.target(), "") {}
    ~Legacy_loopback() { close(); }

    // Starts the connection with these parts and reads the greeting.
    void open(std::shared_ptr<net::Quorix_connection_parts> parts) {
        auto& loop = net::io_service_instance();
        loop.restart();
        boost::asio::ip::tcp::acceptor acceptor = loopback_acceptor(loop);
        connection_ = std::make_shared<net::Quorix_connection>(&server_log_, std::move(parts));
        client_.emplace(acceptor.local_endpoint().port());
        acceptor.accept(connection_->socket());
        connection_->start();
        loop_.emplace();
        client_->receive_text_reply();
    }
    // The client leaves first, so that the connection has ended before its loop and log go.
    // Classes holding what the connection uses call this from their own destructor.
    void close() {
        if (!client_) return;
        testing::internal::CaptureStderr();
        client_->close();
        log.wait_for("Disconnected");
        testing::internal::GetCapturedStderr();
        loop_.reset();
        connection_.reset();
        drain_loop();
        client_.reset();
    }

    kx::Logger server_log_;
    std::shared_ptr<net::Quorix_connection> connection_;
    std::optional<Plain_client> client_;
    std::optional<Loop_thread> loop_;
};

}  // namespace kx_test
