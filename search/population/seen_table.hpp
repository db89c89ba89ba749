#pragma once
// A population's bounded least-recently-used set of genomes already examined for its fronts, so
// that the same solution is not scored on the whole data twice. Owned by one island's thread,
// so it has no lock.

#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

#include "search/population/genome_identity.hpp"

namespace evo {

template <class Genome, class Identity = Genome_identity<Genome>>
class Seen_table {
public:
    // One remembered genome, with the value stored beside it and its hash.
    struct Entry {
        Genome genome;
        std::uint32_t value = 0;
        std::uint32_t hash = 0;
    };
    using Entries = std::list<Entry>;

    // An empty table holding at most capacity entries (0: no bound).
    explicit Seen_table(int capacity = 0) : index_(initial_buckets), capacity_(capacity) {}

    // Copies every entry in its order and builds an index over the copies with the source's
    // maximum load factor; capacity and counters are copied as values.
    Seen_table(const Seen_table& source)
        : entries_(source.entries_),
          index_(initial_buckets),
          count_(source.count_),
          capacity_(source.capacity_),
          hits_(source.hits_),
          misses_(source.misses_) {
        index_.max_load_factor(source.index_.max_load_factor());
        for (auto it = entries_.begin(); it != entries_.end(); ++it) index_.emplace(it->hash, it);
    }
    Seen_table& operator=(const Seen_table& source) {
        if (this != &source) {
            Seen_table copy(source);
            *this = std::move(copy);
        }
        return *this;
    }
    // Moving keeps the index valid: list nodes, and so the positions it holds, move along.
    Seen_table(Seen_table&&) noexcept = default;
    Seen_table& operator=(Seen_table&&) noexcept = default;

    // Whether an equal genome is remembered; a hit also hands its value to value (when given)
    // and makes it the most recently used. Counts a hit or a miss.
    bool contains(const Genome& genome, std::uint32_t* value = nullptr) {
        if (entries_.empty()) {
            ++misses_;
            return false;
        }
        const auto found = find(genome, Identity::hash(genome));
        if (found == index_.end()) {
            ++misses_;
            return false;
        }
        ++hits_;
        entries_.splice(entries_.begin(), entries_, found->second);
        if (value) *value = entries_.front().value;
        return true;
    }

    // Remembers a copy of genome as the most recently used entry, replacing an equal one;
    // beyond the capacity the least recently used entry is forgotten.
    void insert(const Genome& genome, std::uint32_t value) {
        const std::uint32_t h = Identity::hash(genome);
        const auto found = find(genome, h);
        entries_.push_front(Entry{genome, value, h});
        if (found != index_.end()) {
            entries_.erase(found->second);
            found->second = entries_.begin();
            return;
        }
        index_.emplace(h, entries_.begin());
        ++count_;
        if (capacity_ != 0 && count_ > capacity_) {
            auto last = std::prev(entries_.end());
            erase_index(last);
            entries_.pop_back();
            --count_;
        }
    }

    // Forgets every entry; the capacity and the counters stay.
    void clear() noexcept {
        index_.clear();
        entries_.clear();
        count_ = 0;
    }

    // The entries, most recently used first.
    const Entries& entries() const noexcept { return entries_; }
    int count() const noexcept { return count_; }
    int capacity() const noexcept { return capacity_; }
    std::int64_t hits() const noexcept { return hits_; }
    std::int64_t misses() const noexcept { return misses_; }
    // The index's maximum load factor, which copies keep.
    float max_load_factor() const noexcept { return index_.max_load_factor(); }

private:
    using Index = std::unordered_multimap<std::uint32_t, typename Entries::iterator>;
    static constexpr std::size_t initial_buckets = 11;

    // Stored hashes are compared before genomes.
    typename Index::iterator find(const Genome& genome, std::uint32_t h) {
        auto range = index_.equal_range(h);
        for (auto it = range.first; it != range.second; ++it)
            if (Identity::equal(it->second->genome, genome)) return it;
        return index_.end();
    }
    void erase_index(typename Entries::iterator entry) {
        auto range = index_.equal_range(entry->hash);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == entry) {
                index_.erase(it);
                return;
            }
    }

    Entries entries_;
    Index index_;
    int count_ = 0;
    int capacity_ = 0;
    std::int64_t hits_ = 0;
    std::int64_t misses_ = 0;
};

}  // namespace evo
