#pragma once
// Vectors of numbers on aligned storage, so that block evaluators can use aligned loads.

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace kx {

// Allocator that returns storage aligned to Align bytes.
template <class T, std::size_t Align>
struct aligned_allocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = aligned_allocator<U, Align>;
    };

    aligned_allocator() noexcept = default;
    template <class U>
    aligned_allocator(const aligned_allocator<U, Align>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        std::size_t bytes = n * sizeof(T);
        bytes = (bytes + Align - 1) / Align * Align;  // aligned_alloc wants a multiple of the alignment
        if (bytes == 0) bytes = Align;
        void* p = std::aligned_alloc(Align, bytes);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <class U>
    bool operator==(const aligned_allocator<U, Align>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const aligned_allocator<U, Align>&) const noexcept { return false; }
};

// A vector of T on Align-byte aligned storage. The third parameter is the element stride of
// the stored layout; every use here is 1 (contiguous).
template <class T, std::size_t Align = 64, std::size_t Stride = 1>
using aligned_vector = std::vector<T, aligned_allocator<T, Align>>;

}  // namespace kx
