// The joiner threads of stopped searches and the count the process's exit waits on.

#include "search/session/thread_joiner.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace evo {

namespace {

struct Joiner_count {
    std::mutex mutex;
    std::condition_variable finished;
    int pending = 0;
};

// Never destroyed: a detached joiner may still report to it while the process exits.
Joiner_count& joiner_count() {
    static Joiner_count* const count = new Joiner_count;
    return *count;
}

// Made on the first job, so that it is destroyed at exit before the objects that existed earlier
// (the event loop the jobs report to among them); its destruction waits for the jobs.
struct Exit_wait {
    ~Exit_wait() { wait_for_joiners(joiner_exit_wait); }
};

void finish_one() {
    Joiner_count& count = joiner_count();
    std::lock_guard<std::mutex> lock(count.mutex);
    --count.pending;
    count.finished.notify_all();
}

}  // namespace

void run_joiner(std::function<void()> job) {
    static Exit_wait exit_wait;
    {
        Joiner_count& count = joiner_count();
        std::lock_guard<std::mutex> lock(count.mutex);
        ++count.pending;
    }
    // The job lives in one place, which the thread empties first: its captures are released on
    // the joiner, never back here.
    auto held = std::make_shared<std::function<void()>>(std::move(job));
    auto body = [held] {
        std::function<void()> own = std::move(*held);
        *held = nullptr;
        own();
        // The job's captures go before the count says it has finished.
        own = nullptr;
        finish_one();
    };
    try {
        std::thread(body).detach();
    } catch (const std::system_error&) {
        // Waiting here is better than leaving the threads unjoined.
        if (*held) body();
    }
}

bool wait_for_joiners(std::chrono::milliseconds limit) {
    Joiner_count& count = joiner_count();
    std::unique_lock<std::mutex> lock(count.mutex);
    return count.finished.wait_for(lock, limit, [&] { return count.pending == 0; });
}

int pending_joiners() {
    Joiner_count& count = joiner_count();
    std::lock_guard<std::mutex> lock(count.mutex);
    return count.pending;
}

}  // namespace evo
