#include "math/model/code_padding.hpp"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace math {

namespace {

// Codes whose padding inserts fewer instructions times final length than this are padded one
// insertion at a time; the work of either way is then a few microseconds.
constexpr long long literal_padding_work = 1 << 15;

// Counts of 0 or 1 over positions 0 .. n - 1, with prefix sums and the search for the k-th one.
class Position_counts {
public:
    // All positions at 1 when full, else at 0.
    Position_counts(std::size_t n, bool full) : tree_(n + 1, 0) {
        while (top_ * 2 <= n) top_ *= 2;
        if (full)
            for (std::size_t i = 1; i <= n; ++i) tree_[i] = static_cast<int>(i & (~i + 1));
    }

    void add(std::size_t position, int delta) {
        for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
    }
    // The count over positions below position.
    int below(std::size_t position) const {
        int sum = 0;
        for (std::size_t i = position; i > 0; i -= i & (~i + 1)) sum += tree_[i];
        return sum;
    }
    // The position of the one with k ones below it; k must be below the total count.
    std::size_t kth(int k) const {
        std::size_t position = 0;
        for (std::size_t step = top_; step > 0; step /= 2)
            if (position + step < tree_.size() && tree_[position + step] <= k) {
                position += step;
                k -= tree_[position];
            }
        return position;
    }

private:
    std::vector<int> tree_;
    std::size_t top_ = 1;  // the largest power of 2 not above n (1 for n = 0)
};

// One argument of an instruction during padding. A value below the instruction's own position
// names an earlier instruction and, whatever is inserted, goes on naming it; a value at or above
// it rises by one with each shift of its instruction (the shift of the first instruction by an
// insertion at 0 excepted), until it passes INT_MAX and wraps to INT_MIN; a negative value never
// changes.
struct Argument {
    enum class Kind : unsigned char { fixed, names, follows };
    Kind kind = Kind::fixed;
    std::int32_t value = 0;    // fixed: the value; follows: the value when its instruction appeared
    std::uint32_t named = 0;   // names: the instruction named
};

struct Instruction {
    Op op;
    std::array<Argument, 3> args;
    int appeared_at = 0;        // position when it entered the code
    bool kept_at_front = false;  // shifted by an insertion at 0 without its arguments moving
    std::size_t final_position = 0;
};

// An argument's value once its instruction stands at position and the instructions it names at
// the positions given by position_of.
template <class Position_of>
std::int32_t value_of(const Argument& a, const Instruction& own, long long position, Position_of position_of) {
    switch (a.kind) {
    case Argument::Kind::fixed: return a.value;
    case Argument::Kind::names: return static_cast<std::int32_t>(position_of(a.named));
    case Argument::Kind::follows: {
        const long long v = a.value + (position - own.appeared_at) - (own.kept_at_front ? 1 : 0);
        return v > INT_MAX ? INT_MIN : static_cast<std::int32_t>(v);
    }
    }
    return a.value;
}

// The kind of an argument of value v of an instruction appearing at position; names resolves
// a position below it to the instruction there.
template <class Named>
Argument classify(std::int32_t v, int position, Named named) {
    Argument a;
    a.value = v;
    if (v < 0) a.kind = Argument::Kind::fixed;
    else if (v < position) {
        a.kind = Argument::Kind::names;
        a.named = named(v);
    } else {
        a.kind = Argument::Kind::follows;
    }
    return a;
}

}  // namespace

void pad_by_insertion(Bytecode& code, int target, Rand48& g, const Context& context) {
    std::vector<RegisterOp>& ops = code.ops;
    if (ops.empty() || code.size() >= target) return;
    while (code.size() < target) {
        const int c = code.size();
        const int e = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(c)));
        // A copy of the instruction before it, or a fresh leaf: either is valid at position e.
        const RegisterOp r = e > 0 ? ops[static_cast<std::size_t>(e - 1)] : RegisterOp(context.random_op(0, g));
        ops.insert(ops.begin() + e, r);
        // Nothing names the new instruction; arguments at or after it move up with their
        // instructions. The old instruction 0 (now at 1, after an insertion at 0) is a leaf whose
        // arguments are never read and keeps them.
        for (int j = e + 1; j < code.size(); ++j) {
            if (j == 1) continue;
            // An argument the operator never reads may hold any value, the largest int too: it
            // wraps around as 32-bit arithmetic does.
            for (auto& a : ops[static_cast<std::size_t>(j)].args)
                if (a >= e) a = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + 1u);
        }
    }
}

