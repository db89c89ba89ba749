#pragma once
// The framed, compressed message transport of the TLS connections: the TLS handshake, bare 32-bit
// words, and frames whose payload is the zlib stream of an archive text. Both the server-side and
// the peer connection derive from it, each naming itself as T:
//
//   class Server_connection : public net::Connection<Server_connection> { ...
//       void transport_failed(bool socket_was_open);   // the error hook
//   };
//
// Every step is asynchronous and continues with a callable of the caller's, which runs at most
// once and only on success. A failed step writes one line to the standard error stream, closes the
// socket if it was open, clears both flags and calls T::transport_failed with whether the socket
// was open; the step's continuation is dropped. Every handler holds a shared reference to its
// connection, so T must be owned by a std::shared_ptr. At most one read and one write are in
// flight at a time: callers alternate them, starting each from the continuation of the one before.
// A received payload grows with the bytes that arrive, in parts that are never copied on the loop;
// it is inflated and its records read on a pool thread (see off_loop.hpp), and the read's
// continuation runs back on the loop. Meanwhile the socket is watched for the peer's departure,
// which, like a close, cancels the decode: nothing decoded for a peer that has gone is handed on.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "math/cancel_point.hpp"
#include "network/departure_watch.hpp"
#include "network/event_loop.hpp"
#include "network/frame_codec.hpp"
#include "network/log_statement.hpp"
#include "network/message_text.hpp"
#include "network/off_loop.hpp"
#include "network/payload_parts.hpp"
#include "network/send_progress.hpp"
#include "network/tls_context.hpp"
#include "network/transport_error.hpp"

namespace net {

// What each failed step writes before the error's text; these are the server's own lines, the
// misspelt "recieved" included, and operators know them as they are.
namespace transport_failure {
inline constexpr char handshake[] = "Error in SSL handshake: ";
inline constexpr char read_word[] = "Error reading command id: ";
inline constexpr char read_size[] = "Error reading buffer size: ";
inline constexpr char read_payload[] = "Error reading buffer: ";
inline constexpr char write[] = "Error writing: ";
inline constexpr char extract[] = "Error extracting recieved object: ";
}  // namespace transport_failure

// Most bytes one write offers the stream, so that progress can be told between pieces.
constexpr std::size_t max_write_piece = 65536;
// Buffers above this size are released once their message is done rather than kept.
constexpr std::size_t retained_buffer_bytes = 1u << 20;

template <class T>
class Connection : public std::enable_shared_from_this<T> {
public:
    using Tls_stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    // A closed connection on the loop, with the caller's TLS context (which must outlive it) and
    // the owner's logger for the send-progress lines (not owned; may be null for none).
    Connection(boost::asio::ssl::context& tls, std::ostream* log,
               boost::asio::io_context& loop = io_service_instance())
        : tls_(&tls), loop_(&loop), stream_(std::make_shared<Tls_stream>(loop, tls)), departure_timer_(loop), log_(log) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Closes the socket if it is open.
    ~Connection() { close_socket(); }

    // The TLS stream, for connecting, accepting and verification settings.
    Tls_stream& stream() noexcept { return *stream_; }
    // Whether the socket is open.
    bool is_open() const noexcept { return stream_->lowest_layer().is_open(); }
    // Whether a read is in flight.
    bool is_reading() const noexcept { return reading_; }
    // Whether a send is in flight.
    bool is_writing() const noexcept { return writing_; }
    // Closes the socket if it is open and clears both flags; returns whether it was open. Steps in
    // flight then complete with an error and take their failure path.
    bool close_stream() noexcept {
        cancel_decode();
        const bool was_open = close_socket();
        reading_ = false;
        writing_ = false;
        return was_open;
    }
    // Closes the socket and puts a fresh socket and TLS stream in its place, so that the next
    // attempt negotiates a session of its own; steps still pending on the old stream complete
    // without effect. The owner's verification settings must be set again.
    void renew_stream() {
        close_stream();
        stream_ = std::make_shared<Tls_stream>(*loop_, *tls_);
    }
    // Sets the largest frame length (and archive text) this connection accepts from the peer.
    void set_max_frame_bytes(std::uint32_t limit) noexcept { max_frame_bytes_ = limit; }
    // The largest frame length this connection accepts.
    std::uint32_t max_frame_bytes() const noexcept { return max_frame_bytes_; }

