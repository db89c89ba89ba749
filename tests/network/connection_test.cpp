/*
 * Exercises the TLS connection over a loopback pair of Probe objects that share one event loop and
 * one logger. Each test connects the pair, queues reads and writes with completion handlers, and
 * drives loop_ with run_until until a flag set in a handler holds. Framing, records and replies
 * are checked end to end. Damaged frames, throwing handlers, closed sockets, failed handshakes and
 * reconnects are judged by the failure count, the socket state and the error lines captured from
 * standard error. The reconnect tests reuse the client object against a fresh server side.
 */
#include "network/connection.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/error_code.hpp"
#include "network/logger.hpp"
#include "tests/network/loopback_tls.hpp"
#include "tests/network/probe_connection.hpp"
#include "tests/network/watchdog.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

using kx_test::Probe;
using kx_test::Probe_record;

// Members are built in the order they are declared. cert_ therefore exists before the two TLS
// contexts made from it, and log_text_ before log_. server_ and client_ are declared last, so the
// probes are destroyed before the loop and contexts they use.
class ConnectionTest : public ::testing::Test {
protected:
    ConnectionTest() : server_tls_(kx_test::server_context(cert_)), client_tls_(kx_test::client_context(cert_)) {}

    // Both probes are created here rather than in the fixture, so that a test can build its own
    // pair instead, as the handshake test does.
    void connect() {
        server_ = std::make_shared<Probe>(server_tls_, &log_, loop_);
        client_ = std::make_shared<Probe>(client_tls_, &log_, loop_);
        bool server_ready = false, client_ready = false;
        kx_test::start_loopback_pair(acceptor_, server_, client_, [&] { server_ready = true; },
                                     [&] { client_ready = true; });
        // Fails the test if either handshake hook has not run within run_until's limit.
        ASSERT_TRUE(kx_test::run_until(loop_, [&] { return server_ready && client_ready; }));
    }

    // Writes raw bytes from the client, bypassing the framing.
    void send_raw(const Bytes& bytes) {
        // The completion result is ignored, because the tests judge the outcome from the receiving
        // side.
        boost::asio::async_write(client_->stream(), boost::asio::buffer(bytes),
                                 [](const boost::system::error_code&, std::size_t) {});
    }

    bool run_until(const std::function<bool()>& done) { return kx_test::run_until(loop_, done); }

    kx_test::Watchdog watchdog_{std::chrono::seconds(60)};
    kx_test::Test_certificate cert_;
    boost::asio::io_context loop_;
    boost::asio::ip::tcp::acceptor acceptor_ = kx_test::loopback_acceptor(loop_);
    boost::asio::ssl::context server_tls_;
    boost::asio::ssl::context client_tls_;
    std::ostringstream log_text_;
    kx::Logger log_{&log_text_, ""};
    std::shared_ptr<Probe> server_;
    std::shared_ptr<Probe> client_;
};

TEST_F(ConnectionTest, WordGoesOutBigEndianAndReadsBack) {
    connect();
    bool written = false;
    Bytes wire(4);
    // 300 is 0x12C, so the four bytes on the wire are 00 00 01 2C, most significant byte first.
    // The last byte is nonzero, which lets wire[3] != 0 show that the raw read has finished.
    client_->write_uint(300, [&] { written = true; });
    boost::asio::async_read(server_->stream(), boost::asio::buffer(wire),
                            [](const boost::system::error_code&, std::size_t) {});
    ASSERT_TRUE(run_until([&] { return written && wire[3] != 0; }));
    EXPECT_EQ(wire, (Bytes{0x00, 0x00, 0x01, 0x2C}));

    std::uint32_t received = 0;
    server_->write_uint(300, [] {});
    client_->read_uint([&](std::uint32_t value) { received = value; });
    // received != 0 works as the done signal because the value sent is nonzero.
    ASSERT_TRUE(run_until([&] { return received != 0; }));
    EXPECT_EQ(received, 300u);
    // Once their handlers have run, neither end may still report an operation in progress.
    EXPECT_FALSE(client_->is_reading());
    EXPECT_FALSE(server_->is_writing());
}

