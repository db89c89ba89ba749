// Framed messages over loopback TLS: compression and decompression alone, the whole way from one
// connection's archive text to the other's (both ends on this thread), and small request and
// reply round trips. Sizes are of the archive text.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "network/frame_codec.hpp"
#include "tests/network/loopback_tls.hpp"
#include "tests/network/probe_connection.hpp"

namespace {

using kx_test::Probe;

// An archive-like text: number tokens as progress records hold them, and base64 lines of the raw
// doubles of a smooth, noisy series as data sets hold them. Fixed seed.
std::string archive_like_text(std::size_t size) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = "22 serialization::archive 9 0 0 ";
    // A fixed seed, so every run builds the same text for a given size.
    std::uint64_t state = 0x1330E;
    auto next = [&state] {
        state = (state * 0x5DEECE66Dull + 11) & ((1ull << 48) - 1);
        // The state keeps 48 bits; shifting right by 17 leaves 31 bits, and dividing by 2^31 gives
        // a value in [0, 1).
        return static_cast<double>(state >> 17) / 2147483648.0;
    };
    char token[64];
    // Whole rows are appended until the text reaches the size, and the trim below then cuts it to
    // exactly that size, possibly in the middle of a token.
    for (long row = 0; text.size() < size; ++row) {
        // Tokens of a front item: integers and 17-digit doubles.
        for (int k = 0; k < 6; ++k) {
            // "%.17g" prints enough digits to read the double back exactly; row 0, k 0 gives " 0 "
            // followed by a value between 0 and 0.001.
            std::snprintf(token, sizeof token, " %d %.17g", k, std::sin(row * 0.01 + k) + 1e-3 * next());
            text += token;
        }
        text += '\n';
        // A base64 line of 54 raw bytes: 6.75 doubles.
        unsigned char raw[54];
        // Six groups of nine bytes, at k = 0, 9, …, 45: eight bytes of a double, then one noise
        // byte.
        for (int k = 0; k < 54; k += 9) {
            double v = std::cos(row * 0.003 + k) * 100 + next();
            std::memcpy(raw + k, &v, 8);
            raw[k + 8] = static_cast<unsigned char>(next() * 256);
        }
        // Each three bytes make 24 bits and four characters (shifts 18, 12, 6, 0); 54 bytes give
        // 72 characters with no padding.
        for (int k = 0; k < 54; k += 3) {
            const unsigned bits = raw[k] << 16 | raw[k + 1] << 8 | raw[k + 2];
            for (int s = 18; s >= 0; s -= 6) text += alphabet[(bits >> s) & 63];
        }
        text += '\n';
    }
    text.resize(size);
    return text;
}

void sizes(benchmark::internal::Benchmark* b) {
    // Sizes of 1 KiB, 1 MiB and 100 MiB, timed by wall clock, so time spent waiting in the loop
    // counts.
    b->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_compress_frame(benchmark::State& state) {
    const std::string text = archive_like_text(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> frame;
    for (auto _ : state) {
        // The frame is appended to, so without the clear it would grow on every iteration and skew
        // the ratio.
        frame.clear();
        net::append_request_frame(frame, 300, text);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    // Text size over the whole frame size, the frame's own bytes included.
    state.counters["ratio"] = static_cast<double>(text.size()) / static_cast<double>(frame.size());
}
BENCHMARK(BM_compress_frame)->Apply(sizes);

void BM_uncompress_payload(benchmark::State& state) {
    const std::string text = archive_like_text(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> frame;
    // The frame is built once, so the loop times decompression alone.
    net::append_reply_frame(frame, text);
    for (auto _ : state) {
        // The bytes after the frame's first four are passed on, with default_max_frame_bytes as
        // the limit given.
        std::string back = net::uncompress_payload(frame.data() + 4, frame.size() - 4, net::default_max_frame_bytes);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_uncompress_payload)->Apply(sizes);

// A connected pair on one loop, made once for all benchmarks.
struct Loopback {
    // Members are initialised in declaration order: the acceptor needs the loop, the TLS contexts
    // need the certificate, and the probes need both, so reordering these lines breaks
    // construction.
    kx_test::Test_certificate cert;
    boost::asio::io_context loop;
    boost::asio::ip::tcp::acceptor acceptor = kx_test::loopback_acceptor(loop);
    boost::asio::ssl::context server_tls = kx_test::server_context(cert);
    boost::asio::ssl::context client_tls = kx_test::client_context(cert);
    std::shared_ptr<Probe> server = std::make_shared<Probe>(server_tls, nullptr, loop);
    std::shared_ptr<Probe> client = std::make_shared<Probe>(client_tls, nullptr, loop);

    Loopback() {
        bool server_ready = false, client_ready = false;
        kx_test::start_loopback_pair(acceptor, server, client, [&] { server_ready = true; },
                                     [&] { client_ready = true; });
        // Runs the loop until both ends have reported ready.
        run([&] { return server_ready && client_ready; });
    }
    template <class Done>
    void run(Done done) {
        // Throws if the condition does not hold within 60 seconds, or if either probe has counted
        // a failure.
        if (!kx_test::run_until(loop, done, std::chrono::seconds(60))) throw std::runtime_error("loopback stalled");
        if (server->failures + client->failures != 0) throw std::runtime_error("loopback failed");
    }
};

Loopback& loopback() {
    // Made on first use and shared by both loopback benchmarks, so the connection set-up is paid
    // once.
    static Loopback pair;
    return pair;
}

void BM_frame_end_to_end(benchmark::State& state) {
    Loopback& pair = loopback();
    const std::string text = archive_like_text(static_cast<std::size_t>(state.range(0)));
    std::size_t received = 0;
    for (auto _ : state) {
        // Reset so that the run below waits for this iteration's frame.
        received = 0;
        pair.client->write_command_frame(300, text, [] {});
        pair.server->read_uint(
            [&](std::uint32_t) { pair.server->read_frame([&](std::string t) { received = t.size(); }); });
        // Also waits until the client has finished writing, so the next iteration's write does not
        // overlap this one.
        pair.run([&] { return received != 0 && !pair.client->is_writing(); });
    }
    // Only the last iteration's received size is compared with the text.
    if (received != text.size()) state.SkipWithError("text lost");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_frame_end_to_end)->Apply(sizes);

void BM_small_round_trip(benchmark::State& state) {
    Loopback& pair = loopback();
    const std::string request = "22 serialization::archive 9 14 x0 * 2.5 + x1 12";
    const std::string reply = "22 serialization::archive 9 0 0 0 27 Resumed search successfully";
    bool answered = false;
    for (auto _ : state) {
        answered = false;
        pair.client->write_command_frame(301, request, [&] {
            // The client reads the reply only once its request has been written.
            pair.client->read_frame([&](std::string) { answered = true; });
        });
        pair.server->read_uint([&](std::uint32_t) {
            pair.server->read_frame([&](std::string) { pair.server->write_frame(reply, [] {}); });
        });
        // Done when the client has the reply and the server's write has finished.
        pair.run([&] { return answered && !pair.server->is_writing(); });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_small_round_trip)->UseRealTime();

}  // namespace