    // Runs the TLS handshake in the given role, then the continuation. On a socket opened again
    // after an earlier session, that session's state is dropped first, so that a reconnect
    // negotiates afresh; the owner's verification settings stay.
    template <class K>
    void start_handshake(Tls_role role, K continuation) {
        if (!SSL_in_before(stream_->native_handle()) && !renew_tls_session())
            return fail_later(transport_failure::handshake, "the last session's TLS state could not be reset");
        const auto side = role == Tls_role::server ? boost::asio::ssl::stream_base::server
                                                   : boost::asio::ssl::stream_base::client;
        stream_->async_handshake(side, [self = this->shared_from_this(), s = stream_, k = std::move(continuation)](
                                           const boost::system::error_code& error) mutable {
            Connection& c = *self;
            if (s != c.stream_) return;
            c.handle_handshake(error, std::move(k));
        });
    }

    // Sends one bare word (a handshake value or a command without payload).
    template <class K>
    void write_uint(std::uint32_t value, K continuation) {
        begin_message();
        append_word(output_buffer_, value);
        start_send(std::move(continuation));
    }

    // Sends a request frame [command][length][payload] of an archive text.
    template <class K>
    void write_command_frame(std::uint32_t command, std::string_view text, K continuation) {
        begin_message();
        try {
            append_request_frame(output_buffer_, command, text);
        } catch (const Frame_error& e) {
            return fail_later(transport_failure::write, e.what());
        }
        start_send(std::move(continuation));
    }

    // Sends a reply frame [length][payload] of an archive text.
    template <class K>
    void write_frame(std::string_view text, K continuation) {
        begin_message();
        try {
            append_reply_frame(output_buffer_, text);
        } catch (const Frame_error& e) {
            return fail_later(transport_failure::write, e.what());
        }
        start_send(std::move(continuation));
    }

    // Sends a record as one request; an archive error propagates to the caller.
    template <class R, class K>
    void write_objects(std::uint32_t command, const R& record, K continuation) {
        write_command_frame(command, to_message_text(record), std::move(continuation));
    }

    // Sends a record as one reply; an archive error propagates to the caller.
    template <class R, class K>
    void write_objects(const R& record, K continuation) {
        write_frame(to_message_text(record), std::move(continuation));
    }

    // Reads one bare word and hands it to handler(std::uint32_t).
    template <class H>
    void read_uint(H handler) {
        reading_ = true;
        boost::asio::async_read(*stream_, boost::asio::buffer(word_),
                                [self = this->shared_from_this(), s = stream_, h = std::move(handler)](
                                    const boost::system::error_code& error, std::size_t) mutable {
                                    Connection& c = *self;
                                    if (s != c.stream_) return;
                                    c.handle_read_uint(error, std::move(h));
                                });
    }

    // Reads one frame [length][payload] and hands its archive text to handler(std::string); an
    // undecodable payload or a handler that throws is a failed step.
    template <class H>
    void read_frame(H handler) {
        read_payload<std::string>(std::move(handler));
    }

    // Reads one frame and hands its record, read into a default-constructed R, to handler(R). An
    // undecodable payload, a refused record or a handler that throws is a failed step.
    template <class R, class H>
    void read_object(H handler) {
        read_payload<R>(std::move(handler));
    }