TEST_F(ConnectionTest, RequestsAndRepliesCarryTheirRecords) {
    connect();
    // A request whose record holds a text with spaces and a line break and a non-finite value,
    // answered by a success reply.
    std::uint32_t command = 0;
    Probe_record request;
    net::Error_code reply;
    bool replied = false;
    // The reply is read inside the write's completion handler, so the request is fully sent before
    // the client waits for an answer.
    client_->write_objects(301, Probe_record{7, "y = x + 1\n z", -std::numeric_limits<double>::infinity()},
                                  [&] {
                                      client_->read_object<net::Error_code>([&](net::Error_code e) {
                                          reply = e;
                                          replied = true;
                                      });
                                  });
    // On the server, the command word comes first and the record follows it, matching the order in
    // which write_objects sends them.
    server_->read_uint([&](std::uint32_t id) {
        command = id;
        server_->read_object<Probe_record>([&](Probe_record r) {
            request = r;
            server_->write_objects(net::make_success("Resumed search successfully"), [] {});
        });
    });
    ASSERT_TRUE(run_until([&] { return replied; }));
    EXPECT_EQ(command, 301u);
    EXPECT_EQ(request.id, 7);
    EXPECT_EQ(request.text, "y = x + 1\n z");
    // A negative infinity must come back with both its kind and its sign.
    EXPECT_TRUE(std::isinf(request.value) && request.value < 0);
    EXPECT_FALSE(reply.error);
    EXPECT_EQ(reply.message, "Resumed search successfully");

    // An error reply with no message replaces both fields of the record's default.
    replied = false;
    // reply still holds the earlier success, so an error flag and an empty message can only both
    // be seen if both fields were taken from the new record.
    server_->write_objects(net::make_error(""), [] {});
    client_->read_object<net::Error_code>([&](net::Error_code e) {
        reply = e;
        replied = true;
    });
    ASSERT_TRUE(run_until([&] { return replied; }));
    EXPECT_TRUE(reply.error);
    EXPECT_EQ(reply.message, "");
    EXPECT_EQ(server_->failures + client_->failures, 0);
}

TEST_F(ConnectionTest, LargeMessageGoesOutInManyPieces) {
    connect();
    // 3 << 20 is 3 MiB of text. Each character is '!' plus the top byte of a linear congruential
    // step taken mod 90, so every character lies between '!' (33) and 'z' (122).
    std::string text(3 << 20, ' ');
    std::uint32_t seed = 11;
    for (auto& c : text) c = static_cast<char>('!' + ((seed = seed * 1664525u + 1013904223u) >> 24) % 90);
    std::string received;
    bool sent = false;
    client_->write_command_frame(300, text, [&] { sent = true; });
    // The frame is read after the command word that write_command_frame sends ahead of it.
    server_->read_uint([&](std::uint32_t) { server_->read_frame([&](std::string t) { received = std::move(t); }); });
    // received.empty() can mark a read that is not done yet, because the text sent is never empty.
    ASSERT_TRUE(run_until([&] { return sent && !received.empty(); }));
    EXPECT_EQ(received, text);
    EXPECT_FALSE(client_->is_writing());
}

// Bytes a broken or hostile peer may send in place of a reply frame.
struct Bad_frame {
    const char* name;
    Bytes bytes;
    const char* error_line;
};

Bytes reply_frame(const std::string& text) {
    Bytes frame;
    net::append_reply_frame(frame, text);
    return frame;
}

// Flips bits 0 and 5 of one byte, leaving the frame's length unchanged.
Bytes damaged(Bytes frame, std::size_t at) {
    frame[at] ^= 0x21;
    return frame;
}

// Overwrites the word at byte offset 4 of the frame, which the row that uses it names the raw
// length.
Bytes with_raw_length(Bytes frame, std::uint32_t raw) {
    net::put_word(raw, frame.data() + 4);
    return frame;
}

const std::string reply_text = net::to_message_text(net::make_success("Paused search successfully"));

class BadFrameTest : public ConnectionTest, public ::testing::WithParamInterface<Bad_frame> {};

