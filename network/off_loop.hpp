#pragma once
// Work kept off the event loop: a pool of threads that runs a job (inflating, reading or
// preparing a received message, reading a file) and posts the job's continuation back to the loop
// the job came from, so that other clients are answered meanwhile. The pool has two lanes, one for
// jobs over small messages and one for large ones, so that an ordinary message never waits
// behind another client's large one; each lane serves its queue in order, and since a connection
// queues its next job only after the last one's reply, that order is fair between connections.
// A job can be cancelled: taken out of its queue before it starts, or ended at its next cancel
// point (see math/cancel_point.hpp) while it runs. A job on the small lane that finds its work
// too heavy for it (kx::heavy_work_ahead) is queued again, whole, on the large lane.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "search/session/thread_joiner.hpp"

namespace net {

// The two lanes of the pool.
enum class Off_loop_lane { small, large };

// Messages up to this many bytes, as announced before they are decoded, take the small lane.
constexpr std::size_t small_message_bytes = std::size_t{1} << 20;

// The lane of a job over a message of this many bytes.
constexpr Off_loop_lane lane_for(std::size_t message_bytes) noexcept {
    return message_bytes <= small_message_bytes ? Off_loop_lane::small : Off_loop_lane::large;
}

// Memory released at once above this many bytes goes back to the system (trim_memory_later);
// below it, a walk over the heap would cost more than it gives back.
constexpr std::size_t trimmed_release_bytes = small_message_bytes / 4;

// Threads of each lane: enough that one large message does not hold up another, few enough that
// the large messages decoded at once bound the memory they take.
constexpr unsigned off_loop_threads = 2;

class Off_loop_pool;

// One job handed to the pool, as its submitter holds it to cancel it.
class Off_loop_job {
public:
    // Cancels the job: a queued one is taken out of its queue and dropped here (and, from the
    // large lane, its memory given back), a running one ends at its next cancel point. Returns whether the job had not started, so that nothing
    // of it runs any more. Safe to call more than once and from any thread.
    bool cancel() noexcept;
    // Whether cancel has been called, or the pool stopped before or while the job ran.
    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
    // The lane the job is queued or runs on: a job may move from the small lane to the large one.
    Off_loop_lane lane() const noexcept { return lane_.load(std::memory_order_acquire); }

private:
    friend class Off_loop_pool;
    std::atomic<bool> cancelled_{false};
    std::atomic<Off_loop_lane> lane_{Off_loop_lane::small};
    Off_loop_pool* pool_ = nullptr;
};

using Off_loop_ticket = std::shared_ptr<Off_loop_job>;

class Off_loop_pool {
public:
    // Starts threads_per_lane threads in each lane.
    explicit Off_loop_pool(unsigned threads_per_lane = off_loop_threads);
    Off_loop_pool(const Off_loop_pool&) = delete;
    Off_loop_pool& operator=(const Off_loop_pool&) = delete;
    // Stops the pool, as stop() does.
    ~Off_loop_pool();

    // Queues task on the lane and returns its ticket. Once the pool has stopped, the task is
    // dropped here and the ticket comes back cancelled.
    Off_loop_ticket post(Off_loop_lane lane, std::function<void()> task);
    // Stops for good: cancels every job, drops the queued ones on the calling thread, and waits
    // up to limit for the running ones to reach a cancel point and every thread to end; true
    // when all have ended. After false, a job is still running: a later stop (or the
    // destructor) waits for it again.
    bool stop(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Has the allocator give the memory freed since back to the system, soon and off the loop;
    // one request waits at a time.
    void trim_memory_later();

private:
    friend class Off_loop_job;
    struct Entry {
        Off_loop_ticket ticket;
        std::function<void()> task;
    };
    struct Lane {
        std::deque<Entry> queue;
        std::condition_variable wake;
        std::vector<std::thread> threads;
    };

    void serve(Lane& lane);
    // Runs one job of the lane with the calling thread's flags set; whether the job found its
    // work too heavy for the small lane.
    bool run(Entry& entry, bool small);
    // Takes a queued job's entry out of its queue; empty if it is not queued.
    std::function<void()> withdraw(const Off_loop_job* job);

    std::mutex mutex_;
    std::condition_variable ended_;
    bool stopping_ = false;
    bool trim_queued_ = false;
    unsigned running_threads_ = 0;
    std::array<Lane, 2> lanes_;
    std::vector<Off_loop_job*> running_jobs_;
};

// The process-wide pool, created on first use; the program stops it on its way out, before any
// object a job uses is destroyed.
Off_loop_pool& off_loop_pool();

// Runs job() on the pool's lane for a message of message_bytes; job returns the continuation,
// which runs on executor's loop, also after a cancellation of a job that had started (so that
// what the job held is released there). The loop counts as busy until then. job must not throw,
// and must move everything it holds that belongs to the loop (a connection above all) into the
// continuation, so that nothing of the loop is released on a pool thread. A job dropped before
// it started is released where it was dropped.
template <class Executor, class Job>
Off_loop_ticket run_off_loop(const Executor& executor, std::size_t message_bytes, Job job) {
    // The guard travels with the continuation and is released on the loop: released on a pool
    // thread, it could touch a loop that has meanwhile run out of work and been destroyed.
    auto held = std::make_shared<Job>(std::move(job));
    auto guard = std::make_shared<boost::asio::executor_work_guard<Executor>>(boost::asio::make_work_guard(executor));
    return off_loop_pool().post(lane_for(message_bytes), [executor, guard, held]() mutable {
        auto then = (*held)();
        boost::asio::post(executor, [guard = std::move(guard), then = std::move(then)]() mutable { then(); });
    });
}

// As run_off_loop, for a job that may wait on a search worker (for its island to be between two
// steps) rather than compute: it runs on a thread of its own, counted as the joiners are, so that
// the pool's threads stay free for the messages of other clients.
template <class Executor, class Job>
void run_waiting_off_loop(const Executor& executor, Job job) {
    auto held = std::make_shared<Job>(std::move(job));
    evo::run_joiner([executor, guard = std::make_shared<boost::asio::executor_work_guard<Executor>>(
                                   boost::asio::make_work_guard(executor)),
                     held]() mutable {
        auto then = (*held)();
        held.reset();
        boost::asio::post(executor, [guard = std::move(guard), then = std::move(then)]() mutable { then(); });
    });
}

}  // namespace net