    // Reads the records of one archive text into a fresh R and passes it to continuation(R); for
    // R = std::string the text itself is the record. Errors of the archive propagate. Runs on a
    // pool thread, away from the connection, so it touches nothing of it.
    template <class R, class K>
    static void extract_objects(std::string text, K&& continuation) {
        if constexpr (std::is_same_v<R, std::string>) {
            continuation(std::move(text));
        } else {
            R record;
            from_message_text(text, record);
            continuation(std::move(record));
        }
    }

private:
    T& derived() noexcept { return static_cast<T&>(*this); }

    bool close_socket() noexcept {
        auto& socket = stream_->lowest_layer();
        if (!socket.is_open()) return false;
        boost::system::error_code ignored;
        socket.close(ignored);
        return true;
    }

    // Drops the message being decoded, if any: out of the pool's queue, or ended at its next
    // cancel point; its continuation does nothing.
    void cancel_decode() noexcept {
        boost::system::error_code ignored;
        departure_timer_.cancel(ignored);
        if (!decode_) return;
        ++decode_count_;
        const Off_loop_ticket ticket = std::move(decode_);
        ticket->cancel();
    }

    // Watches the socket while decode number `decode` runs: readable means the peer has gone or
    // has sent its next bytes ahead, which the departure check tells apart.
    void watch_departure(std::uint64_t decode) {
        stream_->lowest_layer().async_wait(
            boost::asio::ip::tcp::socket::wait_read,
            [self = this->shared_from_this(), s = stream_, decode](const boost::system::error_code&) {
                Connection& c = *self;
                if (s != c.stream_) return;
                c.check_departure(decode);
            });
    }

    void check_departure(std::uint64_t decode) {
        if (!decode_ || decode != decode_count_) return;
        // Closed by its owner (the server's teardown) without the transport knowing.
        if (!is_open()) return cancel_decode();
        if (peer_departed(stream_->lowest_layer().native_handle()))
            return fail(transport_failure::read_word,
                        boost::system::error_code(boost::asio::error::eof).message());
        // The socket stays readable with those bytes unread: looked at again on a timer.
        departure_timer_.expires_after(departure_poll);
        departure_timer_.async_wait([self = this->shared_from_this(), s = stream_, decode](
                                        const boost::system::error_code& error) {
            Connection& c = *self;
            if (error || s != c.stream_) return;
            c.check_departure(decode);
        });
    }

    // The end of a decode, back on the loop: the watch stops.
    void end_decode() noexcept {
        decode_.reset();
        boost::system::error_code ignored;
        departure_timer_.cancel(ignored);
        stream_->lowest_layer().cancel(ignored);
    }

    // Starts a message. Whatever a failed send left unsent is dropped here, so that it never goes
    // out ahead of the next message, as after a reconnect.
    void begin_message() {
        writing_ = true;
        output_buffer_.clear();
        output_sent_ = 0;
    }

    // Clears the TLS state of an ended session and the ciphertext it left buffered in both
    // directions between the TLS library and the socket.
    bool renew_tls_session() {
        SSL* ssl = stream_->native_handle();
        if (SSL_clear(ssl) != 1) return false;
        BIO* bio = SSL_get_rbio(ssl);
        std::array<char, 4096> stale;
        while (BIO_ctrl_pending(bio) > 0)
            if (BIO_read(bio, stale.data(), static_cast<int>(stale.size())) <= 0) return false;
        (void)BIO_reset(bio);
        return BIO_ctrl_pending(bio) == 0 && BIO_ctrl_wpending(bio) == 0;
    }

    // The failure path of every step: the error line, then the owner's hook.
    void fail(const char* what, std::string_view message) {
        report_transport_error(what, message);
        const bool was_open = close_stream();
        derived().transport_failed(was_open);
    }

    // A failure found while a step is being started runs from the loop like any completion.
    void fail_later(const char* what, std::string message) {
        output_buffer_.clear();
        boost::asio::post(stream_->get_executor(),
                          [self = this->shared_from_this(), s = stream_, what, message = std::move(message)] {
                              Connection& c = *self;
                              if (s != c.stream_) return;
                              c.fail(what, message);
                          });
    }

