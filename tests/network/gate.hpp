#pragma once
// A gate that threads wait at until a test opens it, counting those that arrived.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kx_test {

class Gate {
public:
    // Counts the caller as arrived and waits until the gate is open.
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until count have arrived, at most limit.
    bool wait_for_arrivals(int count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return arrived_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

}  // namespace kx_test
