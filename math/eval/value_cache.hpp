#pragma once
// Thread-safe least-recently-used caches from byte-string keys to doubles, and the process-wide
// sets of them that memoise the statistics over all rows.

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace evo {
class Solution;
}

namespace math {

class Value_cache {
public:
    static constexpr int default_capacity = 1000;
    // Bytes of keys (plus a fixed charge per entry) one cache may hold, whatever its capacity:
    // keys hold printed expressions of any length and the density cache grows with the rows.
    static constexpr std::size_t default_byte_limit = std::size_t(64) << 20;
    // What one entry costs beside its key bytes (list node, index node, value).
    static constexpr std::size_t entry_overhead = 64;

    Value_cache() = default;
    Value_cache(const Value_cache&) = delete;
    Value_cache& operator=(const Value_cache&) = delete;

    // The caller holds mutex(). On a hit writes the value, makes the entry most recent and
    // returns true; on a miss leaves the value untouched.
    bool find(const std::string& key, double& value);
    // The caller holds mutex(). Stores or replaces the entry as the most recent one, then evicts
    // the least recent entry when over capacity or over the byte limit.
    void insert(const std::string& key, const double& value);
    bool find_locked(const std::string& key, double& value);
    void insert_locked(const std::string& key, const double& value);

    // Sets the capacity (0: unbounded) and evicts the surplus at once; a negative n is ignored.
    void set_capacity(int n);
    // Raises the capacity to n in one locked step; never lowers it and leaves an unbounded cache
    // unbounded, however concurrent raises interleave.
    void raise_capacity(int n);
    // Bounds the bytes held by keys; evicts the surplus at once.
    void set_byte_limit(std::size_t bytes);

    // The caller holds mutex() for these reads.
    int capacity() const noexcept { return capacity_; }
    int size() const noexcept { return count_; }
    std::size_t bytes() const noexcept { return bytes_; }
    std::uint64_t hits() const noexcept { return hits_; }
    std::uint64_t misses() const noexcept { return misses_; }

    int capacity_locked() const;
    int size_locked() const;
    std::uint64_t hits_locked() const;
    std::uint64_t misses_locked() const;

    // Never held while a value is computed, nor together with another cache's mutex.
    std::mutex& mutex() const noexcept { return mutex_; }

private:
    using Entry = std::pair<std::string, double>;
    using List = std::list<Entry>;

    void evict_surplus() noexcept;
    void erase_last() noexcept;
    static std::size_t charge(const std::string& key) noexcept { return key.size() + entry_overhead; }

    List recency_;  // most recent first
    std::unordered_map<std::string, List::iterator> index_;
    std::int32_t count_ = 0;
    std::int32_t capacity_ = default_capacity;
    std::size_t bytes_ = 0;
    std::size_t byte_limit_ = default_byte_limit;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
    mutable std::mutex mutex_;
};

// The statistic that a cache of a set memoises.
enum class Statistic { mean, std, median, iqr, iqm, sum, occurrences, density };

// The eight caches one evaluation unit uses; sets may share objects.
struct Value_cache_set {
    Value_cache& mean;
    Value_cache& std;
    Value_cache& median;
    Value_cache& iqr;
    Value_cache& iqm;
    Value_cache& sum;
    Value_cache& occurrences;
    Value_cache& density;

    Value_cache& operator[](Statistic s) const noexcept;
};

// Evaluation without an equation source (evaluate_at, constant folding).
const Value_cache_set& row_cache_set();
// Evaluation with a solution (evaluate_scalar) and the four-row blocks.
const Value_cache_set& scalar_cache_set();
// The two-row blocks: six caches of their own; occurrences and density are the scalar set's.
const Value_cache_set& two_row_cache_set();
// The set of a row evaluation with that equation source: the scalar set with a solution, the
// row set without.
const Value_cache_set& cache_set_of(const evo::Solution* source);

}  // namespace math