    // The end of the TLS handshake: the continuation, or the failure path.
    template <class K>
    void handle_handshake(const boost::system::error_code& error, K continuation) {
        if (error) return fail(transport_failure::handshake, error.message());
        continuation();
    }

    // The end of a word's read: the word to the handler, or the failure path.
    template <class H>
    void handle_read_uint(const boost::system::error_code& error, H handler) {
        reading_ = false;
        if (error) return fail(transport_failure::read_word, error.message());
        handler(get_word(word_.data()));
    }

    template <class K>
    void start_send(K continuation) {
        output_sent_ = 0;
        progress_.begin(output_buffer_.size(), std::chrono::steady_clock::now());
        write_piece(std::move(continuation));
    }

    template <class K>
    void write_piece(K continuation) {
        const std::size_t size = std::min(output_buffer_.size() - output_sent_, max_write_piece);
        boost::asio::async_write(
            *stream_, boost::asio::buffer(output_buffer_.data() + output_sent_, size),
            boost::asio::transfer_at_least(1),
            [self = this->shared_from_this(), s = stream_, k = std::move(continuation)](
                const boost::system::error_code& error, std::size_t bytes) mutable {
                Connection& c = *self;
                if (s != c.stream_) return;
                c.handle_write(error, bytes, std::move(k));
            });
    }

    template <class K>
    void handle_write(const boost::system::error_code& error, std::size_t bytes, K continuation) {
        if (error) return fail(transport_failure::write, error.message());
        output_sent_ += bytes;
        const bool done = output_sent_ == output_buffer_.size();
        if (progress_.piece_written(bytes, done, std::chrono::steady_clock::now()) && log_ != nullptr)
            kx::Log_statement(*log_) << progress_.line() << std::endl;
        if (!done) return write_piece(std::move(continuation));
        release(output_buffer_);
        output_sent_ = 0;
        writing_ = false;
        continuation();
    }

    // Reads [length][payload]; the payload is then inflated and its records R read on a pool
    // thread, and handler(R) runs back on the loop. Any exception of decoding or of the handler
    // is the extraction failure.
    template <class R, class H>
    void read_payload(H handler) {
        reading_ = true;
        boost::asio::async_read(*stream_, boost::asio::buffer(frame_length_),
                                [self = this->shared_from_this(), s = stream_, h = std::move(handler)](
                                    const boost::system::error_code& error, std::size_t) mutable {
                                    Connection& c = *self;
                                    if (s != c.stream_) return;
                                    c.template handle_read_size<R>(error, std::move(h));
                                });
    }

    template <class R, class H>
    void handle_read_size(const boost::system::error_code& error, H handler) {
        if (error) return fail(transport_failure::read_size, error.message());
        const std::uint32_t length = get_word(frame_length_.data());
        if (!frame_length_allowed(length, max_frame_bytes_))
            return fail(transport_failure::read_size, "frame length " + std::to_string(length) +
                                                          " is above the limit of " +
                                                          std::to_string(max_frame_bytes_) + " bytes");
        // The buffer grows with the bytes that arrive, never ahead of them to the announced length.
        expected_length_ = length;
        receive_parts_.clear();
        read_payload_part<R>(std::move(handler));
    }

    template <class R, class H>
    void read_payload_part(H handler) {
        const std::size_t received = receive_parts_.size();
        if (received == expected_length_) return handle_read_buffer<R>(boost::system::error_code(), std::move(handler));
        const std::size_t part = next_payload_part(received, expected_length_);
        unsigned char* room = nullptr;
        try {
            room = receive_parts_.add_part(part);
        } catch (const std::bad_alloc&) {
            return fail(transport_failure::read_size,
                        "no memory for a frame of " + std::to_string(expected_length_) + " bytes");
        }
        boost::asio::async_read(*stream_, boost::asio::buffer(room, part),
                                [self = this->shared_from_this(), s = stream_, h = std::move(handler)](
                                    const boost::system::error_code& error, std::size_t) mutable {
                                    Connection& c = *self;
                                    if (s != c.stream_) return;
                                    if (error) return c.template handle_read_buffer<R>(error, std::move(h));
                                    c.template read_payload_part<R>(std::move(h));
                                });
    }

