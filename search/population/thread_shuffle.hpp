#pragma once
// The shuffle of front admission: a small 15-bit generator with one state per thread, never
// seeded, and the shuffle loop that joins its draws when a range is longer than one draw covers.
// Each island's worker thus shuffles from its own sequence, untouched by every other thread.

#include <cstdint>
#include <iterator>
#include <utility>

namespace evo {

// The portable 15-bit generator of the C standard's example: state x' = 1103515245 x + 12345
// (mod 2^32), output (x' / 65536) mod 32768; every thread starts from state 1.
class Thread_draw {
public:
    static constexpr std::uint32_t bits = 15;
    static constexpr std::uint32_t max = (1u << bits) - 1;

    // The next 15-bit draw of the calling thread.
    static std::uint32_t next() noexcept {
        std::uint32_t& x = state();
        x = x * 1103515245u + 12345u;
        return (x >> 16) & max;
    }
    // The calling thread's state, so that a test can watch one thread's sequence.
    static std::uint32_t& state() noexcept {
        thread_local std::uint32_t x = 1;
        return x;
    }
};

// Shuffles [first, last): the k-th element (k = 2, 3, ...) is exchanged with the element at
// position r mod k from first, where r is one draw, or several joined 15 bits at a time while
// k exceeds what the draws so far can reach.
template <class Iterator>
void thread_shuffle(Iterator first, Iterator last) {
    if (first == last) return;
    Iterator next = first;
    for (std::uint64_t k = 2; ++next != last; ++k) {
        std::uint64_t reach = Thread_draw::max;
        std::uint64_t r = Thread_draw::next();
        for (; reach < k && reach != ~std::uint64_t{0}; reach = reach << Thread_draw::bits | Thread_draw::max)
            r = r << Thread_draw::bits | Thread_draw::next();
        using std::iter_swap;
        iter_swap(next, std::next(first, static_cast<typename std::iterator_traits<Iterator>::difference_type>(r % k)));
    }
}

}  // namespace evo
