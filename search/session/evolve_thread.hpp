#pragma once
// The worker of one island: a thread that steps its island until asked to stop. A step that sees
// the stop request part-way is abandoned, so the thread ends within moments of being asked. The
// record is never destroyed while its thread runs: its destructor stops and joins it.

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "math/model/rand48.hpp"
#include "math/model/stop_request.hpp"
#include "search/search_log.hpp"
#include "search/thread_priority.hpp"

namespace evo {

class Settings;

// Whether an island's step takes the worker's stop request.
template <class Island, class = void>
struct steps_with_stop_request : std::false_type {};
template <class Island>
struct steps_with_stop_request<
    Island, std::void_t<decltype(std::declval<Island&>().step(
                std::declval<math::Rand48&>(), std::declval<const Settings&>(), std::declval<const Stop_request*>()))>>
    : std::true_type {};

// The generator is written at every draw: the record takes cache lines of its own, so that no
// other worker's record shares one.
template <class Island>
class alignas(64) Evolve_thread {
public:
    math::Rand48 generator;  // every random choice of the island's steps
    bool stop_flag = false;  // asks the thread to leave between two steps; under mutex
    Stop_request stop_request{false};  // stop_flag as the step's long loops read it, without the mutex
    bool running = false;    // true from start until the thread's loop ends; under mutex
    std::thread thread;      // the worker thread, once started
    std::mutex mutex;        // guards stop_flag and running
    std::mutex step_mutex;   // held by the thread while it steps its island; readers of the island take it

    // A worker whose generator is seeded with seed; no thread yet.
    explicit Evolve_thread(std::uint32_t seed = 1) : generator(seed) {}
    Evolve_thread(const Evolve_thread&) = delete;
    Evolve_thread& operator=(const Evolve_thread&) = delete;
    ~Evolve_thread() {
        signal_stop();
        join();
    }

    // Ends a previous thread, then starts one that steps island with settings until stopped.
    // Both must outlive the thread. A failure to create the thread propagates, running false.
    void start(Island& island, const Settings& settings, Log_sink log = standard_error_log()) {
        signal_stop();
        join();
        std::lock_guard<std::mutex> lock(mutex);
        stop_flag = false;
        stop_request.store(false, std::memory_order_relaxed);
        running = true;
        try {
            thread = std::thread([this, &island, &settings, log = std::move(log)] { run(island, settings, log); });
        } catch (...) {
            running = false;
            throw;
        }
    }

    // The thread's body: steps until the stop flag is found set between two steps, or a step
    // abandons its work on seeing the stop request. Any other exception from a step is logged and
    // ends this worker alone.
    void run(Island& island, const Settings& settings, const Log_sink& log) noexcept {
        try {
            lower_own_thread_priority();
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (stop_flag) break;
                }
                {
                    std::lock_guard<std::mutex> step(step_mutex);
                    if constexpr (steps_with_stop_request<Island>::value)
                        island.step(generator, settings, &stop_request);
                    else
                        island.step(generator, settings);
                }
                std::this_thread::yield();
            }
        } catch (const Work_abandoned&) {
            // Asked to stop in the middle of a step: the island is left fit for a later start.
        } catch (const std::exception& e) {
            say(log, std::string("Island worker failed: ") + e.what());
        } catch (...) {
            say(log, "Island worker failed: unknown exception");
        }
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
    }

    // Asks the thread to leave; a step under way gives up at its next look at the request.
    // Returns at once.
    void signal_stop() {
        std::lock_guard<std::mutex> lock(mutex);
        stop_flag = true;
        stop_request.store(true, std::memory_order_relaxed);
    }

    // Whether the thread's loop still runs.
    bool is_running() {
        std::lock_guard<std::mutex> lock(mutex);
        return running;
    }

    // Waits for the thread to end, when there is one.
    void join() {
        if (thread.joinable()) thread.join();
    }

private:
    static void say(const Log_sink& log, const std::string& line) noexcept {
        try {
            if (log) log(line);
        } catch (...) {
        }
    }
};

}  // namespace evo
