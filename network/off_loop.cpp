#include "network/off_loop.hpp"

// Sanitizers bring allocators of their own, under which the C library's heap is not the one in
// use and must not be walked.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KX_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KX_OWN_ALLOCATOR 1
#endif
#if defined(__GLIBC__) && !defined(KX_OWN_ALLOCATOR)
#define KX_TRIM_HEAP 1
#include <malloc.h>
#endif

#include <algorithm>

#include "archive/archive_streams.hpp"
#include "math/cancel_point.hpp"

namespace net {

namespace {

// The flag of the pool's own tasks, which nothing cancels.
const std::atomic<bool> never_cancelled{false};

// Gives the allocator's free pages back to the system: after a large message the freed memory
// would otherwise stay with the process at its peak.
void trim_memory() noexcept {
#if defined(KX_TRIM_HEAP)
    malloc_trim(0);
#endif
}

}  // namespace

bool Off_loop_job::cancel() noexcept {
    cancelled_.store(true, std::memory_order_release);
    if (pool_ == nullptr) return true;
    std::function<void()> task = pool_->withdraw(this);
    const bool withdrawn = static_cast<bool>(task);
    // Dropped here, outside the pool's lock: what the task holds may take locks of its own.
    task = nullptr;
    // A large message dropped from the queue goes back to the system too.
    if (withdrawn && lane() == Off_loop_lane::large) {
        try {
            pool_->trim_memory_later();
        } catch (...) {
        }
    }
    return withdrawn;
}

Off_loop_pool::Off_loop_pool(unsigned threads_per_lane) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Lane& lane : lanes_)
        for (unsigned k = 0; k < threads_per_lane; ++k) {
            lane.threads.emplace_back([this, &lane] { serve(lane); });
            ++running_threads_;
        }
}

Off_loop_pool::~Off_loop_pool() {
    stop(std::chrono::milliseconds::max());
}

Off_loop_ticket Off_loop_pool::post(Off_loop_lane lane, std::function<void()> task) {
    auto ticket = std::make_shared<Off_loop_job>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            ticket->pool_ = this;
            ticket->lane_.store(lane, std::memory_order_relaxed);
            Lane& chosen = lanes_[static_cast<std::size_t>(lane)];
            chosen.queue.push_back(Entry{ticket, std::move(task)});
            chosen.wake.notify_one();
            return ticket;
        }
    }
    ticket->cancelled_.store(true, std::memory_order_release);
    return ticket;
}

std::function<void()> Off_loop_pool::withdraw(const Off_loop_job* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Lane& lane : lanes_) {
        const auto at = std::find_if(lane.queue.begin(), lane.queue.end(),
                                     [job](const Entry& entry) { return entry.ticket.get() == job; });
        if (at == lane.queue.end()) continue;
        std::function<void()> task = std::move(at->task);
        lane.queue.erase(at);
        return task;
    }
    return {};
}

void Off_loop_pool::trim_memory_later() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || trim_queued_) return;
    trim_queued_ = true;
    // Ahead of the large messages still queued: it takes milliseconds, they take seconds.
    Lane& lane = lanes_[static_cast<std::size_t>(Off_loop_lane::large)];
    lane.queue.push_front(Entry{nullptr, [this] {
                                    {
                                        std::lock_guard<std::mutex> trim_lock(mutex_);
                                        trim_queued_ = false;
                                    }
                                    trim_memory();
                                }});
    lane.wake.notify_one();
}

bool Off_loop_pool::run(Entry& entry, bool small) {
    const kx::Cancel_scope scope(entry.ticket ? entry.ticket->cancelled_ : never_cancelled);
    const kx::Light_work_scope light(small);
    try {
        entry.task();
    } catch (const kx::Work_too_heavy&) {
        return small;
    } catch (...) {
        // A task must not throw; one that does loses only its own continuation.
    }
    return false;
}

void Off_loop_pool::serve(Lane& lane) {
    const bool small = &lane == &lanes_[static_cast<std::size_t>(Off_loop_lane::small)];
    Lane& large_lane = lanes_[static_cast<std::size_t>(Off_loop_lane::large)];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        lane.wake.wait(lock, [&] { return stopping_ || !lane.queue.empty(); });
        if (stopping_) break;
        Entry entry = std::move(lane.queue.front());
        lane.queue.pop_front();
        if (entry.ticket) running_jobs_.push_back(entry.ticket.get());
        lock.unlock();
        if (run(entry, small)) {
            lock.lock();
            if (!stopping_ && !entry.ticket->cancelled()) {
                // Run again from the start where heavy work belongs, behind the large jobs queued.
                running_jobs_.erase(std::find(running_jobs_.begin(), running_jobs_.end(), entry.ticket.get()));
                entry.ticket->lane_.store(Off_loop_lane::large, std::memory_order_release);
                large_lane.queue.push_back(std::move(entry));
                large_lane.wake.notify_one();
                continue;
            }
            lock.unlock();
            // Cancelled meanwhile: run here, where it ends at its first cancel point and hands
            // what it holds to its continuation on the loop.
            run(entry, false);
        }
        entry.task = nullptr;
        // What a large message's job freed goes back to the system at once.
        if (!small && entry.ticket) trim_memory();
        lock.lock();
        if (entry.ticket)
            running_jobs_.erase(std::find(running_jobs_.begin(), running_jobs_.end(), entry.ticket.get()));
    }
    --running_threads_;
    ended_.notify_all();
}

bool Off_loop_pool::stop(std::chrono::milliseconds limit) {
    std::vector<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (Lane& lane : lanes_) {
            for (Entry& entry : lane.queue) dropped.push_back(std::move(entry));
            lane.queue.clear();
            lane.wake.notify_all();
        }
        for (Off_loop_job* job : running_jobs_)
            job->cancelled_.store(true, std::memory_order_release);
    }
    for (Entry& entry : dropped)
        if (entry.ticket) entry.ticket->cancelled_.store(true, std::memory_order_release);
    dropped.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    const auto all_ended = [this] { return running_threads_ == 0; };
    const bool ended = limit == std::chrono::milliseconds::max() ? (ended_.wait(lock, all_ended), true)
                                                                  : ended_.wait_for(lock, limit, all_ended);
    if (!ended) return false;
    lock.unlock();
    for (Lane& lane : lanes_)
        for (std::thread& thread : lane.threads)
            if (thread.joinable()) thread.join();
    return true;
}

Off_loop_pool& off_loop_pool() {
    // The locales every archive reader and writer imbues are built first, so that they are
    // destroyed after the pool at exit.
    archive::reader_locale();
    archive::writer_locale();
    static Off_loop_pool pool;
    return pool;
}

}  // namespace net