// Every malformed frame must end the read with exactly one logged line, one failure, a closed
// socket and no call of the read's handler.
TEST_P(BadFrameTest, EndsInOneErrorLineAndOneHookCall) {
    connect();
    // The frame_above_limit row's length 0x1001 = 4097 is one byte over this limit.
    server_->set_max_frame_bytes(4096);
    bool handled = false;
    testing::internal::CaptureStderr();
    server_->read_object<net::Error_code>([&](net::Error_code) { handled = true; });
    send_raw(GetParam().bytes);
    // Waits only for the first failure. The fixed 100 ms run after it gives any second failure or
    // second error line time to show up before the counts are checked.
    const bool done = run_until([&] { return server_->failures > 0; });
    kx_test::run_until(loop_, [] { return false; }, std::chrono::milliseconds(100));  // nothing further follows
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);
    EXPECT_EQ(server_->failures, 1);
    EXPECT_TRUE(server_->socket_was_open);
    EXPECT_FALSE(server_->is_open());
    EXPECT_FALSE(server_->is_reading());
    EXPECT_FALSE(handled);
    // rfind at position 0 checks that the captured text begins with the expected prefix. The
    // newline count then checks that there is exactly one line.
    EXPECT_EQ(errors.rfind(GetParam().error_line, 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrameTest,
    ::testing::Values(
        Bad_frame{"length_zero", {0, 0, 0, 0}, "Error extracting recieved object: "},
        Bad_frame{"payload_of_four_bytes", {0, 0, 0, 4, 0, 0, 0, 40}, "Error extracting recieved object: "},
        Bad_frame{"raw_length_below_text", with_raw_length(reply_frame(reply_text), 20),
                  "Error extracting recieved object: "},
        Bad_frame{"damaged_zlib_byte", damaged(reply_frame(reply_text), 12), "Error extracting recieved object: "},
        Bad_frame{"not_an_archive", reply_frame("no archive here"), "Error extracting recieved object: "},
        Bad_frame{"frame_above_limit", {0, 0, 0x10, 0x01}, "Error reading buffer size: "}),
    [](const ::testing::TestParamInfo<Bad_frame>& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, ContinuationThatThrowsIsAnExtractionFailure) {
    connect();
    testing::internal::CaptureStderr();
    // An exception from the caller's handler is caught by the connection and logged with its
    // message, like a decoding error.
    server_->read_object<net::Error_code>([](net::Error_code) { throw std::runtime_error("handler refused"); });
    client_->write_objects(net::make_success("fine"), [] {});
    const bool done = run_until([&] { return server_->failures > 0; });
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);
    // The whole captured text is compared, so the exception's text must be followed by just one
    // newline.
    EXPECT_EQ(errors, "Error extracting recieved object: handler refused\n");
}

TEST_F(ConnectionTest, FailuresReportWhetherTheSocketWasOpen) {
    connect();
    testing::internal::CaptureStderr();
    // The owner closes its own socket: the pending read fails later and finds it closed.
    server_->read_uint([](std::uint32_t) { ADD_FAILURE() << "no word was sent"; });
    // The server's pending read fails after its own socket is closed, so socket_was_open is false.
    // The client's read fails because the peer went away, while its own socket is still open.
    EXPECT_TRUE(server_->close_stream());
    // The peer goes away: this side's socket is still open when the read fails.
    client_->read_object<net::Error_code>([](net::Error_code) { ADD_FAILURE() << "no reply was sent"; });
    const bool done = run_until([&] { return server_->failures == 1 && client_->failures == 1; });
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << errors;
    EXPECT_FALSE(server_->socket_was_open);
    EXPECT_TRUE(client_->socket_was_open);
    // The server failed while waiting for a command word, and the client while waiting for a reply
    // frame's length.
    EXPECT_NE(errors.find("Error reading command id: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("Error reading buffer size: "), std::string::npos) << errors;
}

TEST_F(ConnectionTest, PendingStepsKeepTheirConnectionAlive) {
    connect();
    // A weak_ptr observes the server without keeping it alive.
    std::weak_ptr<Probe> watched = server_;
    int failures_seen = 0;
    server_->on_failure = [&failures_seen] { ++failures_seen; };
    server_->read_uint([](std::uint32_t) {});
    server_.reset();  // only the pending read holds the server side now
    // The pending read's handler holds the only shared ownership now, so the Probe must still
    // exist.
    EXPECT_FALSE(watched.expired());
    testing::internal::CaptureStderr();
    client_->close_stream();
    // Closing the client fails the server's read. Once its handler chain is released the Probe is
    // destroyed, and that destruction is the condition waited for.
    const bool done = run_until([&] { return watched.expired(); });
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);
    EXPECT_EQ(failures_seen, 1);
}

TEST_F(ConnectionTest, UntrustedServerFailsTheHandshake) {
    // A default context that verifies the peer, without the test certificate, so the client
    // rejects the server's certificate.
    auto untrusting = net::make_tls_context();
    untrusting.set_verify_mode(boost::asio::ssl::verify_peer);
    server_ = std::make_shared<Probe>(server_tls_, &log_, loop_);
    client_ = std::make_shared<Probe>(untrusting, &log_, loop_);
    bool ready = false;
    testing::internal::CaptureStderr();
    // The same flag is used for both hooks, because neither side may count as ready.
    kx_test::start_loopback_pair(acceptor_, server_, client_, [&] { ready = true; }, [&] { ready = true; });
    const bool done = run_until([&] { return client_->failures == 1 && server_->failures == 1; });
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << errors;
    EXPECT_FALSE(ready);
    EXPECT_EQ(errors.rfind("Error in SSL handshake: ", 0), 0u) << errors;
    // Each side logs one handshake error, which makes two lines in total.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
}

// A peer connection keeps its transport across reconnects: the client side reconnects on the same
// object after a failure; the new session must carry nothing of the old one.
class ReconnectTest : public ConnectionTest {
protected:
    // Opens the client's socket again to a new server side, runs both handshakes and returns the
    // first word that side receives from the client's write of value.
    std::uint32_t reconnect_and_send(std::uint32_t value) {
        auto fresh = std::make_shared<Probe>(server_tls_, &log_, loop_);
        bool server_ready = false, client_ready = false;
        kx_test::start_loopback_pair(acceptor_, fresh, client_, [&] { server_ready = true; },
                                     [&] { client_ready = true; });
        // Returns 0 if the handshakes do not finish, which never equals the nonzero values the
        // tests send.
        if (!run_until([&] { return server_ready && client_ready; })) return 0;
        std::uint32_t received = 0;
        client_->write_uint(value, [] {});
        fresh->read_uint([&](std::uint32_t word) { received = word; });
        run_until([&] { return received != 0; });
        return received;
    }
};

// The small kernel buffers keep most of the 1 MiB frame queued in the connection. The 50 ms run
// lets the write fill them before the server closes.
TEST_F(ReconnectTest, AfterAFailedSendOnlyTheNewMessageGoesOut) {
    connect();
    // A large request that the peer never reads; the peer then goes away mid-send.
    client_->stream().lowest_layer().set_option(boost::asio::socket_base::send_buffer_size(8192));
    server_->stream().lowest_layer().set_option(boost::asio::socket_base::receive_buffer_size(8192));
    std::string text(1 << 20, ' ');
    std::uint32_t seed = 5;
    for (auto& c : text) c = static_cast<char>('!' + ((seed = seed * 1664525u + 1013904223u) >> 24) % 90);
    testing::internal::CaptureStderr();
    client_->write_command_frame(300, text, [] { ADD_FAILURE() << "the send cannot complete"; });
    kx_test::run_until(loop_, [] { return false; }, std::chrono::milliseconds(50));
    server_->close_stream();
    const bool failed = run_until([&] { return client_->failures == 1; });
    const std::uint32_t received = reconnect_and_send(42);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed) << errors;
    EXPECT_EQ(errors.rfind("Error writing: ", 0), 0u) << errors;
    // Only 42 may arrive first on the new session. Any leftover byte of the old frame would be
    // read as the first word instead.
    EXPECT_EQ(received, 42u) << errors;
}

// The 77 that follows the zero-length frame may already be buffered when the read fails. It must
// not reach the new session, and only the one extraction error may be logged.
TEST_F(ReconnectTest, AfterAFailedReadTheOldSessionsBytesAreDropped) {
    connect();
    // A frame of length 0 fails the read while the next record of the old session is already in.
    testing::internal::CaptureStderr();
    client_->read_object<net::Error_code>([](net::Error_code) { ADD_FAILURE() << "the frame is unusable"; });
    server_->write_uint(0, [this] { server_->write_uint(77, [] {}); });
    const bool failed = run_until([&] { return client_->failures == 1; });
    const std::uint32_t received = reconnect_and_send(42);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed) << errors;
    EXPECT_EQ(received, 42u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

TEST(TlsContext, RefusesVersionsBeforeTls12) {
    auto context = net::make_tls_context();
    // Checks the minimum protocol version set on the OpenSSL context behind the asio wrapper.
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context.native_handle()), TLS1_2_VERSION);
}

}  // namespace
