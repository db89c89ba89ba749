// A search's set-up and teardown: installing settings and islands, starting the linear-fitting
// worker, and stopping and joining every thread before anything they use is destroyed.

#include "search/session/search_session.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "math/model/clock_seed.hpp"
#include "search/core_count.hpp"
#include "search/settings.hpp"
#include "search/session/thread_joiner.hpp"

namespace evo {

namespace {

void say(const Log_sink& log, const std::string& line) {
    if (log) log(line);
}

Coevolution_system make_prototype(const Island_prototype& p) {
    Trainer_population trainers;
    trainers.target = p.trainer_target;
    return Coevolution_system(
        Solution_population(p.solution_target, p.solution_mutation_rate, p.solution_crossover),
        Predictor_population(p.predictor_target, p.predictor_mutation_rate, p.predictor_crossover),
        std::move(trainers));
}

}  // namespace

Search_session::Search_session(Log_sink sink) : log(std::move(sink)) { math::seed_from_clock(generator); }

Search_session::~Search_session() { stop(); }

void Search_session::set_data(Settings_ptr new_settings) {
    if (!new_settings) throw std::invalid_argument("a search needs settings");
    const std::string refusal = validate_client_sizes(*new_settings);
    if (!refusal.empty()) throw std::invalid_argument(refusal);

    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The island workers read the islands and the settings: neither may change under them.
    stop();
    settings = std::move(new_settings);

    Coevolution_system prototype = make_prototype(island_prototype);
    prototype.solutions.front_queue = &front_queue;
    prototype.solutions.migration_queue = &migration_queue;
    const int count = effective_core_count();
    linear_fitting = Linear_fitting_population();
    islands.clear();
    if (count < 0) throw std::length_error("island count " + std::to_string(count) + " is negative");
    islands.assign(static_cast<std::size_t>(count), prototype);
    for (int i = 0; i < count; ++i) islands[static_cast<std::size_t>(i)].index = i;
}

bool Search_session::start_linear_fitting(int offset, int stride, int seconds) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    linear_fitting.stop.store(true);
    if (linear_fitting_thread.joinable()) linear_fitting_thread.join();
    if (offset < 0 || offset >= stride) {
        say(log, "Linear fitting not started: offset " + std::to_string(offset) + " and stride " +
                     std::to_string(stride) + " break 0 <= offset < stride");
        return false;
    }
    if (!settings) {
        say(log, "Linear fitting not started: no settings");
        return false;
    }
    // Cleared before the thread exists, so a stop given right after this returns is never lost.
    linear_fitting.stop.store(false);
    linear_fitting.running.store(true);
    try {
        linear_fitting_thread = std::thread([this, s = settings, offset, stride, seconds, sink = log] {
            linear_fitting.thread_body(s, offset, stride, seconds, sink);
        });
    } catch (...) {
        linear_fitting.running.store(false);
        throw;
    }
    return true;
}

void Search_session::start(Start_mode mode, int offset, int stride) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The islands mean nothing without settings, and the workers would read through a null one.
    if (!settings) throw std::logic_error("a search cannot start before its settings are installed");
    stop();
    if (mode == Start_mode::rebuild) reset();
    const std::size_t n = islands.size();
    running = true;
    threads.clear();
    threads.reserve(n);
    // Every seed is drawn before any worker starts, so the seeds follow island order.
    for (std::size_t i = 0; i < n; ++i) threads.push_back(std::make_shared<Island_worker>(generator.next()));
    for (std::size_t i = 0; i < n; ++i) threads[i]->start(islands[i], *settings, log);
    if (offset < stride) start_linear_fitting(offset, stride, linear_fitting_seconds);
}

void Search_session::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    stop();
    if (settings) settings->evaluations = 0;
    linear_fitting = Linear_fitting_population();
    for (Coevolution_system& island : islands) island.clear();
    front_queue.clear();
    migration_queue.clear();
    progress = Search_progress();
}

void Search_session::signal_stop() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    linear_fitting.stop.store(true);
    for (const auto& worker : threads) worker->signal_stop();
    running = false;
}

void Search_session::stop() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    signal_stop();
    // Joined whatever the running flags say: a thread that has just been created may not have
    // set its flag yet.
    if (linear_fitting_thread.joinable()) linear_fitting_thread.join();
    for (const auto& worker : threads) {
        worker->signal_stop();
        worker->join();
    }
    threads.clear();
    running = false;
    // Threads a joiner still waits for may step the islands and the linear-fitting worker that
    // the caller is about to change.
    std::unique_lock<std::mutex> ending(ending_mutex_);
    ending_done_.wait(ending, [this] { return ending_batches_ == 0; });
}

namespace {

// The threads of one stop_then, joined together by one joiner.
struct Stopping_threads {
    std::thread linear_fitting;
    std::vector<std::shared_ptr<Search_session::Island_worker>> workers;
};

}  // namespace

void Search_session::stop_then(std::function<void()> when_ended) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    signal_stop();
    auto batch = std::make_shared<Stopping_threads>();
    batch->linear_fitting = std::move(linear_fitting_thread);
    batch->workers.swap(threads);
    running = false;
    {
        std::lock_guard<std::mutex> ending(ending_mutex_);
        ++ending_batches_;
        if (when_ended) when_ended_.push_back(std::move(when_ended));
    }
    run_joiner([self = shared_from_this(), batch]() mutable {
        if (batch->linear_fitting.joinable()) batch->linear_fitting.join();
        for (const auto& worker : batch->workers) worker->join();
        batch.reset();
        self->end_batch();
        // The session may end here, on the joiner, once its last other owner is gone.
        self.reset();
    });
}

void Search_session::end_batch() {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> ending(ending_mutex_);
        if (--ending_batches_ == 0) ready.swap(when_ended_);
        ending_done_.notify_all();
    }
    for (auto& report : ready) {
        try {
            report();
        } catch (const std::exception& e) {
            say(log, std::string("Stop report failed: ") + e.what());
        } catch (...) {
            say(log, "Stop report failed: unknown exception");
        }
    }
}

bool Search_session::is_ending() {
    std::lock_guard<std::mutex> ending(ending_mutex_);
    return ending_batches_ > 0;
}

bool Search_session::is_active() {
    if (running || linear_fitting.running.load()) return true;
    for (const auto& worker : threads)
        if (worker->is_running()) return true;
    return false;
}

bool Search_session::has_threads() const { return !threads.empty() || linear_fitting_thread.joinable(); }

}  // namespace evo
