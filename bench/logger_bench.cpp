// Log lines per second through loggers nested three deep into a stream that discards everything.

#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>

#include "network/log_statement.hpp"
#include "network/logger.hpp"

namespace {

// Accepts and drops every character; overflow returns c rather than eof, and xsputn reports all n
// written, so the stream never enters a failed state and every benchmark keeps writing.
class Null_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Members are built in declaration order, so each logger's parent already exists: buffer, then
// sink, then four loggers chained from server down to peer.
struct Nested {
    Null_buffer buffer;
    std::ostream sink{&buffer};
    kx::Logger server{&sink, ""};
    kx::Logger connection{&server, "127.0.0.1:50514"};
    kx::Logger coordinator{&connection, ""};
    kx::Logger peer{&coordinator, "peer-host"};
};

void BM_logger_nested_line(benchmark::State& state) {
    Nested logs;
    long long i = 0;
    // std::endl ends and flushes each line, and ++i keeps every line's text different.
    for (auto _ : state) logs.peer << "Server response: " << "Paused search successfully " << ++i << std::endl;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_logger_nested_line);

void BM_logger_nested_statement(benchmark::State& state) {
    Nested logs;
    long long i = 0;
    for (auto _ : state)
        kx::Log_statement(logs.peer) << "Server response: " << "Paused search successfully " << ++i << std::endl;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_logger_nested_statement);

void BM_logger_direct_line(benchmark::State& state) {
    Nested logs;
    long long i = 0;
    // The baseline: server writes straight to the sink with no parent logger above it.
    for (auto _ : state) logs.server << "Listening on: " << ++i << std::endl;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_logger_direct_line);

}  // namespace
