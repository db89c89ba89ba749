#pragma once
// Eigen's idea of the processor's cache sizes, which decides how its blocked products and
// decompositions split their sums, set for a scope: a test can thus run a computation as on
// machines with other caches.

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace kx_test {

struct Cache_sizes {
    std::ptrdiff_t l1, l2, l3;
};

// Sets the sizes for the scope's life and then puts back those found.
class Eigen_cache_sizes_scope {
public:
    explicit Eigen_cache_sizes_scope(const Cache_sizes& sizes)
        : saved_{Eigen::l1CacheSize(), Eigen::l2CacheSize(), Eigen::l3CacheSize()} {
        Eigen::setCpuCacheSizes(sizes.l1, sizes.l2, sizes.l3);
    }
    ~Eigen_cache_sizes_scope() { Eigen::setCpuCacheSizes(saved_.l1, saved_.l2, saved_.l3); }
    Eigen_cache_sizes_scope(const Eigen_cache_sizes_scope&) = delete;
    Eigen_cache_sizes_scope& operator=(const Eigen_cache_sizes_scope&) = delete;

private:
    Cache_sizes saved_;
};

// First-level data caches of 16, 32, 48 and 64 KiB, each with a second level of 512 KiB and of
// 2 MiB: the spread of today's x86-64 processors.
inline std::vector<Cache_sizes> cache_size_settings() {
    std::vector<Cache_sizes> out;
    for (std::ptrdiff_t l2 : {512 * 1024, 2048 * 1024})
        for (std::ptrdiff_t l1 : {16 * 1024, 32 * 1024, 48 * 1024, 64 * 1024}) out.push_back({l1, l2, 32 * 1024 * 1024});
    return out;
}

}  // namespace kx_test
