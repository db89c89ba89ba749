#pragma once
// A first-in first-out queue of records shared between threads: the islands' migrants and front
// items, and the linear-fitting worker's models. Records enter by copy and leave by exchange,
// or as a copy made by the taker (below).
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
    Exchange_queue(const Exchange_queue& source) {
        for (Record& r : source.snapshot()) entries_.push_back(Entry{std::move(r), nullptr});
    }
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
    void push(const Record& record) { append(Entry{Record(record), nullptr}); }

    // As push, the record marked as made by the calling thread; first takes back the originals of
    // this thread's records that other threads have taken copies of, and frees them here.
    void push_kept(const Record& record) {
        Entry entry{Record(record), this_thread()};
        // Reused from call to call, so that taking the originals back allocates nothing under the
        // lock once the thread has seen its usual count.
        static thread_local std::vector<Record> mine;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t k = 0; k < parked_.size();) {
                if (parked_[k].maker == entry.maker) {
                    mine.push_back(std::move(parked_[k].record));
                    parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(k));
                } else {
                    ++k;
                }
            }
            entries_.push_back(std::move(entry));
        }
        condition_.notify_one();
        mine.clear();
    }

    // As try_pop; a record that another thread made with push_kept arrives as a copy made by the
    // calling thread, and the original waits for its maker. Without memory for the copy, the
    // original itself is handed out.
    bool try_pop_kept(Record& out) {
        Entry taken;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (entries_.empty()) return false;
            using std::swap;
            swap(entries_.front(), taken);
            entries_.pop_front();
        }
        using std::swap;
        if (taken.maker == nullptr || taken.maker == this_thread()) {
            swap(taken.record, out);
            return true;
        }
        bool copied = false;
        Entry evicted;
        try {
            out = taken.record;
            copied = true;
            std::lock_guard<std::mutex> lock(mutex_);
            // The oldest parked originals are likeliest those of makers that have ended, which
            // never come back for them: beyond max_parked they are freed here.
            if (parked_.size() >= max_parked) {
                swap(parked_.front(), evicted);
                parked_.pop_front();
            }
            parked_.push_back(std::move(taken));
        } catch (...) {
            // No memory for the copy: the original is handed out instead. No memory to park it:
            // the original is freed here. Either way nothing is lost.
            if (!copied) swap(taken.record, out);
        }
        return true;
    }

    // The record count at the moment of the call; callers use it as a soft limit.
    int size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(entries_.size());
    }

    // Exchanges the oldest record with out and removes it; false, out untouched, when empty.
    // Never waits.
    bool try_pop(Record& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entries_.empty()) return false;
        using std::swap;
        swap(entries_.front().record, out);
        entries_.pop_front();
        return true;
    }

    // Destroys every record, and every parked original, and releases the storage.
    void clear() {
        std::deque<Entry> old;
        std::deque<Entry> parked;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old.swap(entries_);
            parked.swap(parked_);
        }
    }

    // Most originals kept for makers that have not pushed since.
    static constexpr std::size_t max_parked = 256;

    // Exchanges the records of two queues, holding both mutexes without a lock order; then wakes
    // every waiter of both. Swapping a queue with itself does nothing.
    void swap(Exchange_queue& other) {
        if (this == &other) return;
        {
            std::unique_lock<std::mutex> mine(mutex_, std::defer_lock);
            std::unique_lock<std::mutex> theirs(other.mutex_, std::defer_lock);
            std::lock(mine, theirs);
            entries_.swap(other.entries_);
            parked_.swap(other.parked_);
        }
        condition_.notify_all();
        other.condition_.notify_all();
    }

    // A copy of the records, oldest first.
    std::deque<Record> snapshot() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<Record> records;
        for (const Entry& e : entries_) records.push_back(e.record);
        return records;
    }

private:
    // A record and the thread that made it with push_kept (null: none).
    struct Entry {
        Record record;
        const void* maker = nullptr;
        friend void swap(Entry& a, Entry& b) noexcept {
            using std::swap;
            swap(a.record, b.record);
            swap(a.maker, b.maker);
        }
    };
    // A mark of the calling thread, distinct between threads alive at the same time.
    static const void* this_thread() noexcept {
        static thread_local const char mark = 0;
        return &mark;
    }

    void append(Entry entry) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        condition_.notify_one();
    }

    std::deque<Entry> entries_;
    std::deque<Entry> parked_;  // originals whose copies other threads took, oldest first
    mutable std::mutex mutex_;
    std::condition_variable condition_;
};

}  // namespace evo