void pad_by_final_positions(Bytecode& code, int target, Rand48& g, const Context& context) {
    std::vector<RegisterOp>& ops = code.ops;
    if (ops.empty() || code.size() >= target) return;
    const std::size_t initial = ops.size();

    // The draws depend on nothing but the count, so they come first: a position per insertion
    // and a leaf per insertion at 0. A refused leaf ends the insertions before it.
    std::vector<std::uint32_t> positions;
    std::vector<RegisterOp> leaves;
    positions.reserve(static_cast<std::size_t>(target) - initial);
    std::exception_ptr refusal;
    try {
        for (std::size_t c = initial; c < static_cast<std::size_t>(target); ++c) {
            const std::uint32_t e = g.uniform_index(static_cast<std::uint32_t>(c));
            if (e == 0) leaves.emplace_back(context.random_op(0, g));
            positions.push_back(e);
        }
    } catch (...) {
        refusal = std::current_exception();
    }
    const std::size_t inserted = positions.size();
    const std::size_t n = initial + inserted;

    // Instruction initial + k is the k-th inserted. Taken backwards, each insertion holds the
    // free position whose rank among the free ones is its drawn position; the instructions that
    // were there first fill what is left, in order.
    std::vector<Instruction> all(n);
    std::vector<std::uint32_t> at(n);
    {
        Position_counts free_positions(n, true);
        for (std::size_t k = inserted; k-- > 0;) {
            const std::size_t p = free_positions.kth(static_cast<int>(positions[k]));
            all[initial + k].final_position = p;
            free_positions.add(p, -1);
        }
        for (std::size_t i = 0; i < initial; ++i) all[i].final_position = free_positions.kth(static_cast<int>(i));
        for (std::size_t i = 0; i < n; ++i) at[all[i].final_position] = static_cast<std::uint32_t>(i);
    }

    // Forwards again, with the instructions present so far counted at their final positions.
    Position_counts present(n, false);
    auto position_now = [&](std::uint32_t i) { return present.below(all[i].final_position); };
    auto instruction_at = [&](std::int32_t rank) { return at[present.kth(rank)]; };
    for (std::size_t i = 0; i < initial; ++i) present.add(all[i].final_position, 1);
    for (std::size_t i = 0; i < initial; ++i) {
        Instruction& x = all[i];
        x.op = ops[i].op;
        x.appeared_at = static_cast<int>(i);
        for (std::size_t s = 0; s < 3; ++s)
            x.args[s] = classify(ops[i].args[s], static_cast<int>(i), [](std::int32_t v) { return static_cast<std::uint32_t>(v); });
    }
    std::size_t leaf = 0;
    for (std::size_t k = 0; k < inserted; ++k) {
        const int e = static_cast<int>(positions[k]);
        Instruction& r = all[initial + k];
        r.appeared_at = e;
        if (e == 0) {
            const RegisterOp& drawn = leaves[leaf++];
            r.op = drawn.op;
            for (std::size_t s = 0; s < 3; ++s) r.args[s] = classify(drawn.args[s], 0, [](std::int32_t) { return 0u; });
            // The instruction at the front moves behind the leaf without its arguments moving: one
            // that held 0 now names the leaf.
            Instruction& front = all[instruction_at(0)];
            front.kept_at_front = true;
            for (Argument& a : front.args)
                if (a.kind == Argument::Kind::follows && a.value == 0) {
                    a.kind = Argument::Kind::names;
                    a.named = static_cast<std::uint32_t>(initial + k);
                }
        } else {
            const std::uint32_t source = instruction_at(e - 1);
            const Instruction& w = all[source];
            r.op = w.op;
            const long long w_position = e - 1;
            for (std::size_t s = 0; s < 3; ++s) {
                const std::int32_t v = value_of(w.args[s], w, w_position, position_now);
                r.args[s] = classify(v, e, instruction_at);
            }
        }
        present.add(r.final_position, 1);
    }

    std::vector<RegisterOp> result(n);
    auto final_position = [&](std::uint32_t i) { return static_cast<long long>(all[i].final_position); };
    for (const Instruction& x : all) {
        RegisterOp& out = result[x.final_position];
        out.op = x.op;
        for (std::size_t s = 0; s < 3; ++s)
            out.args[s] = value_of(x.args[s], x, static_cast<long long>(x.final_position), final_position);
    }
    ops.swap(result);
    if (refusal) std::rethrow_exception(refusal);
}

void Bytecode::pad(int target, Rand48& g, const Context& context) {
    if (ops.empty() || size() >= target) return;
    const long long inserted = static_cast<long long>(target) - size();
    if (inserted * target < literal_padding_work) pad_by_insertion(*this, target, g, context);
    else pad_by_final_positions(*this, target, g, context);
}

bool Bytecode::fit_length(int n, Rand48& g, const Context& context) {
    if (n < size()) compact();
    if (size() < n) pad(n, g, context);
    return size() == n;
}

}  // namespace math
