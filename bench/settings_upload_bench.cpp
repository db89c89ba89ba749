// A settings upload of 1,000,000 rows by 10 columns (nine inputs and the target) to a whole server
// over a TLS port, from the client's send of the ready frame to the success reply, and its parts.
// The upload reports `transfer_s`, until the client's last byte is written, and `blocked_s`, the
// rest, during which the network thread decodes the frame and prepares the data. The parts time
// the server's own steps on the same frame: decompression, reading and checking the archive with
// the data preparation, and the data preparation alone; extraction is the difference of the last
// two.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/bench_settings.hpp"
#include "tests/server/tls/framed_client.hpp"

namespace {

namespace id = net::command_id;
using Clock = std::chrono::steady_clock;

constexpr int upload_rows = 1'000'000;
constexpr int upload_inputs = 9;

// The client's settings: the shared fixture's data as raw data, as a client sends them.
const evo::Settings& upload_settings() {
    static const evo::Settings s = [] {
        evo::Settings out = bench::one_equation_settings_value(upload_rows, upload_inputs);
        out.raw_data = out.working_data;
        out.training_data = out.validation_data = out.working_data = math::Data_set();
        out.variable_options.resize(upload_inputs + 1);
        return out;
    }();
    return s;
}

const std::string& upload_text() {
    static const std::string text = net::to_message_text(upload_settings());
    return text;
}

// The request frame as it goes on the wire.
const kx_test::Bytes& upload_frame() {
    static const kx_test::Bytes frame = [] {
        kx_test::Bytes out;
        net::append_request_frame(out, id::settings, upload_text());
        return out;
    }();
    return frame;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_settings_upload(benchmark::State& state) {
    const kx_test::Bytes& frame = upload_frame();
    kx_test::Framed_server_fixture server;
    auto client = kx_test::Framed_client::greeted(server.port(), server.cert);
    double transfer = 0.0, blocked = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        client->send(frame);
        const auto sent = Clock::now();
        const auto reply = client->receive_reply<net::Error_code>();
        const auto answered = Clock::now();
        if (reply.error) state.SkipWithError(reply.message.c_str());
        transfer += seconds(sent - start);
        blocked += seconds(answered - sent);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["transfer_s"] = transfer / n;
    state.counters["blocked_s"] = blocked / n;
    state.counters["frame_MB"] = static_cast<double>(frame.size()) / 1e6;
    state.counters["text_MB"] = static_cast<double>(upload_text().size()) / 1e6;
}
BENCHMARK(BM_settings_upload)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// The frame's payload back to the archive text, as the network thread does first.
void BM_decompression(benchmark::State& state) {
    const kx_test::Bytes& frame = upload_frame();
    // The payload follows the command id and the payload length.
    const unsigned char* payload = frame.data() + 8;
    const std::size_t size = frame.size() - 8;
    for (auto _ : state) benchmark::DoNotOptimize(net::uncompress_payload(payload, size, net::default_max_frame_bytes));
}
BENCHMARK(BM_decompression)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// Reading the text into a settings record, checking it and preparing its data.
void BM_extraction_and_preparation(benchmark::State& state) {
    const std::string& text = upload_text();
    for (auto _ : state) {
        evo::Settings read;
        net::from_message_text(text, read);
        benchmark::DoNotOptimize(read.training_data.series.data());
    }
}
BENCHMARK(BM_extraction_and_preparation)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// The data preparation alone, on a copy of the client's record.
void BM_preparation(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        evo::Settings copy = upload_settings();
        state.ResumeTiming();
        copy.prepare_data(evo::Cleaning::run);
        benchmark::DoNotOptimize(copy.training_data.series.data());
    }
}
BENCHMARK(BM_preparation)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace
