/*
 * Tests for Value_cache, a keyed cache of doubles. They check lookups and inserts with
 * least-recently-used order and hit and miss counts, and eviction under an entry capacity and
 * under a key-byte limit. They also check capacity raising from concurrent threads, and which
 * per-statistic caches the three cache sets share. The single-threaded checks use the *_locked
 * calls, while the byte test holds c.mutex() itself to call size() and bytes().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "math/eval/value_cache.hpp"

using namespace math;

namespace {
std::string key(int i) { return "k" + std::to_string(i); }
// Probes through find_locked, so every probe counts as a hit or a miss, and a hit refreshes the
// key's recency, which the eviction test relies on.
bool has(Value_cache& c, const std::string& k) {
    double v = 0;
    return c.find_locked(k, v);
}
}  // namespace

TEST(ValueCache, FindAndInsertKeepRecencyAndCounts) {
    Value_cache c;
    double out = -7;
    EXPECT_FALSE(c.find_locked("a", out));  // empty cache
    EXPECT_EQ(out, -7);
    c.insert_locked("a", 1.0);
    c.insert_locked("b", 2.0);
    EXPECT_FALSE(c.find_locked("c", out));
    EXPECT_EQ(out, -7);  // a miss leaves the output alone
    c.insert_locked("a", 3.0);
    // Replacing "a" overwrites its value without adding an entry, so the size stays 2.
    EXPECT_EQ(c.size_locked(), 2);
    EXPECT_TRUE(c.find_locked("a", out));
    EXPECT_EQ(out, 3.0);
    // The one hit is the lookup just above; the two misses are the empty-cache lookup and the
    // lookup of "c".
    EXPECT_EQ(c.hits_locked(), 1u);
    EXPECT_EQ(c.misses_locked(), 2u);

    // Keys are compared over their full length, zero bytes included.
    const std::string z1("x\0a", 3), z2("x\0b", 3);
    c.insert_locked(z1, 10.0);
    c.insert_locked(z2, 20.0);
    EXPECT_TRUE(c.find_locked(z1, out));
    EXPECT_EQ(out, 10.0);
    // "x" is a prefix of both keys but is not equal to either, so it misses.
    EXPECT_FALSE(c.find_locked(std::string("x"), out));
}

TEST(ValueCache, EvictsTheLeastRecentlyUsed) {
    Value_cache c;
    EXPECT_EQ(c.capacity_locked(), 1000);
    // Filling to exactly the capacity of 1000 evicts nothing.
    for (int i = 0; i < 1000; ++i) c.insert_locked(key(i), i);
    EXPECT_TRUE(has(c, key(0)));  // a hit makes key 0 the most recent
    // Key 1 is now the oldest untouched entry, since the hit on key 0 refreshed that key, so key 1
    // is evicted.
    c.insert_locked(key(1000), 1000);
    EXPECT_EQ(c.size_locked(), 1000);
    EXPECT_TRUE(has(c, key(0)));
    EXPECT_FALSE(has(c, key(1)));
    // Replacing a present key makes it the most recent too.
    c.insert_locked(key(2), -2);
    c.insert_locked(key(1001), 1001);
    EXPECT_TRUE(has(c, key(2)));
    EXPECT_FALSE(has(c, key(3)));

    // Shrinking the capacity evicts at once down to the 10 most recent entries.
    c.set_capacity(10);
    EXPECT_EQ(c.size_locked(), 10);
    EXPECT_TRUE(has(c, key(1001)));
    EXPECT_FALSE(has(c, key(990)));
    c.set_capacity(0);  // unbounded
    for (int i = 0; i < 2000; ++i) c.insert_locked(key(5000 + i), i);
    // With capacity 0 nothing is evicted: the 10 kept entries plus 2000 new ones give 2010.
    EXPECT_EQ(c.size_locked(), 2010);
    c.set_capacity(-5);  // ignored
    EXPECT_EQ(c.capacity_locked(), 0);

    c.set_capacity(1);
    c.insert_locked("last", 1.0);
    EXPECT_EQ(c.size_locked(), 1);
    EXPECT_TRUE(has(c, "last"));
}

TEST(ValueCache, RaiseCapacityNeverLowersIt) {
    Value_cache c;
    c.raise_capacity(500);
    // A request below the current 1000 leaves the capacity unchanged.
    EXPECT_EQ(c.capacity_locked(), 1000);
    c.raise_capacity(1502);
    EXPECT_EQ(c.capacity_locked(), 1502);

    // Concurrent raises end at the largest request whatever the interleaving.
    auto request = [](int t, int i) { return 2000 + (i * 7919 + t * 13) % 5000; };
    int largest = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The expected maximum is computed on the main thread, so the worker threads share only
        // the cache.
        for (int i = 0; i < 2000; ++i) largest = std::max(largest, request(t, i));
        threads.emplace_back([&c, &request, t] {
            for (int i = 0; i < 2000; ++i) c.raise_capacity(request(t, i));
        });
    }
    for (auto& t : threads) t.join();
    // Any raise lost to a race would leave the capacity below this maximum.
    EXPECT_EQ(c.capacity_locked(), largest);

    Value_cache unbounded;
    unbounded.set_capacity(0);
    // Capacity 0 means unbounded, and raising it does not impose a bound.
    unbounded.raise_capacity(5000);
    EXPECT_EQ(unbounded.capacity_locked(), 0);
}

TEST(ValueCache, KeyBytesAreBounded) {
    Value_cache c;
    c.set_capacity(0);
    // Each entry costs its key length plus entry_overhead, so ten 100-byte keys fill the limit
    // exactly.
    const std::size_t per = 100 + Value_cache::entry_overhead;
    c.set_byte_limit(10 * per);
    for (int i = 0; i < 25; ++i) c.insert_locked(std::string(100, char('a' + i)), i);
    {
        std::lock_guard<std::mutex> lock(c.mutex());
        EXPECT_EQ(c.size(), 10);
        EXPECT_LE(c.bytes(), 10 * per);
    }
    EXPECT_TRUE(has(c, std::string(100, char('a' + 24))));
    // Only the ten newest keys fit, so the eleventh newest key is evicted.
    EXPECT_FALSE(has(c, std::string(100, char('a' + 14))));

    // A key larger than the whole limit is not kept, and drops an older value under it.
    const std::string huge(20 * per, 'z');
    c.insert_locked(huge, 1.0);
    EXPECT_FALSE(has(c, huge));
    EXPECT_EQ(c.size_locked(), 10);

    c.set_byte_limit(3 * per);
    // Lowering the limit evicts entries until three fit.
    EXPECT_EQ(c.size_locked(), 3);
}

TEST(ValueCache, SetsKeepTheirEntriesApart) {
    const Value_cache_set& row = row_cache_set();
    const Value_cache_set& scalar = scalar_cache_set();
    const Value_cache_set& two = two_row_cache_set();
    const Statistic own[] = {Statistic::mean, Statistic::std, Statistic::median,
                             Statistic::iqr,  Statistic::iqm, Statistic::sum};
    for (Statistic s : own) {
        EXPECT_NE(&row[s], &scalar[s]);
        EXPECT_NE(&two[s], &scalar[s]);
        EXPECT_NE(&two[s], &row[s]);
        for (Statistic t : own)
            if (s != t) {
                EXPECT_NE(&scalar[s], &scalar[t]);
            }
    }
    // The two-row set reuses the scalar set's occurrences and density caches, while the row set
    // keeps its own.
    EXPECT_EQ(&two[Statistic::occurrences], &scalar[Statistic::occurrences]);
    EXPECT_EQ(&two[Statistic::density], &scalar[Statistic::density]);
    EXPECT_NE(&row[Statistic::density], &scalar[Statistic::density]);
    EXPECT_NE(&row[Statistic::occurrences], &row[Statistic::density]);
}
