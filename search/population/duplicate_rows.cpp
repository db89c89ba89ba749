// Redrawing rows repeated between a predictor's entries, pair by pair or through an index of the
// entries that hold each row.

#include "search/population/duplicate_rows.hpp"

#include <algorithm>
#include <cstddef>

namespace evo {

namespace {

// Entries of the index walked between two looks at the stop request: well under a millisecond.
constexpr std::size_t stop_check_entries = 4096;

bool holds(const Predictor_entry& e, std::int32_t row) noexcept {
    return e.rows[0] == row || e.rows[1] == row || e.rows[2] == row || e.rows[3] == row;
}

// The pairwise pass's work on one pair, the 16 comparisons in their order; drawn(old, row) is
// told of each row of b redrawn. Both passes run it, so they draw alike.
template <class Drawn>
bool redraw_pair(const Predictor_entry& a, Predictor_entry& b, math::Rand48& g, std::int32_t R, Drawn drawn) {
    bool redrawn = false;
    for (int sa = 3; sa >= 0; --sa)
        for (int sb = 3; sb >= 0; --sb) {
            std::int32_t& row = b.rows[static_cast<std::size_t>(sb)];
            if (a.rows[static_cast<std::size_t>(sa)] != row) continue;
            const std::int32_t old = row;
            row = draw_row(g, R);
            redrawn = true;
            drawn(old, row);
        }
    return redrawn;
}

// For each (series, row), the entries that hold that row: a singly linked list per key in an
// open-addressed table. A list may name an entry twice, or name one that no longer holds the
// row; the walk drops what its caller no longer wants.
class Row_holders {
public:
    explicit Row_holders(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected) capacity *= 2;
        resize(capacity);
        nodes_.reserve(expected);
    }

    // Lists entry under (series, row).
    void add(std::int32_t series, std::int32_t row, std::uint32_t entry) {
        if (2 * (used_ + 1) > slots_.size()) resize(2 * slots_.size());
        const std::uint64_t k = key(series, row);
        Slot& s = slots_[slot(k)];
        if (s.key == empty) {
            s.key = k;
            s.head = none;
            ++used_;
        }
        nodes_.push_back(Node{entry, s.head});
        s.head = static_cast<std::uint32_t>(nodes_.size() - 1);
    }

    // Calls keep(entry) for every entry listed under (series, row); an entry for which it returns
    // false is taken off the list.
    template <class Keep>
    void walk(std::int32_t series, std::int32_t row, Keep keep) {
        Slot& s = slots_[slot(key(series, row))];
        if (s.key == empty) return;
        std::uint32_t previous = none;
        for (std::uint32_t n = s.head; n != none;) {
            const std::uint32_t next = nodes_[n].next;
            if (keep(nodes_[n].entry)) {
                previous = n;
            } else if (previous == none) {
                s.head = next;
            } else {
                nodes_[previous].next = next;
            }
            n = next;
        }
    }

private:
    // A key with the first node of its list, read together.
    struct Slot {
        std::uint64_t key;
        std::uint32_t head;
    };
    struct Node {
        std::uint32_t entry;
        std::uint32_t next;
    };
    // The series of an indexed entry is never negative, so no key has all bits set.
    static constexpr std::uint64_t empty = ~std::uint64_t{0};
    static constexpr std::uint32_t none = ~std::uint32_t{0};

    static std::uint64_t key(std::int32_t series, std::int32_t row) noexcept {
        return std::uint64_t{static_cast<std::uint32_t>(series)} << 32 | static_cast<std::uint32_t>(row);
    }
    // The slot holding k, or the empty slot where it would go.
    std::size_t slot(std::uint64_t k) const noexcept {
        const std::size_t mask = slots_.size() - 1;
        std::size_t s = static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (slots_[s].key != empty && slots_[s].key != k) s = (s + 1) & mask;
        return s;
    }
    void resize(std::size_t capacity) {
        std::vector<Slot> old(capacity, Slot{empty, none});
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.key != empty) slots_[slot(s.key)] = s;
    }

