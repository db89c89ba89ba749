#pragma once
// One legacy connection over loopback, its loop on a thread of its own, and a blocking client
// past the greeting: the rig the legacy command tests drive.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "server/lib/quorix_connection.hpp"
#include "tests/server/server_test_support.hpp"

namespace kx_test {

class Legacy_loopback {
public:
    Legacy_loopback(const Legacy_loopback&) = delete;
    Legacy_loopback& operator=(const Legacy_loopback&) = delete;

    Log_capture log;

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
