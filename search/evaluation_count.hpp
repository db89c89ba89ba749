#pragma once
// A 64-bit count that many worker threads add to at once: each worker adds on a cache line of
// its own and a read sums the lines, so counting never makes the workers' caches take a line
// from each other; it copies like a plain number.

#include <atomic>
#include <cstdint>
#include <memory>

namespace evo {

class Evaluation_count {
public:
    // Lines of one count. Line 0 takes the adds of every thread that has not chosen a line; a
    // search's workers choose their own, and workers beyond the last line share lines, which
    // costs speed, never an add.
    static constexpr int lines = 64;
    // The line of the linear-fitting worker.
    static constexpr int linear_fitting_line = lines - 1;

    Evaluation_count(std::int64_t v = 0) : lines_(new Line[lines]) { *this = v; }
    Evaluation_count(const Evaluation_count& o) : Evaluation_count(o.value()) {}
    Evaluation_count& operator=(const Evaluation_count& o) noexcept { return *this = o.value(); }
    // Sets the count; meant for when no thread adds (a reset between searches).
    Evaluation_count& operator=(std::int64_t v) noexcept {
        for (int k = 0; k < lines; ++k) lines_[k].value.store(k == 0 ? v : 0, std::memory_order_relaxed);
        return *this;
    }

    // Adds on the calling thread's line. The count only feeds progress reports, so no ordering
    // with other memory is needed.
    Evaluation_count& operator+=(std::int64_t n) noexcept {
        lines_[own_line].value.fetch_add(n, std::memory_order_relaxed);
        return *this;
    }
    // The sum of the lines: exact once the adders have stopped, a snapshot between the values
    // at the start and the end of the read while they run.
    std::int64_t value() const noexcept {
        std::int64_t sum = 0;
        for (int k = 0; k < lines; ++k) sum += lines_[k].value.load(std::memory_order_relaxed);
        return sum;
    }
    operator std::int64_t() const noexcept { return value(); }
    // What the adders on one line have counted.
    std::int64_t line_value(int line) const noexcept { return lines_[line].value.load(std::memory_order_relaxed); }

    // The line of island i's worker: 1 .. lines - 2, in turn.
    static constexpr int island_line(int island) noexcept {
        const int m = island % (lines - 2);
        return 1 + (m < 0 ? m + (lines - 2) : m);
    }

    // Makes the calling thread add on a line of its own while it lives, then on the one before.
    class Line_scope {
    public:
        explicit Line_scope(int line) noexcept : previous_(own_line) { own_line = line; }
        ~Line_scope() { own_line = previous_; }
        Line_scope(const Line_scope&) = delete;
        Line_scope& operator=(const Line_scope&) = delete;

    private:
        int previous_;
    };

private:
    struct alignas(64) Line {
        std::atomic<std::int64_t> value{0};
    };

    // The line the calling thread adds on, for every count.
    static inline thread_local int own_line = 0;

    std::unique_ptr<Line[]> lines_;
};

}  // namespace evo