    std::vector<Slot> slots_;
    std::vector<Node> nodes_;
    std::size_t used_ = 0;
};

}  // namespace

bool redraw_duplicate_rows_pairwise(std::vector<Predictor_entry>& entries, math::Rand48& g,
                                    const math::Data_set& training) {
    // Only a series with more rows than the predictor holds can give every row its own value.
    const long long held = 4 * static_cast<long long>(entries.size());
    bool redrawn = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            const Predictor_entry& a = entries[i];
            Predictor_entry& b = entries[j];
            if (a.series != b.series) continue;
            const std::int32_t R = series_rows(training, a.series);
            if (!(held < R)) continue;
            redrawn = redraw_pair(a, b, g, R, [](std::int32_t, std::int32_t) {}) || redrawn;
        }
    }
    return redrawn;
}

// The pairwise pass draws only in pairs (i, j) where j holds a row of i when the pair comes up,
// and a pair changes no entry but j. Entry i is final once it is the first of a pair, and j has
// not changed between the start of i's pairs and the pair (i, j). So the pairs that draw are
// found at the start of i's pairs by looking up i's rows, provided every entry stays listed under
// every row it holds: each redrawn row is listed as it is drawn.
bool redraw_duplicate_rows_indexed(std::vector<Predictor_entry>& entries, math::Rand48& g,
                                   const math::Data_set& training, const Stop_request* stop) {
    const std::size_t n = entries.size();
    const long long held = 4 * static_cast<long long>(n);
    std::vector<std::int32_t> rows(training.series.size());
    bool any = false;
    for (std::size_t s = 0; s < rows.size(); ++s) {
        const std::int32_t R = series_rows(training, static_cast<std::int32_t>(s));
        rows[s] = held < R ? R : 0;
        any = any || rows[s] > 0;
    }
    if (!any) return false;
    // R of the entry's series when its repeats are redrawn, else 0.
    auto redrawn_rows = [&](const Predictor_entry& e) {
        return e.series >= 0 && static_cast<std::size_t>(e.series) < rows.size()
                   ? rows[static_cast<std::size_t>(e.series)]
                   : 0;
    };

    std::size_t indexed = 0;
    for (const Predictor_entry& e : entries) indexed += redrawn_rows(e) > 0 ? 4 : 0;
    Row_holders holders(indexed);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % stop_check_entries == 0) abandon_if_stopped(stop);
        const Predictor_entry& e = entries[i];
        if (redrawn_rows(e) == 0) continue;
        for (std::int32_t row : e.rows) holders.add(e.series, row, static_cast<std::uint32_t>(i));
    }

    bool redrawn = false;
    std::vector<std::uint32_t> partners;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % stop_check_entries == 0) abandon_if_stopped(stop);
        const Predictor_entry& a = entries[i];
        const std::int32_t R = redrawn_rows(a);
        if (R == 0) continue;
        partners.clear();
        for (std::size_t sa = 0; sa < 4; ++sa) {
            const std::int32_t row = a.rows[sa];
            if (std::find(a.rows.begin(), a.rows.begin() + static_cast<std::ptrdiff_t>(sa), row) !=
                a.rows.begin() + static_cast<std::ptrdiff_t>(sa))
                continue;  // this row's holders are gathered already
            // Entries up to i are never partners again, and one that no longer holds the row is
            // listed anew if it takes the row again.
            holders.walk(a.series, row, [&](std::uint32_t j) {
                if (j <= i || !holds(entries[j], row)) return false;
                partners.push_back(j);
                return true;
            });
        }
        std::sort(partners.begin(), partners.end());
        partners.erase(std::unique(partners.begin(), partners.end()), partners.end());
        for (const std::uint32_t j : partners) {
            Predictor_entry& b = entries[j];
            redrawn = redraw_pair(a, b, g, R,
                                  [&](std::int32_t old, std::int32_t row) {
                                      if (row != old) holders.add(b.series, row, j);
                                  }) ||
                      redrawn;
        }
    }
    return redrawn;
}

}  // namespace evo
