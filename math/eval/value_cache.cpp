/*
 * Implements a least-recently-used map from string keys to doubles. A list holds the entries most
 * recent first, and a hash index maps each key to its list node, so lookups and moves need no
 * search. Each entry is charged its key length plus a fixed overhead. Eviction from the list's
 * tail keeps the entry count within the capacity (0: unbounded) and the charged bytes within the
 * byte limit. The file also builds the process-wide cache sets.
 */
#include "math/eval/value_cache.hpp"

namespace math {

bool Value_cache::find(const std::string& key, double& value) {
    // An empty cache answers at once without hashing the key, and still counts the miss.
    if (count_ == 0) {
        ++misses_;
        return false;
    }
    const auto it = index_.find(key);
    if (it == index_.end()) {
        ++misses_;
        return false;
    }
    // splice relinks the node: the iterator in the index stays valid and nothing allocates.
    if (it->second != recency_.begin()) recency_.splice(recency_.begin(), recency_, it->second);
    value = it->second->second;
    ++hits_;
    return true;
}

void Value_cache::insert(const std::string& key, const double& value) {
    const auto it = index_.find(key);
    // The lookup comes first so that an oversized key also removes an entry already stored under
    // it; that entry's charge equals the new one, since the keys are equal.
    if (charge(key) > byte_limit_) {
        // An entry that alone exceeds the byte limit is not kept; an older value under the same
        // key would be stale, so it goes too.
        if (it != index_.end()) {
            bytes_ -= charge(key);
            recency_.erase(it->second);
            index_.erase(it);
            --count_;
        }
        return;
    }
    if (it != index_.end()) {
        recency_.splice(recency_.begin(), recency_, it->second);
        it->second->second = value;
    } else {
        // The node is added before the index entry that points at it. If the index insertion
        // throws, the node is popped so list and index stay in step; count and bytes change only
        // after both succeed.
        recency_.emplace_front(key, value);
        try {
            index_.emplace(key, recency_.begin());
        } catch (...) {
            recency_.pop_front();
            throw;
        }
        ++count_;
        bytes_ += charge(key);
    }
    evict_surplus();
}

void Value_cache::erase_last() noexcept {
    // Needs at least one entry. The index is erased by key before the node, because the key it
    // reads lives in that node.
    auto last = std::prev(recency_.end());
    bytes_ -= charge(last->first);
    index_.erase(last->first);
    recency_.erase(last);
    --count_;
}

void Value_cache::evict_surplus() noexcept {
    // The most recent entry stays: its charge alone fits the byte limit.
    while (count_ > 1 && ((capacity_ != 0 && count_ > capacity_) || bytes_ > byte_limit_)) erase_last();
}

bool Value_cache::find_locked(const std::string& key, double& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return find(key, value);
}

void Value_cache::insert_locked(const std::string& key, const double& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    insert(key, value);
}

void Value_cache::set_capacity(int n) {
    if (n < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    capacity_ = n;
    evict_surplus();
}

void Value_cache::raise_capacity(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A capacity of 0 is unbounded and stays so; otherwise only a larger n is taken: 1000 becomes
    // 1500, but not 800.
    if (capacity_ != 0 && n > capacity_) capacity_ = n;
}

void Value_cache::set_byte_limit(std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    byte_limit_ = limit;
    evict_surplus();
    // evict_surplus never drops the last entry, so a lone entry charged above the new limit is
    // removed here.
    if (count_ == 1 && bytes_ > byte_limit_) erase_last();
}

int Value_cache::capacity_locked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capacity_;
}

int Value_cache::size_locked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

std::uint64_t Value_cache::hits_locked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_;
}

std::uint64_t Value_cache::misses_locked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return misses_;
}

Value_cache& Value_cache_set::operator[](Statistic s) const noexcept {
    switch (s) {
    case Statistic::mean: return mean;
    case Statistic::std: return std;
    case Statistic::median: return median;
    case Statistic::iqr: return iqr;
    case Statistic::iqm: return iqm;
    case Statistic::sum: return sum;
    case Statistic::occurrences: return occurrences;
    case Statistic::density: break;
    }
    return density;
}

namespace {
// Namespace-scope objects: constructed before main runs and destroyed at exit, as every
// evaluating thread is gone by then.
Value_cache row_caches[8];
Value_cache scalar_caches[8];
Value_cache two_row_caches[6];

const Value_cache_set row_set{row_caches[0], row_caches[1], row_caches[2], row_caches[3],
                              row_caches[4], row_caches[5], row_caches[6], row_caches[7]};
const Value_cache_set scalar_set{scalar_caches[0], scalar_caches[1], scalar_caches[2], scalar_caches[3],
                                 scalar_caches[4], scalar_caches[5], scalar_caches[6], scalar_caches[7]};
// Its last two members are scalar_caches[6] and [7], so this set shares its occurrences and
// density caches, and their mutexes, with the scalar set.
const Value_cache_set two_row_set{two_row_caches[0], two_row_caches[1], two_row_caches[2], two_row_caches[3],
                                  two_row_caches[4], two_row_caches[5], scalar_caches[6], scalar_caches[7]};
}  // namespace

const Value_cache_set& row_cache_set() { return row_set; }
const Value_cache_set& scalar_cache_set() { return scalar_set; }
const Value_cache_set& two_row_cache_set() { return two_row_set; }
const Value_cache_set& cache_set_of(const evo::Solution* source) {
    return source != nullptr ? scalar_set : row_set;
}

}  // namespace math
