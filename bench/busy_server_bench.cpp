// A whole server over TLS under heavy clients. Poll latency: another client's progress poll
// (command 401) round trip, median and 99th percentile, while one client's 1,000,000 x 10
// settings upload, or a frame that inflates to 512 MiB, is decoded. Stop latency: a stop (203)
// to its reply with 8 islands over 10^5 rows at a given predictor_samples; 1,000,000 needs island
// steps that see the stop request inside the duplicate-row redraw.
//
//   bench_busy_server_bench --benchmark_filter='poll|stop_latency/8000'

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_settings.hpp"
#include "search/core_count.hpp"
#include "tests/server/tls/framed_client.hpp"
#include "tests/server/tls/heavy_frames.hpp"

namespace {

namespace id = net::command_id;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

evo::Settings raw_settings(int rows, int inputs) {
    evo::Settings out = bench::one_equation_settings_value(rows, inputs);
    out.raw_data = out.working_data;
    out.training_data = out.validation_data = out.working_data = math::Data_set();
    out.variable_options.resize(static_cast<std::size_t>(inputs) + 1);
    return out;
}

const kx_test::Bytes& upload_frame() {
    static const kx_test::Bytes frame = [] {
        kx_test::Bytes out;
        net::append_request_frame(out, id::settings, net::to_message_text(raw_settings(1'000'000, 9)));
        return out;
    }();
    return frame;
}

const kx_test::Bytes& bomb() {
    static const kx_test::Bytes frame = kx_test::bomb_frame(id::settings, 512u << 20);
    return frame;
}

// Polls progress on a client of its own until stopped, noting every round trip.
class Poll_recorder {
public:
    Poll_recorder(std::uint16_t port, const kx_test::Test_certificate& cert)
        : client_(kx_test::Framed_client::greeted(port, cert)), thread_([this] {
              while (!stop_) {
                  const auto start = Clock::now();
                  client_->command<evo::Search_progress>(id::progress);
                  const double ms = milliseconds(Clock::now() - start);
                  if (recording_) trips_.push_back(ms);
              }
          }) {}
    ~Poll_recorder() { stop(); }
    void record(bool on) { recording_ = on; }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The round trips recorded, sorted; only once stopped.
    std::vector<double> sorted() {
        std::sort(trips_.begin(), trips_.end());
        return trips_;
    }

private:
    std::unique_ptr<kx_test::Framed_client> client_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> recording_{false};
    std::vector<double> trips_;
    std::thread thread_;
};

double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0.0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

// One heavy frame per iteration from its own client; its reply (or the close) ends the iteration.
void poll_while(benchmark::State& state, const kx_test::Bytes& frame) {
    kx_test::Framed_server_fixture server;
    Poll_recorder polls(server.port(), server.cert);
    for (auto _ : state) {
        auto client = kx_test::Framed_client::greeted(server.port(), server.cert);
        polls.record(true);
        client->send(frame);
        try {
            client->receive_reply<net::Error_code>();
        } catch (const std::exception&) {
            // The bomb ends its own connection.
        }
        polls.record(false);
    }
    polls.stop();
    const std::vector<double> trips = polls.sorted();
    state.counters["polls"] = static_cast<double>(trips.size());
    state.counters["p50_ms"] = quantile(trips, 0.5);
    state.counters["p99_ms"] = quantile(trips, 0.99);
    state.counters["max_ms"] = trips.empty() ? 0.0 : trips.back();
}

void BM_poll_during_upload(benchmark::State& state) { poll_while(state, upload_frame()); }
BENCHMARK(BM_poll_during_upload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_poll_during_bomb(benchmark::State& state) { poll_while(state, bomb()); }
BENCHMARK(BM_poll_during_bomb)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_stop_latency(benchmark::State& state) {
    kx_test::Framed_server_fixture server;
    evo::cores_override = 8;
    evo::Settings settings = raw_settings(100'000, 1);
    settings.predictor_samples = static_cast<std::int32_t>(state.range(0));
    settings.island_count = 8;
    auto client = kx_test::Framed_client::greeted(server.port(), server.cert);
    if (client->request(id::settings, settings).error) state.SkipWithError("settings refused");
    for (auto _ : state) {
        state.PauseTiming();
        client->request(id::start_search, net::Search_start{});
        // Into the steps, predictor variation included.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.ResumeTiming();
        client->command(id::stop);
    }
    client.reset();
    evo::cores_override = 2;
}
BENCHMARK(BM_stop_latency)->Arg(8000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
