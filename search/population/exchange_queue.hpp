#pragma once
// A first-in first-out queue of records shared between threads: the islands' migrants and front
// items, and the linear-fitting worker's models. Records enter by copy and leave by exchange.
//
// Each thread's allocations come from an allocator pool of its own, which another thread can
// only free into under that pool's lock: a record made on one island and freed on another would
// make the islands wait for each other's allocator. So records can also travel as copies kept by
// their maker: `push_kept` marks the record with the calling thread, and `try_pop_kept` on any
// other thread hands out a copy made there and parks the original, which its maker frees at its
// next `push_kept`.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace evo {

template <class Record>
class Exchange_queue {
public:
    Exchange_queue() = default;
    // A new queue holding copies of the source's records, read under the source's mutex.
    // The copies are this thread's: none keeps a maker.
    Exchange_queue(const Exchange_queue& source) : records_(source.snapshot()), makers_(records_.size(), nullptr) {}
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
            makers_.push_back(nullptr);
        }
        condition_.notify_one();
    }

    // As push, the record marked as made by the calling thread; first takes back the originals of
    // this thread's records that other threads have taken copies of, and frees them here.
    void push_kept(const Record& record) {
        Record copy(record);
        std::vector<Record> mine;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t k = 0; k < parked_.size();) {
                if (parked_[k].maker == this_thread()) {
                    mine.push_back(std::move(parked_[k].record));
                    parked_[k] = std::move(parked_.back());
                    parked_.pop_back();
                } else {
                    ++k;
                }
            }
            records_.push_back(std::move(copy));
            makers_.push_back(this_thread());
        }
        condition_.notify_one();
    }

    // As try_pop; a record that another thread made with push_kept arrives as a copy made by the
    // calling thread, and the original waits for its maker (freed here once max_parked wait).
    bool try_pop_kept(Record& out) {
        Record taken;
        const void* maker = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (records_.empty()) return false;
            using std::swap;
            swap(records_.front(), taken);
            records_.pop_front();
            maker = makers_.front();
            makers_.pop_front();
        }
        if (maker == nullptr || maker == this_thread()) {
            using std::swap;
            swap(taken, out);
            return true;
        }
        try {
            out = taken;
        } catch (...) {
            // No memory for the copy: the original is handed out instead.
            using std::swap;
            swap(taken, out);
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (parked_.size() < max_parked) parked_.push_back(Parked{std::move(taken), maker});
        return true;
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
        makers_.pop_front();
        return true;
    }

    // Destroys every record, and every parked original, and releases the storage.
    void clear() {
        std::deque<Record> old;
        std::vector<Parked> parked;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old.swap(records_);
            parked.swap(parked_);
            makers_.clear();
        }
    }

    // Most originals kept for makers that have not pushed since: a maker that has ended never
    // takes its own back, so beyond this count the taker frees them.
    static constexpr std::size_t max_parked = 256;

    // Exchanges the records of two queues, holding both mutexes without a lock order; then wakes
    // every waiter of both. Swapping a queue with itself does nothing.
    void swap(Exchange_queue& other) {
        if (this == &other) return;
        {
            std::unique_lock<std::mutex> mine(mutex_, std::defer_lock);
            std::unique_lock<std::mutex> theirs(other.mutex_, std::defer_lock);
            std::lock(mine, theirs);
            records_.swap(other.records_);
            makers_.swap(other.makers_);
            parked_.swap(other.parked_);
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
    struct Parked {
        Record record;
        const void* maker;
    };
    // A mark of the calling thread, distinct between threads alive at the same time.
    static const void* this_thread() noexcept {
        static thread_local const char mark = 0;
        return &mark;
    }

    std::deque<Record> records_;
    std::deque<const void*> makers_;  // the maker of each record (null: none), front to back
    std::vector<Parked> parked_;  // originals whose copies other threads took
    mutable std::mutex mutex_;
    std::condition_variable condition_;
};

}  // namespace evo
