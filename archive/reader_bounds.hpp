#pragma once
// What every archive reader of this layer checks before it allocates or recurses: counts
// against the characters that remain, and nesting depths against fixed limits.

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive_error.hpp"
#include "archive/archive_streams.hpp"
#include "math/cancel_point.hpp"

namespace archive {

// Kinds of recursive records a reader descends into, each with its own depth limit.
enum class Nesting { expression, context, property_tree };

constexpr int nesting_limit(Nesting n) noexcept {
    return n == Nesting::context ? 64 : 1000;
}

class Reader_bounds {
public:
    explicit Reader_bounds(Span_buf& buffer) noexcept : buffer_(buffer) {}

    // Characters of the payload not read yet.
    std::size_t remaining() const noexcept { return buffer_.remaining(); }
    Span_buf& buffer() noexcept { return buffer_; }

    // Refuses a count that is negative or that the remaining characters cannot hold when each
    // item takes at least chars_per_item of them.
    void check_count(std::int64_t count, std::size_t chars_per_item, const char* what) const {
        kx::cancel_point();
        if (count < 0) throw Archive_error(std::string("negative ") + what);
        if (static_cast<std::uint64_t>(count) > remaining() / (chars_per_item ? chars_per_item : 1))
            throw Archive_error(std::string(what) + " exceeds what the payload can hold");
    }

    // Counts one item read; every few thousand items, a cancelled job ends here.
    void item_read() {
        if (++items_ % items_between_cancel_points == 0) kx::cancel_point();
    }

    // The current depth of one kind of nesting.
    int& depth(Nesting n) noexcept { return depth_[static_cast<int>(n)]; }

private:
    static constexpr unsigned items_between_cancel_points = 4096;
    Span_buf& buffer_;
    int depth_[3] = {0, 0, 0};
    unsigned items_ = 0;
};

// Counts one level of nesting while a reader is inside a record; writers pass through.
template <class Archive>
class Nesting_guard {
public:
    Nesting_guard(Archive& ar, Nesting n) {
        if constexpr (Archive::is_loading::value) {
            level_ = &ar.depth(n);
            if (*level_ >= nesting_limit(n)) throw Archive_error("records nested too deeply");
            ++*level_;
        } else {
            (void)ar;
            (void)n;
        }
    }
    ~Nesting_guard() {
        if (level_) --*level_;
    }
    Nesting_guard(const Nesting_guard&) = delete;
    Nesting_guard& operator=(const Nesting_guard&) = delete;

private:
    int* level_ = nullptr;
};

}  // namespace archive