    template <class R, class H>
    void handle_read_buffer(const boost::system::error_code& error, H handler) {
        reading_ = false;
        if (error) {
            receive_parts_.clear();
            return fail(transport_failure::read_payload, error.message());
        }
        Payload_parts payload = std::move(receive_parts_);
        // The lane goes by the larger of the payload and the text it announces.
        std::size_t message_bytes = payload.size();
        if (payload.part_count() > 0 && payload.size() >= 4)
            message_bytes = std::max<std::size_t>(message_bytes, get_word(payload.first_part()));
        // Inflating and reading a large message takes seconds: it runs on a pool thread, and the
        // next command is read only from the handler's reply, so the order of replies stays.
        const std::uint64_t decode = ++decode_count_;
        decode_ = run_off_loop(stream_->get_executor(), message_bytes,
                               [self = this->shared_from_this(), s = stream_, decode, payload = std::move(payload),
                                limit = max_frame_bytes_, h = std::move(handler)]() mutable {
            std::optional<R> record;
            std::string failure;
            try {
                std::vector<Byte_span> parts;
                parts.reserve(payload.part_count());
                payload.for_each_part([&parts](const unsigned char* data, std::size_t size) {
                    parts.push_back(Byte_span{data, size});
                });
                std::string text = uncompress_payload(parts.data(), parts.size(), limit);
                // A small payload is kept while it is read: a job too heavy for the small lane
                // starts again from it on the large one.
                if (payload.size() > small_message_bytes) payload.clear();
                extract_objects<R>(std::move(text), [&record](R r) { record.emplace(std::move(r)); });
            } catch (const kx::Work_too_heavy&) {
                throw;
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "unknown exception";
            }
            payload.clear();
            return [self = std::move(self), s = std::move(s), decode, record = std::move(record),
                    failure = std::move(failure), h = std::move(h)]() mutable {
                Connection& c = *self;
                // Renewed, closed or left by its peer meanwhile: the message is dropped unseen.
                if (s != c.stream_ || decode != c.decode_count_ || !c.decode_) return;
                c.end_decode();
                if (!c.is_open())
                    return c.fail(transport_failure::read_payload,
                                  boost::system::error_code(boost::asio::error::operation_aborted).message());
                if (!record) return c.fail(transport_failure::extract, failure);
                try {
                    h(std::move(*record));
                } catch (const std::exception& e) {
                    c.fail(transport_failure::extract, e.what());
                }
            };
        });
        watch_departure(decode);
    }

    static void release(std::vector<unsigned char>& buffer) {
        if (buffer.capacity() > retained_buffer_bytes)
            std::vector<unsigned char>().swap(buffer);
        else
            buffer.clear();
    }

    boost::asio::ssl::context* tls_;
    boost::asio::io_context* loop_;
    // Shared with the handlers of the steps started on it, which outlive a renewal.
    std::shared_ptr<Tls_stream> stream_;
    Off_loop_ticket decode_;          // the received message being decoded off the loop
    std::uint64_t decode_count_ = 0;  // counts decodes started and cancelled, so stale steps do nothing
    boost::asio::steady_timer departure_timer_;
    std::array<unsigned char, 4> word_{};
    std::array<unsigned char, 4> frame_length_{};
    Payload_parts receive_parts_;     // the payload being received, in the parts it was read into
    std::size_t expected_length_ = 0;  // the announced length of the payload being received
    std::vector<unsigned char> output_buffer_;
    std::size_t output_sent_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    Send_progress progress_;
    std::ostream* log_;
    std::uint32_t max_frame_bytes_ = default_max_frame_bytes;
};

}  // namespace net
