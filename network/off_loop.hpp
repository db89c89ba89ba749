#pragma once
// Work kept off the event loop: a small pool of threads that runs a job (inflating, reading or
// preparing a received message, reading a file) and posts the job's continuation back to the loop
// the job came from, so that other clients are answered meanwhile.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <utility>

#include "search/session/thread_joiner.hpp"

namespace net {

// Threads of the pool: enough that one large message does not hold up another, few enough that
// the messages decoded at once bound the memory they take.
constexpr unsigned off_loop_threads = 2;

// The process-wide pool, created on first use and joined at exit.
boost::asio::thread_pool& off_loop_pool();

// Runs job() on the pool; job returns the continuation, which runs on executor's loop. The loop
// counts as busy until then. job must not throw, and must move everything it holds that belongs
// to the loop (a connection above all) into the continuation, so that nothing of the loop is
// released on a pool thread.
template <class Executor, class Job>
void run_off_loop(const Executor& executor, Job job) {
    // The guard travels with the continuation and is released on the loop: released on a pool
    // thread, it could touch a loop that has meanwhile run out of work and been destroyed.
    boost::asio::post(off_loop_pool(), [executor, guard = boost::asio::make_work_guard(executor),
                                        job = std::move(job)]() mutable {
        boost::asio::post(executor, [guard = std::move(guard), then = job()]() mutable { then(); });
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
