#pragma once
// A first-in first-out queue of records shared between threads: the islands' migrants and front
// items, and the linear-fitting worker's models. Records enter by copy and leave by exchange.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace evo {

template <class Record>
class Exchange_queue {
public:
    Exchange_queue() = default;
    // A new queue holding copies of the source's records, read under the source's mutex.
    Exchange_queue(const Exchange_queue& source) : records_(source.snapshot()) {}
    // Takes copies of the source's records; the old records are destroyed outside the lock.
    Exchange_queue& operator=(const Exchange_queue& source) {
        if (this != &source) {
            Exchange_queue copy(source);
            swap(copy);
        }
        return *this;
    }

    // Appends a copy at the back, then wakes one waiter. The copy is made before the lock is
    // taken, so that the islands sharing the queue wait for a move, not for a solution's copy.
    void push(const Record& record) {
        Record copy(record);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(std::move(copy));
        }
        condition_.notify_one();
    }

    // The record count at the moment of the call; callers use it as a soft limit.
    int size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(records_.size());
    }

    // Exchanges the oldest record with out and removes it; false, out untouched, when empty.
    // Never waits.
    bool try_pop(Record& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (records_.empty()) return false;
        using std::swap;
        swap(records_.front(), out);
        records_.pop_front();
        return true;
    }

    // Destroys every record and releases the storage.
    void clear() {
        std::deque<Record> old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old.swap(records_);
        }
    }

    // Exchanges the records of two queues, holding both mutexes without a lock order; then wakes
    // every waiter of both. Swapping a queue with itself does nothing.
    void swap(Exchange_queue& other) {
        if (this == &other) return;
        {
            std::unique_lock<std::mutex> mine(mutex_, std::defer_lock);
            std::unique_lock<std::mutex> theirs(other.mutex_, std::defer_lock);
            std::lock(mine, theirs);
            records_.swap(other.records_);
        }
        condition_.notify_all();
        other.condition_.notify_all();
    }

    // A copy of the records, oldest first.
    std::deque<Record> snapshot() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

private:
    std::deque<Record> records_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
};

}  // namespace evo
